#include "scratch_directory.h"

#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <iterator>
#include <stdexcept>
#include <system_error>

ScratchDirectory::ScratchDirectory()
{
    std::string name = (std::filesystem::temp_directory_path() / "ren-test-XXXXXX").string();
    if (::mkdtemp(name.data()) == nullptr) {
        throw std::runtime_error(std::string("mkdtemp: ") + std::strerror(errno));
    }
    path_ = name;
}

ScratchDirectory::~ScratchDirectory()
{
    std::error_code ignored;
    std::filesystem::permissions(path_, std::filesystem::perms::owner_all, ignored);
    std::filesystem::remove_all(path_, ignored);
}

void ScratchDirectory::write_file(const std::string& name, const std::string& content) const
{
    errno = 0;
    std::ofstream file(path_ / name, std::ios::binary);
    file << content;
    if (!file.flush()) {
        throw std::runtime_error("cannot write " + (path_ / name).string() + ": " + std::strerror(errno));
    }
}

void ScratchDirectory::save_by_rename(const std::string& name, const std::string& content) const
{
    const std::string temporary = name + ".new";
    write_file(temporary, content);
    std::filesystem::rename(path_ / temporary, path_ / name);
}

std::map<std::string, std::string> ScratchDirectory::listing() const
{
    std::map<std::string, std::string> entries;
    for (const auto& entry : std::filesystem::directory_iterator(path_)) {
        const std::string name = entry.path().filename().string();
        if (entry.is_symlink()) {
            entries[name] = "-> " + std::filesystem::read_symlink(entry.path()).string();
        } else if (entry.is_directory()) {
            entries[name] = "<directory>";
        } else {
            std::ifstream file(entry.path(), std::ios::binary);
            entries[name].assign(std::istreambuf_iterator<char>(file), std::istreambuf_iterator<char>());
        }
    }
    return entries;
}

std::set<std::string> ScratchDirectory::names() const
{
    std::set<std::string> names;
    for (const auto& entry : std::filesystem::directory_iterator(path_)) {
        names.insert(entry.path().filename().string());
    }
    return names;
}
