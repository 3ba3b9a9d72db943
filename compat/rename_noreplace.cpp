#include "rename_noreplace.h"

#include <cerrno>
#include <cstdio>

#include <fcntl.h>
#include <unistd.h>

int rename_noreplace(const char* from, const char* to)
{
    if (::renameat2(AT_FDCWD, from, AT_FDCWD, to, RENAME_NOREPLACE) == 0) {
        return 0;
    }
    const int error = errno;
    // These say the file system or kernel lacks the flag, not that the
    // rename itself is wrong.
    if (error == EINVAL || error == ENOSYS || error == EOPNOTSUPP) {
        return link_then_unlink(from, to);
    }
    return error;
}

int link_then_unlink(const char* from, const char* to)
{
    if (::link(from, to) != 0) {
        const int error = errno;
        // EPERM: no hard link can be made here (a file system without them,
        // a directory, the kernel's link protection), so no safe rename.
        return error == EPERM ? EOPNOTSUPP : error;
    }
    if (::unlink(from) != 0) {
        const int error = errno;
        // `to` is only a second name of the same data: drop it again.
        ::unlink(to);
        return error;
    }
    return 0;
}
