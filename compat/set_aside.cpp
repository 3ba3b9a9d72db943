#include "set_aside.h"

#include <cerrno>
#include <memory>
#include <string>

#include <dirent.h>
#include <unistd.h>

#include "aside_names.h"
#include "file_status.h"
#include "signals_held.h"

namespace {

// Gives the file set aside as `aside` its name back: a link, which never
// replaces a file, then the removal of `aside`, by then a second name. False,
// with the cause in `error`, where `name` is taken by another file or cannot
// be made; `aside` is then kept.
bool give_back(const std::string& aside, const char* name, int& error)
{
    if (::link(aside.c_str(), name) != 0) {
        error = errno;
        // Given back already, by a run stopped after its link.
        if (!(error == EEXIST && same_file(aside.c_str(), name))) {
            return false;
        }
    }
    // Should this fail, `aside` is a second name of `name`, and the next
    // run that meets it drops it.
    ::unlink(aside.c_str());
    return true;
}

using Directory = std::unique_ptr<DIR, int (*)(DIR*)>;

Directory open_current_directory()
{
    return {::opendir("."), &::closedir};
}

// Whether the file that `aside` names has a name here besides `aside`, read
// fresh. The entries' inode numbers only pick the names worth that check.
bool has_other_name_here(const std::string& aside, const struct statx& status)
{
    const Directory directory = open_current_directory();
    if (!directory) {
        return false;
    }
    // cppcheck-suppress readdirCalled ; readdir_r is deprecated, and each stream is read by one thread
    while (const dirent* const entry = ::readdir(directory.get())) {
        if (entry->d_ino == status.stx_ino && aside != entry->d_name) {
            struct statx other {};
            if (fresh_status(entry->d_name, other) && same_file(other, status)) {
                return true;
            }
        }
    }
    return false;
}

}  // namespace

// Safe against any other process at work in the folder. The old name is
// first moved aside, to a name of the run's own, so that what it names can
// no longer change under us. The name set aside is removed only once it is
// seen to be the same file as the new name. Any other file, one that took
// the old name between the steps, is given its name back. Nothing is removed
// that is not known to have another name.
//
// What no check can close: a process that replaces `to` between the check
// and the removal has chosen to drop what `to` named, as it would have after
// a rename in one step.
RenameOutcome drop_old_name(const char* from, const char* to)
{
    const std::string aside = next_aside_name(from);
    if (::rename(from, aside.c_str()) != 0) {
        const int error = errno;
        // Gone already: another run at work on the same series finished it.
        if (error == ENOENT) {
            return RenameOutcome::renamed();
        }
        return RenameOutcome::both_names(error, from);
    }
    if (same_file(aside.c_str(), to)) {
        return ::unlink(aside.c_str()) == 0 ? RenameOutcome::renamed() : RenameOutcome::both_names(errno, aside);
    }
    int error = 0;
    return give_back(aside, from, error) ? RenameOutcome::renamed() : RenameOutcome::other_kept_aside(error, aside);
}

// Safe for the same reasons: a leftover is removed only where another name
// of its file is seen, and its old name is given back by a link. Names of
// runs still at work are never touched. Killed midway, a later run finds
// what is left and takes it up again.
std::vector<KeptLeftover> finish_leftovers()
{
    std::vector<KeptLeftover> found;
    if (const Directory directory = open_current_directory()) {
        // cppcheck-suppress readdirCalled ; readdir_r is deprecated, and each stream is read by one thread
        while (const dirent* const entry = ::readdir(directory.get())) {
            // A directory is never set aside: it is renamed in one call.
            if (entry->d_type == DT_DIR) {
                continue;
            }
            if (auto name = old_name_left_by_gone_run(entry->d_name)) {
                found.push_back({entry->d_name, std::move(*name), 0});
            }
        }
    }
    std::vector<KeptLeftover> kept;
    for (KeptLeftover& leftover : found) {
        const SignalsHeld held;
        struct statx status {};
        if (!fresh_status(leftover.aside.c_str(), status) ||
            give_back(leftover.aside, leftover.name.c_str(), leftover.error)) {
            continue;
        }
        // The old name is taken: a run stopped after its link and the move
        // aside left the new name behind as well.
        if (status.stx_nlink >= 2 && has_other_name_here(leftover.aside, status)) {
            ::unlink(leftover.aside.c_str());
            continue;
        }
        kept.push_back(leftover);
    }
    return kept;
}
