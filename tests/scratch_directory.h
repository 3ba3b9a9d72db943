#ifndef REN_TESTS_SCRATCH_DIRECTORY_H
#define REN_TESTS_SCRATCH_DIRECTORY_H

#include <filesystem>
#include <map>
#include <set>
#include <string>
#include <vector>

// A fresh directory of its own under the system's temporary directory,
// removed with everything in it at the end.
class ScratchDirectory {
public:
    ScratchDirectory();
    ~ScratchDirectory();
    ScratchDirectory(const ScratchDirectory&) = delete;
    ScratchDirectory& operator=(const ScratchDirectory&) = delete;

    const std::filesystem::path& path() const { return path_; }
    void write_file(const std::string& name, const std::string& content) const;
    // Saves a new version of `name` as editors do: written under another
    // name, then renamed over `name`.
    void save_by_rename(const std::string& name, const std::string& content) const;
    // Every entry by name: a file's content, "<directory>" for a directory,
    // "-> TARGET" for a symbolic link.
    std::map<std::string, std::string> listing() const;
    // The names alone, which is quicker where each file costs a round trip.
    std::set<std::string> names() const;

private:
    std::vector<std::filesystem::directory_entry> entries() const;

    std::filesystem::path path_;
};

#endif
