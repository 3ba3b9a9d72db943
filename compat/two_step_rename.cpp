// The rename for file systems that refuse RENAME_NOREPLACE (many FUSE file
// systems, NFS, 9p): a hard link to the new name, which never replaces a
// file, then the removal of the old name, once it is checked.
#include <cerrno>
#include <fstream>

#include <fcntl.h>
#include <unistd.h>

#include "aside_names.h"
#include "file_status.h"
#include "rename_noreplace.h"
#include "set_aside.h"
#include "signals_held.h"

namespace {

// fs.protected_hardlinks, on unless the system says otherwise.
bool link_protection_on()
{
    std::ifstream setting("/proc/sys/fs/protected_hardlinks");
    int value = 1;
    setting >> value;
    return value != 0;
}

// The kernel's link protection: a user may link a file of another user's
// only where it is a plain file that the user may read and write.
bool link_protected(const char* name, const struct statx& status)
{
    if (::geteuid() == 0 || status.stx_uid == ::geteuid() || !link_protection_on()) {
        return false;
    }
    const unsigned int mode = status.stx_mode;
    const bool plain = S_ISREG(mode) && (mode & S_ISUID) == 0 && (mode & (S_ISGID | S_IXGRP)) != (S_ISGID | S_IXGRP);
    return !plain || ::faccessat(AT_FDCWD, name, R_OK | W_OK, AT_EACCESS) != 0;
}

// A rename never replaces a file with a directory, and replaces a directory
// only where it is empty. So a directory is renamed once `to` is seen not to
// exist. What that leaves open: an empty directory made at `to` in the
// instant between the check and the rename is replaced, with no data in it.
RenameOutcome rename_directory(const char* from, const char* to)
{
    struct statx target {};
    if (fresh_status(to, target)) {
        return RenameOutcome::refused(EEXIST);
    }
    if (errno != ENOENT) {
        return RenameOutcome::refused(errno);
    }
    return ::rename(from, to) == 0 ? RenameOutcome::renamed() : RenameOutcome::refused(errno);
}

}  // namespace

// Safe at every step. The link never replaces a file. Killed after it, the
// file has both names, and the next run finishes the rename. Then the old
// name is removed only once checked (drop_old_name). Every signal that would
// end the process waits until the steps are done.
RenameOutcome Renamer::rename_in_two_steps(const char* from, const char* to)
{
    if (sticky_folder_refuses(from)) {
        return RenameOutcome::refused(EACCES);
    }
    if (!aside_name_fits(from)) {
        return RenameOutcome::refused(ENAMETOOLONG);
    }
    const SignalsHeld held;
    if (::link(from, to) != 0) {
        const int error = errno;
        if (error == EEXIST) {
            return finish_cut_short(from, to);
        }
        return error == EPERM ? rename_without_link(from, to) : RenameOutcome::refused(error);
    }
    link_made_ = true;
    return drop_old_name(from, to);
}

// The link was refused (EPERM): always so for a directory; for a file, where
// the kernel's link protection applies, where the file is immutable or
// append-only, or where the file system has no hard links at all.
RenameOutcome Renamer::rename_without_link(const char* from, const char* to)
{
    struct statx source {};
    if (!fresh_status(from, source)) {
        return RenameOutcome::refused(errno);
    }
    if (S_ISDIR(source.stx_mode)) {
        return rename_directory(from, to);
    }
    const bool locked = (source.stx_attributes & (STATX_ATTR_IMMUTABLE | STATX_ATTR_APPEND)) != 0;
    if (link_made_ || locked || link_protected(from, source)) {
        return RenameOutcome::refused(EACCES);
    }
    return RenameOutcome::refused(EOPNOTSUPP);
}

// In a sticky folder (mode 1777, as /tmp) only the owner of a file, or of the
// folder, may remove the file's name. Known before the link, the refusal
// touches nothing. The folder is read once per run.
bool Renamer::sticky_folder_refuses(const char* from)
{
    if (!folder_) {
        folder_.emplace();
        if (!fresh_status(".", *folder_)) {
            *folder_ = {};
        }
    }
    const uid_t user = ::geteuid();
    if ((folder_->stx_mode & S_ISVTX) == 0 || user == 0 || folder_->stx_uid == user) {
        return false;
    }
    struct statx source {};
    return fresh_status(from, source) && source.stx_uid != user;
}
