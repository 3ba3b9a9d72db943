/*
 * Gives a test a private directory on disk, fills it with files and reads back what is there
 * afterwards. The constructor creates the directory and stores its path, which the other methods
 * build on and the destructor deletes. Both ways of reading back go through entries(), which
 * retries until no FUSE leftovers remain or a deadline passes.
 */
#include "scratch_directory.h"

#include <algorithm>
#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <chrono>
#include <fstream>
#include <iterator>
#include <stdexcept>
#include <system_error>
#include <thread>

ScratchDirectory::ScratchDirectory()
{
    std::string name = (std::filesystem::temp_directory_path() / "ren-test-XXXXXX").string();
    // mkdtemp overwrites the six X characters in place, so `name` must be writable and holds the
    // real path only after the call.
    if (::mkdtemp(name.data()) == nullptr) {
        throw std::runtime_error(std::string("mkdtemp: ") + std::strerror(errno));
    }
    path_ = name;
}

ScratchDirectory::~ScratchDirectory()
{
    std::error_code ignored;
    // remove_all cannot delete entries from a directory its owner may not write to or search, so
    // these rights come back first. Errors go to `ignored` because a destructor must not throw
    // them.
    std::filesystem::permissions(path_, std::filesystem::perms::owner_all, ignored);
    std::filesystem::remove_all(path_, ignored);
}

void ScratchDirectory::write_file(const std::string& name, const std::string& content) const
{
    // Cleared so that the message cannot report an older error. A failed open is not tested on its
    // own: it leaves the stream failed, and the check after flush() catches it.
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
    // Both names lie in the same directory, so the rename stays within one file system and
    // replaces an existing `name` in one step.
    std::filesystem::rename(path_ / temporary, path_ / name);
}

namespace {

bool is_fuse_hidden(const std::filesystem::directory_entry& entry)
{
    return entry.path().filename().string().rfind(".fuse_hidden", 0) == 0;
}

}  // namespace

// libfuse keeps a file removed while open as .fuse_hiddenNNN until it is
// released, and the kernel sends that release only after close() has
// returned: a program that read a file just before removing it may leave
// such a name for a moment after it has ended. One that stays is shown.
std::vector<std::filesystem::directory_entry> ScratchDirectory::entries() const
{
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(10);
    for (;;) {
        // Each round reads the directory anew; the empty braces stand for the end iterator.
        std::vector<std::filesystem::directory_entry> found{std::filesystem::directory_iterator(path_), {}};
        const bool settled = std::none_of(found.begin(), found.end(), is_fuse_hidden);
        if (settled || std::chrono::steady_clock::now() > deadline) {
            return found;
        }
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
}

std::map<std::string, std::string> ScratchDirectory::listing() const
{
    std::map<std::string, std::string> contents;
    for (const auto& entry : entries()) {
        const std::string name = entry.path().filename().string();
        // Tested before is_directory(), which follows links and would report a link to a directory
        // as a directory.
        if (entry.is_symlink()) {
            contents[name] = "-> " + std::filesystem::read_symlink(entry.path()).string();
        } else if (entry.is_directory()) {
            contents[name] = "<directory>";
        } else {
            std::ifstream file(entry.path(), std::ios::binary);
            contents[name].assign(std::istreambuf_iterator<char>(file), std::istreambuf_iterator<char>());
        }
    }
    return contents;
}

std::set<std::string> ScratchDirectory::names() const
{
    std::set<std::string> names;
    for (const auto& entry : entries()) {
        names.insert(entry.path().filename().string());
    }
    return names;
}
