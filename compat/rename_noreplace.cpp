#include "rename_noreplace.h"

#include <cerrno>
#include <csignal>
#include <cstdio>
#include <cstring>
#include <initializer_list>

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

namespace {

// The whole series lies in one directory on one file system: once it has
// refused the flag, asking again would only cost a round trip per file.
bool flag_refused = false;

// Fresh from the file system: FUSE and NFS may hold on to a link count from
// before the link was made.
bool fresh_status(const char* name, struct statx& status)
{
    return ::statx(AT_FDCWD, name, AT_SYMLINK_NOFOLLOW | AT_STATX_FORCE_SYNC, STATX_INO | STATX_NLINK, &status) == 0;
}

// Two names of one file: not one name twice, nor one entry that the file
// system finds under either letter case.
bool is_second_name_of(const char* to, const char* from)
{
    struct statx to_status {};
    struct statx from_status {};
    return std::strcmp(to, from) != 0 && fresh_status(to, to_status) && fresh_status(from, from_status) &&
           to_status.stx_dev_major == from_status.stx_dev_major &&
           to_status.stx_dev_minor == from_status.stx_dev_minor && to_status.stx_ino == from_status.stx_ino &&
           from_status.stx_nlink >= 2;
}

// A two-step rename cut short, by SIGKILL or a power cut, leaves `to` as a
// second name of the file `from` names. Dropping `from` then finishes it, and
// is safe: the data keeps its new name. The window it leaves: a hard link from
// `to` to `from` that someone made on purpose is taken for such a rename and
// loses its old name; and should `from` be replaced between the check and the
// unlink, the replacement loses that name.
int refuse_or_finish(const char* from, const char* to)
{
    if (!is_second_name_of(to, from)) {
        return EEXIST;
    }
    return ::unlink(from) == 0 ? 0 : errno;
}

// Blocked rather than handled: a signal that a person, a closing terminal or
// a service manager sends between the two steps then takes its default
// effect right after the second.
class InterruptsHeldBack {
public:
    InterruptsHeldBack() noexcept
    {
        sigset_t interrupts;
        sigemptyset(&interrupts);
        for (const int signal : {SIGINT, SIGTERM, SIGHUP, SIGQUIT}) {
            sigaddset(&interrupts, signal);
        }
        sigprocmask(SIG_BLOCK, &interrupts, &previous_);
    }

    ~InterruptsHeldBack() { sigprocmask(SIG_SETMASK, &previous_, nullptr); }

    InterruptsHeldBack(const InterruptsHeldBack&) = delete;
    InterruptsHeldBack& operator=(const InterruptsHeldBack&) = delete;

private:
    sigset_t previous_{};
};

}  // namespace

int rename_noreplace(const char* from, const char* to)
{
    if (flag_refused) {
        return link_then_unlink(from, to);
    }
    if (::renameat2(AT_FDCWD, from, AT_FDCWD, to, RENAME_NOREPLACE) == 0) {
        return 0;
    }
    const int error = errno;
    // These say the file system or kernel lacks the flag, not that the
    // rename itself is wrong.
    if (error == EINVAL || error == ENOSYS || error == EOPNOTSUPP) {
        flag_refused = true;
        return link_then_unlink(from, to);
    }
    return error == EEXIST ? refuse_or_finish(from, to) : error;
}

int link_then_unlink(const char* from, const char* to)
{
    const InterruptsHeldBack held_back;
    if (::link(from, to) != 0) {
        const int error = errno;
        if (error == EEXIST) {
            return refuse_or_finish(from, to);
        }
        // EPERM: no hard link can be made here (a file system without them,
        // a directory, the kernel's link protection), so no safe rename.
        return error == EPERM ? EOPNOTSUPP : error;
    }
    // Should this fail, both names hold the data, as after a kill, and the
    // next call finishes the rename. Dropping `to` again could not help, since
    // the same checks guard it, and might drop a file that took its place.
    return ::unlink(from) == 0 ? 0 : errno;
}
