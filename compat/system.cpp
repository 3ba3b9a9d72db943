// The command interpreter behind `system`, for POSIX: it carries out the
// Windows interpreter's `ren SOURCE TARGET` in process, in the current
// directory. Defined here, `system` takes the place of the C library's, whose
// /bin/sh knows no `ren`, and a shell per file would cost far more than the
// rename. Messages go to standard error; standard output stays the program's.
#include "rename_noreplace.h"

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

namespace {

bool is_blank(char character)
{
    return character == ' ' || character == '\t';
}

std::vector<std::string> split_words(const char* line)
{
    std::vector<std::string> words;
    while (*line != '\0') {
        while (is_blank(*line)) {
            ++line;
        }
        const char* const start = line;
        while (*line != '\0' && !is_blank(*line)) {
            ++line;
        }
        if (line != start) {
            words.emplace_back(start, line);
        }
    }
    return words;
}

char lower_ascii(char character)
{
    return character >= 'A' && character <= 'Z' ? static_cast<char>(character - 'A' + 'a') : character;
}

// The interpreter takes its command names in any letter case.
bool is_ren(const std::string& word)
{
    return word.size() == 3 && lower_ascii(word[0]) == 'r' && lower_ascii(word[1]) == 'e' &&
           lower_ascii(word[2]) == 'n';
}

bool has_path_separator(const std::string& name)
{
    return name.find_first_of("/\\") != std::string::npos;
}

const char* describe(int error)
{
    switch (error) {
    case ENOENT:
        return "The system cannot find the file specified.";
    case EEXIST:
    case ENOTEMPTY:
        return "A duplicate file name exists, or the file cannot be found.";
    case EACCES:
        return "Access is denied.";
    case EOPNOTSUPP:
        return "The file system cannot rename without the risk of replacing a file; nothing was renamed.";
    default:
        return std::strerror(error);
    }
}

void report(const std::string& message)
{
    // A message that cannot be written has nowhere else to go.
    std::fprintf(stderr, "%s\n", message.c_str());  // NOLINT(cert-err33-c)
}

}  // namespace

extern "C" int system(const char* command)
{
    // A null command asks whether an interpreter is there.
    if (command == nullptr) {
        return 1;
    }
    const std::vector<std::string> words = split_words(command);
    if (words.empty()) {
        report("The syntax of the command is incorrect.");
        return 1;
    }
    if (!is_ren(words[0])) {
        report("'" + words[0] + "' is not recognized as a command here: only ren is.");
        return 1;
    }
    if (words.size() != 3) {
        report("The syntax of the command is incorrect.");
        return 1;
    }
    const std::string& source = words[1];
    const std::string& target = words[2];
    // Each message about a rename names its file, so that one can be told
    // from another in a long series.
    if (has_path_separator(source) || has_path_separator(target)) {
        report(source +
               ": Only files in the current directory can be renamed: a name may not hold a path separator.");
        return 1;
    }
    const int error = rename_noreplace(source.c_str(), target.c_str());
    if (error != 0) {
        report(source + ": " + describe(error));
        return 1;
    }
    return 0;
}
