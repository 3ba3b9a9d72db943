#ifndef REN_COMPAT_RENAME_NOREPLACE_H
#define REN_COMPAT_RENAME_NOREPLACE_H

#include <optional>
#include <string>
#include <vector>

#include <sys/stat.h>

// A name that a run now gone left set aside, kept since it could not get its
// old name back (`error`).
struct KeptLeftover {
    std::string aside;
    std::string name;
    int error;
};

// What became of one rename.
struct RenameOutcome {
    enum class Result {
        renamed,           // the file has its new name, and its old one is gone
        refused,           // nothing was changed; `error` says why
        both_names,        // renamed, but the old name, now `kept_name`, could not be removed (`error`)
        other_kept_aside,  // renamed; another file that took the old name meanwhile could not get it
                           // back (`error`) and is kept as `kept_name`
    };

    static RenameOutcome renamed() { return {Result::renamed, 0, {}, {}}; }
    static RenameOutcome refused(int error) { return {Result::refused, error, {}, {}}; }
    static RenameOutcome both_names(int error, std::string old_name)
    {
        return {Result::both_names, error, std::move(old_name), {}};
    }
    static RenameOutcome other_kept_aside(int error, std::string aside)
    {
        return {Result::other_kept_aside, error, std::move(aside), {}};
    }

    Result result;
    int error;
    std::string kept_name;
    // What runs now gone left set aside and this rename had to keep.
    std::vector<KeptLeftover> kept_leftovers;
};

// Renames files in the current directory and never replaces an existing
// target: in one atomic step where the file system allows it, else in steps
// that never remove a name before they have checked it. One renamer serves a
// whole run, and remembers what it has learnt of the directory.
class Renamer {
public:
    enum class Start {
        atomic,     // try RENAME_NOREPLACE first
        two_steps,  // as on a file system known to refuse it
    };

    explicit Renamer(Start start = Start::atomic) : flag_refused_(start == Start::two_steps) {}

    RenameOutcome rename(const char* from, const char* to);

private:
    RenameOutcome rename_once(const char* from, const char* to);
    RenameOutcome rename_in_two_steps(const char* from, const char* to);
    RenameOutcome finish_cut_short(const char* from, const char* to);
    RenameOutcome rename_without_link(const char* from, const char* to);
    bool sticky_folder_refuses(const char* from);

    // The whole series lies in one directory on one file system: once it has
    // refused the flag, asking again would only cost a round trip per file.
    bool flag_refused_;
    bool leftovers_searched_ = false;
    // A link made shows that the file system has hard links.
    bool link_made_ = false;
    std::optional<struct statx> folder_;
};

#endif
