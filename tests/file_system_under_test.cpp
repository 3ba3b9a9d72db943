/*
 * Keeps one process-wide description of the file system that scratch directories lie on, and fills
 * it in when the suite is told to use a mounted one. use_mounted_file_system looks up the traits
 * by name, reads the state directory's files, enters the mount namespace they lead to and points
 * TMPDIR at the mounted root. The other two functions read the same object, so their answers
 * depend on that call having come first; without it the defaults stand, with an empty name and
 * source.
 */
#include "file_system_under_test.h"

#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <stdexcept>

#include <fcntl.h>
#include <sched.h>
#include <unistd.h>

namespace {

FileSystem& current()
{
    static FileSystem file_system;
    return file_system;
}

// What each mounted file system cannot do; a kernel file system, which is
// not named here, can do all.
FileSystem traits_of(const std::string& name)
{
    FileSystem file_system;
    file_system.name = name;
    // Any name not listed here counts as FUSE, so a further kernel file system has to be added to
    // this list.
    const bool fuse = name != "xfs" && name != "btrfs" && name != "tmpfs" && name != "overlayfs" &&
                      name != "small_ext4";
    file_system.contents_tell = fuse;
    if (name == "bindfs" || name == "sshfs" || name == "mergerfs" || name == "unionfs" || name == "ntfs" ||
        name == "fuse2fs" || name == "encfs" || name == "mergerfs_passthrough") {
        file_system.atomic_renames = false;
    }
    if (name == "sshfs" || name == "mergerfs" || name == "unionfs") {
        file_system.numbers_tell = false;
    }
    if (name == "gocryptfs" || name == "fuse_overlayfs") {
        file_system.large_series = false;
    }
    // ntfs-3g shows every file as mode 777, fuse2fs as its owner's to all.
    if (name == "ntfs" || name == "fuse2fs") {
        file_system.permissions = false;
    }
    if (name == "exfat" || name == "rclone") {
        file_system.renames = false;
        file_system.symbolic_links = false;
        file_system.permissions = false;
    }
    return file_system;
}

// The file's first line, or an empty string where there is no such file.
std::string first_line_of(const std::filesystem::path& path)
{
    std::ifstream file(path);
    std::string line;
    std::getline(file, line);
    return line;
}

}  // namespace

const FileSystem& file_system_under_test()
{
    return current();
}

std::filesystem::path in_source(const std::filesystem::path& directory)
{
    // With TMPDIR at /m and a source of /s, /m/case/x becomes /s/case/x. An empty source yields
    // only the relative part, case/x.
    return current().source / directory.lexically_relative(std::filesystem::temp_directory_path());
}

void use_mounted_file_system(const std::filesystem::path& state, const std::string& name)
{
    current() = traits_of(name);
    for (const auto& reason_file : {state / "unavailable", state / (name + ".unavailable")}) {
        current().unavailable = first_line_of(reason_file);
        if (!current().unavailable.empty()) {
            // The traits are set by now, but the process stays in its own namespace and TMPDIR is
            // untouched.
            return;
        }
    }
    const std::string root = first_line_of(state / (name + ".root"));
    const std::string holder = first_line_of(state / "namespace-pid");
    if (root.empty() || holder.empty()) {
        throw std::runtime_error("no file systems are mounted in " + state.string() +
                                 ": tests/file_systems.sh start has not run");
    }
    const std::string namespace_file = "/proc/" + holder + "/ns/mnt";
    const int descriptor = ::open(namespace_file.c_str(), O_RDONLY | O_CLOEXEC);
    if (descriptor < 0) {
        throw std::runtime_error("the namespace's holder has gone: " + namespace_file + ": " + std::strerror(errno));
    }
    // Entering a mount namespace takes the process to its root directory.
    const std::filesystem::path directory = std::filesystem::current_path();
    const int entered = ::setns(descriptor, CLONE_NEWNS);
    // Saved at once, as close may overwrite errno before the message is made.
    const int error = errno;
    ::close(descriptor);
    if (entered != 0) {
        throw std::runtime_error("setns " + namespace_file + ": " + std::strerror(error));
    }
    std::filesystem::current_path(directory);
    ::setenv("TMPDIR", root.c_str(), 1);
    // Read after the move, so the state directory must be reachable inside the namespace too; a
    // relative path to it resolves from the directory restored above. A missing file leaves the
    // source empty.
    current().source = first_line_of(state / (name + ".source"));
}
