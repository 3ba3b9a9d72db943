// Writes the benchmark's fixture: .1.txt ... .N.txt, a few bytes each, in the
// current directory.
//   make_series N
#include <cstdio>
#include <cstdlib>

int main(int argc, char** argv)
{
    if (argc != 2) {
        std::fputs("usage: make_series N\n", stderr);
        return 2;
    }
    const long count = std::strtol(argv[1], nullptr, 10);
    char name[32];
    for (long number = 1; number <= count; ++number) {
        std::snprintf(name, sizeof name, ".%ld.txt", number);
        std::FILE* const file = std::fopen(name, "wb");
        if (file == nullptr || std::fprintf(file, "case %ld\n", number) < 0 || std::fclose(file) != 0) {
            std::perror(name);
            return 1;
        }
    }
    return 0;
}
