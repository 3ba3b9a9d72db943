// The floor of the benchmark: the least work any renamer of the series must
// do, one renameat2 per file in one process and nothing else.
//   rename_floor N    renames .1.txt ... .N.txt to .1.in ... .N.in here
#include <cstdio>
#include <cstdlib>

#include <fcntl.h>

int main(int argc, char** argv)
{
    if (argc != 2) {
        std::fputs("usage: rename_floor N\n", stderr);
        return 2;
    }
    const long count = std::strtol(argv[1], nullptr, 10);
    long failures = 0;
    char from[32];
    char to[32];
    for (long number = 1; number <= count; ++number) {
        std::snprintf(from, sizeof from, ".%ld.txt", number);
        std::snprintf(to, sizeof to, ".%ld.in", number);
        if (::renameat2(AT_FDCWD, from, AT_FDCWD, to, RENAME_NOREPLACE) != 0) {
            ++failures;
        }
    }
    if (failures != 0) {
        std::fprintf(stderr, "rename_floor: %ld renames failed\n", failures);
        return 1;
    }
    return 0;
}
