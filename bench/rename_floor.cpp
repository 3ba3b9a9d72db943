// The floor of the benchmark: the least work any renamer of the series must
// do, in one process and nothing else.
//   rename_floor N                 one renameat2(RENAME_NOREPLACE) per file
//   rename_floor --two-step N      per file, the calls of ren's two-step way on
//                                  a FUSE file system that refuses that flag:
//                                  signals blocked, a link, the old name moved
//                                  aside, the new name's status, a mark set
//                                  through it, the name set aside read fresh,
//                                  its times put back, the new name read
//                                  fresh and, where it still shows the mark
//                                  (sshfs's cache), its times put back too,
//                                  the name set aside removed, signals
//                                  restored
//   rename_floor --two-step-by-contents N
//                                  the two-step way as ren takes it where no
//                                  mark can be set: a link, the old name
//                                  moved aside, both names' status read and
//                                  both names' bytes, the name set aside
//                                  removed
//   rename_floor --link-unlink N   one link and one unlink per file, which
//                                  is all a two-step rename took before it
//                                  checked what it removes
// Each renames .1.txt ... .N.txt to .1.in ... .N.in in the current directory.
#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <cstring>

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

namespace {

bool rename_in_one_step(const char* from, const char* to)
{
    return ::renameat2(AT_FDCWD, from, AT_FDCWD, to, RENAME_NOREPLACE) == 0;
}

constexpr unsigned int wanted = STATX_TYPE | STATX_MODE | STATX_NLINK | STATX_UID | STATX_INO | STATX_SIZE |
                                STATX_ATIME | STATX_MTIME | STATX_CTIME;

bool status_of(const char* name, struct statx& status)
{
    return ::statx(AT_FDCWD, name, AT_SYMLINK_NOFOLLOW | AT_STATX_FORCE_SYNC, wanted, &status) == 0;
}

bool cached_status_of(const char* name, struct statx& status)
{
    return ::statx(AT_FDCWD, name, AT_SYMLINK_NOFOLLOW, wanted, &status) == 0;
}

bool set_times(const char* name, const timespec& accessed, const struct statx_timestamp& modified)
{
    const timespec times[2] = {accessed, {static_cast<time_t>(modified.tv_sec), static_cast<long>(modified.tv_nsec)}};
    return ::utimensat(AT_FDCWD, name, times, AT_SYMLINK_NOFOLLOW) == 0;
}

// The mark and its undoing, with no check of what they show.
bool mark_and_undo(const char* aside, const char* to)
{
    const timespec mark{86400, 0};
    struct statx to_status {};
    if (!cached_status_of(to, to_status) || !set_times(to, mark, to_status.stx_mtime)) {
        return false;
    }
    const timespec accessed{static_cast<time_t>(to_status.stx_atime.tv_sec),
                            static_cast<long>(to_status.stx_atime.tv_nsec)};
    struct statx aside_status {};
    struct statx to_again {};
    return status_of(aside, aside_status) && set_times(aside, accessed, to_status.stx_mtime) &&
           status_of(to, to_again) &&
           (to_again.stx_atime.tv_sec != mark.tv_sec || set_times(to, accessed, to_status.stx_mtime));
}

// Reads the whole of a file, as ren reads each name it compares by bytes.
bool read_all(const char* name)
{
    const int descriptor = ::open(name, O_RDONLY | O_NOFOLLOW | O_NONBLOCK | O_NOCTTY | O_CLOEXEC);
    if (descriptor < 0) {
        return false;
    }
    char block[65536];
    ssize_t got = 0;
    do {
        got = ::read(descriptor, block, sizeof block);
    } while (got > 0);
    ::close(descriptor);
    return got == 0;
}

// Both names' status and bytes, as ren compares them where no mark can be set.
bool compare_contents_of(const char* aside, const char* to)
{
    struct statx to_status {};
    struct statx aside_status {};
    return status_of(to, to_status) && status_of(aside, aside_status) && read_all(aside) && read_all(to);
}

bool two_steps(const char* from, const char* to, bool compare_contents)
{
    sigset_t all;
    sigset_t previous;
    sigfillset(&all);
    sigprocmask(SIG_BLOCK, &all, &previous);
    char aside[64];
    std::snprintf(aside, sizeof aside, "%s.ren-1-1-1", from);
    const bool done = ::link(from, to) == 0 && ::rename(from, aside) == 0 &&
                      (compare_contents ? compare_contents_of(aside, to) : mark_and_undo(aside, to)) &&
                      ::unlink(aside) == 0;
    sigprocmask(SIG_SETMASK, &previous, nullptr);
    return done;
}

bool rename_in_two_steps(const char* from, const char* to)
{
    return two_steps(from, to, false);
}

bool rename_in_two_steps_by_contents(const char* from, const char* to)
{
    return two_steps(from, to, true);
}

bool link_then_unlink(const char* from, const char* to)
{
    return ::link(from, to) == 0 && ::unlink(from) == 0;
}

}  // namespace

int main(int argc, char** argv)
{
    bool (*rename)(const char*, const char*) = rename_in_one_step;
    if (argc == 3 && std::strcmp(argv[1], "--two-step") == 0) {
        rename = rename_in_two_steps;
    } else if (argc == 3 && std::strcmp(argv[1], "--two-step-by-contents") == 0) {
        rename = rename_in_two_steps_by_contents;
    } else if (argc == 3 && std::strcmp(argv[1], "--link-unlink") == 0) {
        rename = link_then_unlink;
    } else if (argc != 2) {
        std::fputs("usage: rename_floor [--two-step | --two-step-by-contents | --link-unlink] N\n", stderr);
        return 2;
    }
    const long count = std::strtol(argv[argc - 1], nullptr, 10);
    long failures = 0;
    char from[32];
    char to[32];
    for (long number = 1; number <= count; ++number) {
        std::snprintf(from, sizeof from, ".%ld.txt", number);
        std::snprintf(to, sizeof to, ".%ld.in", number);
        if (!rename(from, to)) {
            ++failures;
        }
    }
    if (failures != 0) {
        std::fprintf(stderr, "rename_floor: %ld renames failed\n", failures);
        return 1;
    }
    return 0;
}
