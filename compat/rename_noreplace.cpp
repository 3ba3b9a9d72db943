#include "rename_noreplace.h"

#include <cerrno>
#include <cstring>

#include <fcntl.h>
#include <stdio.h>

#include "file_status.h"
#include "set_aside.h"
#include "signals_held.h"

RenameOutcome Renamer::rename(const char* from, const char* to)
{
    RenameOutcome outcome = rename_once(from, to);
    // Names that a run now gone left set aside arise on the two-step way, or
    // where a rename cut short was being finished, and show themselves as a
    // missing source or an existing target. So the directory is searched for
    // them once per run, after the first rename that took the two-step way
    // or met one of these; a rename refused so is then tried again, now that
    // they have their names back.
    const bool may_meet_leftovers =
        outcome.result == RenameOutcome::Result::refused && (outcome.error == ENOENT || outcome.error == EEXIST);
    if (!leftovers_searched_ && (flag_refused_ || may_meet_leftovers)) {
        leftovers_searched_ = true;
        std::vector<KeptLeftover> kept = finish_leftovers();
        if (may_meet_leftovers) {
            outcome = rename_once(from, to);
        }
        outcome.kept_leftovers = std::move(kept);
    }
    return outcome;
}

// Safe as one call: it renames, or where `to` exists changes nothing, and
// nothing can come between. Killed at any moment, the file has one name.
RenameOutcome Renamer::rename_once(const char* from, const char* to)
{
    if (flag_refused_) {
        return rename_in_two_steps(from, to);
    }
    if (::renameat2(AT_FDCWD, from, AT_FDCWD, to, RENAME_NOREPLACE) == 0) {
        return RenameOutcome::renamed();
    }
    const int error = errno;
    // These say that the file system or the kernel lacks the flag, not that
    // the rename itself is wrong.
    if (error == EINVAL || error == ENOSYS || error == EOPNOTSUPP) {
        flag_refused_ = true;
        return rename_in_two_steps(from, to);
    }
    return error == EEXIST ? finish_cut_short(from, to) : RenameOutcome::refused(error);
}

namespace {

// Two names of one file: not one name twice, nor one entry that the file
// system finds under either letter case.
bool is_second_name_of(const char* to, const char* from)
{
    struct statx to_status {};
    struct statx from_status {};
    return std::strcmp(to, from) != 0 && fresh_status(to, to_status) && fresh_status(from, from_status) &&
           same_file(to_status, from_status) && from_status.stx_nlink >= 2;
}

}  // namespace

// `to` exists. Where it is a second name of the file that `from` names, a
// two-step rename was cut short, by a kill between its steps or by another
// run at work on the same series, and dropping `from` finishes it. The data
// keeps its new name either way. The same holds for a hard link from `to` to
// `from` that someone made on purpose: `from` is dropped, `to` kept.
RenameOutcome Renamer::finish_cut_short(const char* from, const char* to)
{
    if (!is_second_name_of(to, from)) {
        return RenameOutcome::refused(EEXIST);
    }
    const SignalsHeld held;
    return drop_old_name(from, to);
}
