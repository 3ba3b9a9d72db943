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
    case EPERM:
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

// Each message about a rename names its file, so that one can be told from
// another in a long series, and says what became of every name.
void report(const std::string& source, const std::string& target, const RenameOutcome& outcome)
{
    for (const KeptLeftover& leftover : outcome.kept_leftovers) {
        report(leftover.aside + ": set aside by an earlier run that was stopped, and kept: it could not get back " +
               "its name " + leftover.name + " (" + std::strerror(leftover.error) + ").");
    }
    switch (outcome.result) {
    case RenameOutcome::Result::renamed:
        break;
    case RenameOutcome::Result::refused:
        report(source + ": " + describe(outcome.error));
        break;
    case RenameOutcome::Result::both_names: {
        const std::string old_name =
            outcome.kept_name == source ? "the old name" : "the old name, set aside as " + outcome.kept_name + ",";
        report(source + ": renamed to " + target + ", but " + old_name + " could not be removed (" +
               std::strerror(outcome.error) + "): the file has both names.");
        break;
    }
    case RenameOutcome::Result::other_kept_aside:
        report(source + ": renamed to " + target + "; another file that took the name " + source +
               " meanwhile is kept as " + outcome.kept_name + ", since it could not get that name back (" +
               std::strerror(outcome.error) + ").");
        break;
    }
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
    if (has_path_separator(source) || has_path_separator(target)) {
        report(source +
               ": Only files in the current directory can be renamed: a name may not hold a path separator.");
        return 1;
    }
    // One for the run: it remembers what it has learnt of the directory.
    static Renamer renamer;
    const RenameOutcome outcome = renamer.rename(source.c_str(), target.c_str());
    report(source, target, outcome);
    return outcome.result == RenameOutcome::Result::refused ? 1 : 0;
}
