// The lock by which runs on one directory keep out of each other's way.
#ifndef REN_COMPAT_DIRECTORY_LOCK_H
#define REN_COMPAT_DIRECTORY_LOCK_H

// An exclusive lock (flock) on the current directory, held from take() on
// for as long as the object lives, and given up by the kernel when the
// process ends, however it ends. Runs on one machine, in whatever PID
// namespace or container, see each other's lock; where the file system keeps
// no such locks (NFS across hosts, say), none is held.
class DirectoryLock {
public:
    // Called before the lock is waited for, to say so.
    using WaitNotice = void (*)();

    explicit DirectoryLock(WaitNotice notice) : notice_(notice) {}
    ~DirectoryLock();

    DirectoryLock(const DirectoryLock&) = delete;
    DirectoryLock& operator=(const DirectoryLock&) = delete;

    // Takes the lock, waiting while another run holds it; tried once, later
    // calls only tell. True where it is held.
    bool take();

private:
    WaitNotice notice_;
    bool tried_ = false;
    int descriptor_ = -1;
};

#endif
