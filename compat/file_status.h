#ifndef REN_COMPAT_FILE_STATUS_H
#define REN_COMPAT_FILE_STATUS_H

#include <fcntl.h>
#include <sys/stat.h>

// A name's status, read fresh from the file system and never through a
// symbolic link: FUSE and NFS may otherwise serve attributes from before the
// last link or rename. False where the name does not exist or cannot be read.
bool fresh_status(const char* name, struct statx& status);

// The same file: one device, one inode.
bool same_file(const struct statx& one, const struct statx& other);

// Both names exist and name the same file.
bool same_file(const char* one, const char* other);

#endif
