#ifndef REN_TESTS_FILE_SYSTEM_UNDER_TEST_H
#define REN_TESTS_FILE_SYSTEM_UNDER_TEST_H

#include <filesystem>
#include <string>

// The file system that the suite's scratch directories lie on, and what the
// cases may expect of it.
struct FileSystem {
    std::string name;  // empty for wherever the system's temporary directory lies
    // False where every rename is refused, as none can be made without the
    // risk of replacing a file: there are no hard links either.
    bool renames = true;
    // False where renames take two steps, which SIGKILL can cut short.
    bool atomic_renames = true;
    // False where each name of a file has an inode number of its own, so
    // that only the contents tell a second name from a copy.
    bool numbers_tell = true;
    // True on FUSE, where the program cannot know that numbers tell: a copy
    // that no one can tell from the file then counts as a second name.
    bool contents_tell = false;
    // False where a series of thousands of files takes minutes to write.
    bool large_series = true;
    bool symbolic_links = true;
    bool permissions = true;
    // Where a FUSE file system shows another folder, that folder, in which a
    // case may set what the FUSE file system cannot; else empty.
    std::filesystem::path source;
    // Why the file system is not there to test, where it is not; each case
    // is then skipped, saying so.
    std::string unavailable;
};

const FileSystem& file_system_under_test();

// Where `directory`, on the file system under test, lies in its source.
std::filesystem::path in_source(const std::filesystem::path& directory);

// Moves this process into the mount namespace that tests/file_systems.sh
// holds, as its state directory `state` describes, and sends scratch
// directories to the file system `name` mounted there, or records why that
// file system is not there to test. Throws when the namespace cannot be
// entered.
void use_mounted_file_system(const std::filesystem::path& state, const std::string& name);

#endif
