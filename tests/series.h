#ifndef REN_TESTS_SERIES_H
#define REN_TESTS_SERIES_H

#include <map>
#include <set>
#include <string>

#include "scratch_directory.h"

// What a scratch directory holds: each name with its content.
using Listing = std::map<std::string, std::string>;

// The first prompt, CR LF, the second prompt: all the program ever writes.
extern const std::string prompts;

std::string content_of(int number);
std::string name_of(int number, const std::string& extension);

// The stand-in interpreter's lines for file `number` of the series: missing;
// its new name taken; not the user's to rename; and no rename that cannot
// replace a file, since the file system has no hard links.
std::string cannot_find(int number);
std::string duplicate(int number);
std::string access_denied(int number);
std::string no_hard_links(int number);

// `files` numbered files, of which 1 to `renamed` carry `extension`.
Listing series(int files, int renamed = 0, const std::string& extension = "in");
std::set<std::string> names_in(const Listing& listing);

void write_series(const ScratchDirectory& scratch, int files);

// What `actual` has that `expected` lacks and the other way round, a few
// names of each: a short message where a series of thousands differs.
// Empty when they are equal.
std::string difference(const std::set<std::string>& actual, const std::set<std::string>& expected);
std::string difference(const Listing& actual, const Listing& expected);

#endif
