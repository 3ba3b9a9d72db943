// The directory lock, by flock on a descriptor of the directory.
#include "directory_lock.h"

#include <cerrno>

#include <fcntl.h>
#include <sys/file.h>
#include <unistd.h>

DirectoryLock::~DirectoryLock()
{
    if (descriptor_ >= 0) {
        ::close(descriptor_);
    }
}

bool DirectoryLock::take()
{
    if (tried_) {
        return descriptor_ >= 0;
    }
    tried_ = true;
    // Fails where the directory may not be read: then no lock is held.
    descriptor_ = ::open(".", O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    if (descriptor_ < 0) {
        return false;
    }
    int result = ::flock(descriptor_, LOCK_EX | LOCK_NB);
    if (result != 0 && errno == EWOULDBLOCK) {
        if (notice_ != nullptr) {
            notice_();
        }
        do {
            result = ::flock(descriptor_, LOCK_EX);
        } while (result != 0 && errno == EINTR);
    }
    if (result != 0) {
        ::close(descriptor_);
        descriptor_ = -1;
    }
    return descriptor_ >= 0;
}
