/*
 * Turns a file's inode flags on at construction and off at destruction, by reading the current
 * flags and writing them back changed.
 */
#include "file_flag.h"

#include <cerrno>
#include <cstring>
#include <utility>

#include <fcntl.h>
#include <linux/fs.h>
#include <sys/ioctl.h>
#include <unistd.h>

// set() reads path_ and flag_, so failure_ must stay declared after both.
FileFlag::FileFlag(std::filesystem::path path, int flag) : path_(std::move(path)), flag_(flag), failure_(set(true))
{
}

FileFlag::~FileFlag()
{
    if (failure_.empty()) {
        set(false);
    }
}

std::string FileFlag::set(bool on) const
{
    const int descriptor = ::open(path_.c_str(), O_RDONLY | O_NONBLOCK | O_CLOEXEC);
    int flags = 0;
    const bool done = descriptor >= 0 && ::ioctl(descriptor, FS_IOC_GETFLAGS, &flags) == 0 &&
                      (flags = on ? flags | flag_ : flags & ~flag_, ::ioctl(descriptor, FS_IOC_SETFLAGS, &flags) == 0);
    // Saved before close(), which may overwrite errno.
    const int error = errno;
    if (descriptor >= 0) {
        ::close(descriptor);
    }
    return done ? std::string() : std::string("chattr: ") + std::strerror(error);
}
