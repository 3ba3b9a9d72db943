/*
 * Builds the expected results for tests on a numbered series of files and describes how actual
 * results differ from them. Names come from name_of() and contents from content_of(), so what
 * write_series() puts on disk matches the listing from series() with the same count. The
 * difference() for listings compares names through the overload for sets, then contents of the
 * names both sides share.
 */
#include "series.h"

#include <algorithm>
#include <iterator>
#include <vector>

// Hex escapes fix the exact bytes whatever the source encoding. An escape takes in every hex digit
// that follows, so the character after one must not be such a digit.
const std::string prompts =
    "\xC0\xD4\xB7\xC2 : 1, \xC3\xE2\xB7\xC2 : 2\r\n"
    "data \xB0\xB3\xBC\xF6? : ";

std::string content_of(int number)
{
    return "data of file " + std::to_string(number) + "\n";
}

std::string name_of(int number, const std::string& extension)
{
    // Number 3 with "txt" gives ".3.txt".
    return "." + std::to_string(number) + "." + extension;
}

std::string cannot_find(int number)
{
    return name_of(number, "txt") + ": The system cannot find the file specified.\n";
}

std::string duplicate(int number)
{
    return name_of(number, "txt") + ": A duplicate file name exists, or the file cannot be found.\n";
}

std::string access_denied(int number)
{
    return name_of(number, "txt") + ": Access is denied.\n";
}

std::string no_hard_links(int number)
{
    return name_of(number, "txt") +
           ": The file system cannot rename without the risk of replacing a file; nothing was renamed.\n";
}

Listing series(int files, int renamed, const std::string& extension)
{
    Listing listing;
    for (int number = 1; number <= files; ++number) {
        // The content depends on the number alone: series(3, 1) holds ".1.in", ".2.txt" and
        // ".3.txt", and a file renamed to another's number shows up as other content.
        listing[name_of(number, number <= renamed ? extension : "txt")] = content_of(number);
    }
    return listing;
}

std::set<std::string> names_in(const Listing& listing)
{
    std::set<std::string> names;
    for (const auto& entry : listing) {
        names.insert(entry.first);
    }
    return names;
}

void write_series(const ScratchDirectory& scratch, int files)
{
    for (const auto& [name, content] : series(files)) {
        scratch.write_file(name, content);
    }
}

namespace {

std::string first_few(const std::vector<std::string>& names)
{
    constexpr std::size_t shown = 5;
    std::string text;
    for (std::size_t index = 0; index < names.size() && index < shown; ++index) {
        text += " " + names[index];
    }
    // Seven names give five and then " and 2 more". The text starts with a space, so callers
    // append it straight after their colon.
    if (names.size() > shown) {
        text += " and " + std::to_string(names.size() - shown) + " more";
    }
    return text;
}

}  // namespace

std::string difference(const std::set<std::string>& actual, const std::set<std::string>& expected)
{
    std::vector<std::string> unexpected;
    std::vector<std::string> missing;
    // set_difference needs both ranges sorted, which std::set ensures. The order is that of text,
    // so ".10.txt" comes before ".2.txt".
    std::set_difference(actual.begin(), actual.end(), expected.begin(), expected.end(), std::back_inserter(unexpected));
    std::set_difference(expected.begin(), expected.end(), actual.begin(), actual.end(), std::back_inserter(missing));
    std::string text;
    if (!unexpected.empty()) {
        text += "unexpected:" + first_few(unexpected) + "\n";
    }
    if (!missing.empty()) {
        text += "missing:" + first_few(missing) + "\n";
    }
    return text;
}

std::string difference(const Listing& actual, const Listing& expected)
{
    std::string text = difference(names_in(actual), names_in(expected));
    std::vector<std::string> changed;
    for (const auto& [name, content] : actual) {
        const auto found = expected.find(name);
        // A name absent from `expected` is skipped here, as the comparison of names has already
        // listed it as unexpected.
        if (found != expected.end() && found->second != content) {
            changed.push_back(name);
        }
    }
    if (!changed.empty()) {
        text += "other content:" + first_few(changed) + "\n";
    }
    return text;
}
