// The command interpreter behind `system`, for POSIX: it carries out the
// Windows interpreter's `ren SOURCE TARGET` in process, in the current
// directory. Defined here, `system` takes the place of the C library's, whose
// /bin/sh knows no `ren`, and a shell per file would cost far more than the
// rename. Messages go to standard error; standard output stays the program's.
#include "renamer.h"

#include <cerrno>
#include <climits>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <string_view>

namespace {

bool is_blank(char character)
{
    return character == ' ' || character == '\t';
}

bool is_path_separator(char character)
{
    return character == '/' || character == '\\';
}

struct Word {
    std::string_view text;
    bool has_path_separator = false;
};

// The words of a command, found in place, each character looked at once. A
// ren command has three, so no more are taken: `more` says whether any
// follow.
struct Words {
    Word word[3];
    std::size_t count = 0;
    bool more = false;
};

Words split_words(const char* line)
{
    Words words;
    for (;;) {
        while (is_blank(*line)) {
            ++line;
        }
        if (*line == '\0') {
            return words;
        }
        if (words.count == std::size(words.word)) {
            words.more = true;
            return words;
        }
        const char* const start = line;
        bool has_path_separator = false;
        for (; *line != '\0' && !is_blank(*line); ++line) {
            has_path_separator |= is_path_separator(*line);
        }
        words.word[words.count++] = {{start, static_cast<std::size_t>(line - start)}, has_path_separator};
    }
}

char lower_ascii(char character)
{
    return character >= 'A' && character <= 'Z' ? static_cast<char>(character - 'A' + 'a') : character;
}

// The interpreter takes its command names in any letter case.
bool is_ren(std::string_view word)
{
    return word.size() == 3 && lower_ascii(word[0]) == 'r' && lower_ascii(word[1]) == 'e' &&
           lower_ascii(word[2]) == 'n';
}

// A word as the rename takes it, a C string: in place where the word ends
// the command, else copied out, into room for the longest name that a file
// system allows.
class Name {
public:
    explicit Name(std::string_view word) : too_long_(word.size() > NAME_MAX)
    {
        if (word.data()[word.size()] == '\0') {
            text_ = word.data();
        } else if (!too_long_) {
            word.copy(copy_, word.size());
            copy_[word.size()] = '\0';
        }
    }

    Name(const Name&) = delete;
    Name& operator=(const Name&) = delete;

    bool too_long() const { return too_long_; }
    const char* c_str() const { return text_; }

private:
    bool too_long_;
    char copy_[NAME_MAX + 1];
    const char* text_ = copy_;
};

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
void report(const char* from, const char* to, const RenameOutcome& outcome)
{
    if (outcome.leftovers.error != 0) {
        report(std::string("Names set aside in this directory by an earlier run that was stopped could not be ") +
               "looked for (" + std::strerror(outcome.leftovers.error) + ").");
    }
    for (const KeptLeftover& leftover : outcome.leftovers.kept) {
        report(leftover.aside + ": set aside by an earlier run that was stopped, and kept: it could not get back " +
               "its name " + leftover.name + " (" + std::strerror(leftover.error) + ").");
    }
    const std::string source = from;
    const std::string target = to;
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
    const Words words = split_words(command);
    if (words.count == 0) {
        report("The syntax of the command is incorrect.");
        return 1;
    }
    if (!is_ren(words.word[0].text)) {
        report("'" + std::string(words.word[0].text) + "' is not recognized as a command here: only ren is.");
        return 1;
    }
    if (words.count != 3 || words.more) {
        report("The syntax of the command is incorrect.");
        return 1;
    }
    const Word& source = words.word[1];
    const Word& target = words.word[2];
    if (source.has_path_separator || target.has_path_separator) {
        report(std::string(source.text) +
               ": Only files in the current directory can be renamed: a name may not hold a path separator.");
        return 1;
    }
    const Name from(source.text);
    const Name to(target.text);
    if (from.too_long() || to.too_long()) {
        report(std::string(source.text) + ": " + describe(ENAMETOOLONG));
        return 1;
    }
    // One for the run: it remembers what it has learnt of the directory.
    static Renamer renamer(Renamer::Start::atomic, [] {
        report("Another run is renaming files in this directory: waiting for it to end.");
    });
    const RenameOutcome outcome = renamer.rename(from.c_str(), to.c_str());
    report(from.c_str(), to.c_str(), outcome);
    return outcome.result == RenameOutcome::Result::refused ? 1 : 0;
}
