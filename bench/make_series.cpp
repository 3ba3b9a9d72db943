// Writes the benchmark's fixture: .1.txt ... .N.txt in the current
// directory, a few bytes each, or BYTES each.
//   make_series N [BYTES]
#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <string>

namespace {

// A negative `bytes` writes the case line alone; zero leaves an empty file.
bool write_file(const char* name, long number, long bytes)
{
    std::FILE* const file = std::fopen(name, "wb");
    if (file == nullptr) {
        return false;
    }
    std::string content = "case " + std::to_string(number) + "\n";
    bool written = true;
    if (bytes < 0) {
        written = std::fputs(content.c_str(), file) >= 0;
    } else {
        // One block of 65536 bytes, the case line padded with dots, is written over and over and
        // cut short at the end: 70000 bytes go out as 65536 and then 4464, and 3 bytes as "cas".
        content.resize(65536, '.');
        for (long left = bytes; written && left > 0; left -= static_cast<long>(content.size())) {
            const std::size_t block = std::min<std::size_t>(content.size(), static_cast<std::size_t>(left));
            written = std::fwrite(content.data(), 1, block, file) == block;
        }
    }
    // The close comes first in the test, so that it happens even after a failed write, and an
    // error that shows only when buffered bytes are flushed still counts.
    return std::fclose(file) == 0 && written;
}

}  // namespace

int main(int argc, char** argv)
{
    if (argc != 2 && argc != 3) {
        std::fputs("usage: make_series N [BYTES]\n", stderr);
        return 2;
    }
    const long count = std::strtol(argv[1], nullptr, 10);
    const long bytes = argc == 3 ? std::strtol(argv[2], nullptr, 10) : -1;
    char name[32];
    for (long number = 1; number <= count; ++number) {
        std::snprintf(name, sizeof name, ".%ld.txt", number);
        if (!write_file(name, number, bytes)) {
            std::perror(name);
            return 1;
        }
    }
    return 0;
}
