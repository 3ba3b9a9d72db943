/*
 * Tells whether two names lead to one file by matching the device and inode numbers that statx
 * gives; a name whose status cannot be read matches nothing.
 */
#include "file_status.h"

bool fresh_status(const char* name, struct statx& status)
{
    const unsigned int wanted = STATX_TYPE | STATX_MODE | STATX_NLINK | STATX_UID | STATX_INO;
    return ::statx(AT_FDCWD, name, AT_SYMLINK_NOFOLLOW | AT_STATX_FORCE_SYNC, wanted, &status) == 0;
}

bool same_file(const struct statx& one, const struct statx& other)
{
    // An inode number is unique only within its device, so both must agree.
    return one.stx_dev_major == other.stx_dev_major && one.stx_dev_minor == other.stx_dev_minor &&
           one.stx_ino == other.stx_ino;
}

bool same_file(const char* one, const char* other)
{
    struct statx one_status {};
    struct statx other_status {};
    return fresh_status(one, one_status) && fresh_status(other, other_status) && same_file(one_status, other_status);
}
