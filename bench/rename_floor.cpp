// The floor of the benchmark: the least work any renamer of the series must
// do, in one process and nothing else.
//   rename_floor N              one renameat2(RENAME_NOREPLACE) per file
//   rename_floor --two-step N   one link and one unlink per file, as where the
//                               file system refuses RENAME_NOREPLACE
// Either renames .1.txt ... .N.txt to .1.in ... .N.in in the current directory.
#include <cstdio>
#include <cstdlib>
#include <cstring>

#include <fcntl.h>
#include <unistd.h>

namespace {

bool rename_in_one_step(const char* from, const char* to)
{
    return ::renameat2(AT_FDCWD, from, AT_FDCWD, to, RENAME_NOREPLACE) == 0;
}

bool rename_in_two_steps(const char* from, const char* to)
{
    return ::link(from, to) == 0 && ::unlink(from) == 0;
}

}  // namespace

int main(int argc, char** argv)
{
    const bool two_steps = argc == 3 && std::strcmp(argv[1], "--two-step") == 0;
    if (argc != 2 && !two_steps) {
        std::fputs("usage: rename_floor [--two-step] N\n", stderr);
        return 2;
    }
    const long count = std::strtol(argv[argc - 1], nullptr, 10);
    bool (*const rename)(const char*, const char*) = two_steps ? rename_in_two_steps : rename_in_one_step;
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
