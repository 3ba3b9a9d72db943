// The floor of the benchmark: the least work any renamer of the series must
// do, in one process and nothing else.
//   rename_floor N                 one renameat2(RENAME_NOREPLACE) per file
//   rename_floor --two-step N      per file, the calls of ren's two-step way,
//                                  where the file system refuses that flag:
//                                  signals blocked, a link, the old name moved
//                                  aside, both names' status read, the name
//                                  set aside removed, signals restored
//   rename_floor --two-step-by-contents N
//                                  the same, and between the reads of
//                                  status both names' bytes read, as ren
//                                  compares them where each name has an
//                                  inode number of its own (sshfs)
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

bool status_of(const char* name, struct statx& status)
{
    return ::statx(AT_FDCWD, name, AT_SYMLINK_NOFOLLOW | AT_STATX_FORCE_SYNC,
                   STATX_TYPE | STATX_MODE | STATX_NLINK | STATX_UID | STATX_INO | STATX_SIZE | STATX_MTIME |
                       STATX_CTIME,
                   &status) == 0;
}

// Reads the whole of a small file, as ren reads each name it compares.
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

bool two_steps(const char* from, const char* to, bool compare_contents)
{
    sigset_t all;
    sigset_t previous;
    sigfillset(&all);
    sigprocmask(SIG_BLOCK, &all, &previous);
    char aside[64];
    std::snprintf(aside, sizeof aside, "%s.ren-1-1-1", from);
    struct statx aside_status {};
    struct statx to_status {};
    const bool done = ::link(from, to) == 0 && ::rename(from, aside) == 0 && status_of(aside, aside_status) &&
                      status_of(to, to_status) && (!compare_contents || (read_all(aside) && read_all(to))) &&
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
