// The rename that never replaces a file, for the stand-in interpreter.
//
// Words used here and in renamer.cpp:
//   atomic way      one renameat2(RENAME_NOREPLACE): renames, or changes
//                   nothing.
//   two-step way    where the file system refuses that flag: a hard link to
//                   the new name, then the old name removed once checked.
//   second name     another directory entry, a hard link, of the same file.
//   identity        how the file system shows two names to be one file: by
//                   inode number, or where each name may have a number of
//                   its own, by a mark, or by contents (FileIdentity).
//   mark            an access time of the run's own, set through one name
//                   and looked for through the other, then undone.
//   fresh status    a name's status read from the file system itself, never
//                   from a cache, and never through a symbolic link.
//   set aside       the old name moved, during the check, to an aside name:
//                   a name of the run's own (aside_names.h), so that what it
//                   names can no longer change under the check.
//   give back       a file set aside gets its old name again, by a link.
//   cut short       a two-step rename ended between its steps, by a kill:
//                   the file has both names, or its new name and an aside
//                   name.
//   ended run       a run that is no longer at work; its aside names are
//                   leftovers, which a later run finishes.
//   directory lock  what a run holds from the first two-step rename, or the
//                   first leftover it may meet, to its end: the next run on
//                   the directory waits for it (directory_lock.h).
#ifndef REN_COMPAT_RENAMER_H
#define REN_COMPAT_RENAMER_H

#include <optional>
#include <string>
#include <utility>
#include <vector>

#include <sys/types.h>

#include "directory_lock.h"

// How a file system shows that two names name one file.
enum class FileIdentity {
    // By one inode number, as every kernel file system does; and since
    // several files may share one where a file system pools others
    // (mergerfs), by at least two links and the same size, mode and times
    // as well.
    numbers,
    // Where each name may have a number of its own (FUSE: sshfs, mergerfs
    // and unionfs-fuse by default), or the numbers are whatever a daemon
    // makes of them: by a mark that only one file shows, on a plain file of
    // the user's own; where none can be set or it does not show, as by
    // numbers, or by contents: the same bytes, size, mode and modification
    // time.
    marks_numbers_or_contents,
};

// A leftover that could not get its old name back (`error`), and is kept.
struct KeptLeftover {
    std::string aside;
    std::string name;
    int error;
};

// What the search for leftovers that a rename set off came to.
struct LeftoverSearch {
    int error = 0;  // why the directory could not be read, or 0
    std::vector<KeptLeftover> kept;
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
    LeftoverSearch leftovers;
};

// Renames files in the current directory, never replacing an existing
// target: the atomic way where the file system allows it, else the two-step
// way. One renamer serves a whole run, since the series lies in one directory
// on one file system, and it remembers what it has learnt of them.
class Renamer {
public:
    enum class Start {
        atomic,     // try RENAME_NOREPLACE first
        two_steps,  // as on a file system known to refuse it
    };

    // `notice` is called where the run is to wait for another.
    explicit Renamer(Start start = Start::atomic, DirectoryLock::WaitNotice notice = nullptr)
        : flag_refused_(start == Start::two_steps), lock_(notice)
    {
    }

    // Renames `from` to `to`, finishing first the leftovers that may stand in
    // its way. A failure leaves both names as they were, unless the outcome
    // says otherwise.
    RenameOutcome rename(const char* from, const char* to);

private:
    // The current directory's mode bits that matter here, and its owner.
    struct DirectoryOwnership {
        bool sticky;
        uid_t owner;
    };

    RenameOutcome try_rename(const char* from, const char* to);
    RenameOutcome rename_in_two_steps(const char* from, const char* to);
    RenameOutcome rename_without_link(const char* from, const char* to, int error) const;
    bool sticky_directory_refuses(const char* from);
    FileIdentity identity();

    // Once the file system has refused the flag, asking again would only
    // cost a round trip per file.
    bool flag_refused_;
    bool leftovers_searched_ = false;
    // A link made shows that the file system has hard links.
    bool link_made_ = false;
    // Read on the first two-step rename.
    std::optional<DirectoryOwnership> directory_;
    // Asked of the file system once, when first needed.
    std::optional<FileIdentity> identity_;
    // Taken before this run first touches a name that another run may have
    // set aside, or may set aside meanwhile, and held to its end.
    DirectoryLock lock_;
};

#endif
