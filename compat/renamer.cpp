// The rename that never replaces a file (renamer.h defines its words). Read
// from the top: fresh status and the same file, by number, by contents or by
// a mark; the removal of a checked old name; the finishing of leftovers and
// of a rename cut short; the causes of a refused link; and last the renamer,
// which picks the way for each file.
#include "renamer.h"

#include <array>
#include <cerrno>
#include <climits>
#include <cstdio>
#include <cstring>
#include <fstream>
#include <memory>
#include <sstream>

#include <dirent.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <sys/statfs.h>
#include <unistd.h>

#include "aside_names.h"
#include "descriptor.h"
#include "signals_held.h"

namespace {

constexpr unsigned int status_wanted = STATX_TYPE | STATX_MODE | STATX_NLINK | STATX_UID | STATX_INO | STATX_SIZE |
                                       STATX_ATIME | STATX_MTIME | STATX_CTIME;

// `name`'s fresh status. FUSE and NFS may otherwise serve attributes from
// before the last link or rename. False where the name does not exist or
// cannot be read, with the cause in errno.
bool fresh_status(const char* name, struct statx& status)
{
    return ::statx(AT_FDCWD, name, AT_SYMLINK_NOFOLLOW | AT_STATX_FORCE_SYNC, status_wanted, &status) == 0;
}

bool same_time(const struct statx_timestamp& one, const struct statx_timestamp& other)
{
    return one.tv_sec == other.tv_sec && one.tv_nsec == other.tv_nsec;
}

// What two names of one file always share, whatever the file system makes of
// their inode numbers.
bool same_size_mode_and_mtime(const struct statx& one, const struct statx& other)
{
    return one.stx_size == other.stx_size && one.stx_mode == other.stx_mode &&
           same_time(one.stx_mtime, other.stx_mtime);
}

// One device, one inode, and, since two files may share a number where a
// file system pools several (mergerfs), all else that two names of one file
// share: at least two links, and the same change time too. A file that took
// a name meanwhile has one link, and where times are kept in whole seconds
// may well show the same times.
bool same_file_by_number(const struct statx& one, const struct statx& other)
{
    return one.stx_dev_major == other.stx_dev_major && one.stx_dev_minor == other.stx_dev_minor &&
           one.stx_ino == other.stx_ino && one.stx_nlink >= 2 && other.stx_nlink >= 2 &&
           same_size_mode_and_mtime(one, other) && same_time(one.stx_ctime, other.stx_ctime);
}

// Reads until `size` bytes are in or the file ends; how many, or -1.
ssize_t read_fully(int descriptor, char* buffer, std::size_t size)
{
    std::size_t done = 0;
    while (done < size) {
        const ssize_t got = ::read(descriptor, buffer + done, size - done);
        if (got < 0 && errno == EINTR) {
            continue;
        }
        if (got < 0) {
            return -1;
        }
        if (got == 0) {
            break;
        }
        done += static_cast<std::size_t>(got);
    }
    return static_cast<ssize_t>(done);
}

// What reading two names' bytes to tell them apart left: the descriptor of
// the name that goes where they are one file, held open (see same_file), and
// why they could not be read, or 0.
struct ContentsRead {
    Descriptor dropped;
    int error = 0;
};

// False where the bytes differ, or where either could not be read, with the
// cause in `error`.
bool same_bytes_of(int one, int other, int& error)
{
    constexpr std::size_t block = std::size_t{64} * 1024;
    std::vector<char> one_block(block);
    std::vector<char> other_block(block);
    for (;;) {
        const ssize_t one_size = read_fully(one, one_block.data(), block);
        const ssize_t other_size = read_fully(other, other_block.data(), block);
        if (one_size < 0 || other_size < 0) {
            error = errno;
            return false;
        }
        if (one_size != other_size ||
            std::memcmp(one_block.data(), other_block.data(), static_cast<std::size_t>(one_size)) != 0) {
            return false;
        }
        if (one_size == 0) {
            return true;
        }
    }
}

// Whether the plain files `one` and `other` hold the same bytes, read
// through descriptors that follow no symbolic link and wait for no writer.
// `one`'s is handed to `one_read`, open.
bool same_bytes(const char* one, const char* other, ContentsRead& one_read)
{
    const int flags = O_RDONLY | O_NOFOLLOW | O_NONBLOCK | O_NOCTTY | O_CLOEXEC;
    Descriptor one_descriptor(::open(one, flags));
    if (!one_descriptor.is_open()) {
        one_read.error = errno;
        return false;
    }
    const Descriptor other_descriptor(::open(other, flags));
    if (!other_descriptor.is_open()) {
        one_read.error = errno;
    }
    const bool same = other_descriptor.is_open() &&
                      same_bytes_of(one_descriptor.get(), other_descriptor.get(), one_read.error);
    one_read.dropped = std::move(one_descriptor);
    return same;
}

bool same_link_target(const char* one, const char* other)
{
    std::array<char, PATH_MAX> one_target{};
    std::array<char, PATH_MAX> other_target{};
    const ssize_t one_size = ::readlink(one, one_target.data(), one_target.size());
    const ssize_t other_size = ::readlink(other, other_target.data(), other_target.size());
    return one_size >= 0 && one_size == other_size &&
           std::memcmp(one_target.data(), other_target.data(), static_cast<std::size_t>(one_size)) == 0;
}

// Where no mark can tell, two names hold the same file as far as anyone can
// tell where they hold the same bytes, or for symbolic links the same
// target, with the same size, mode and modification time. `one`'s descriptor
// is handed to `one_read` where the bytes were read.
bool same_file_by_contents(const char* one, const struct statx& one_status, const char* other,
                           const struct statx& other_status, ContentsRead& one_read)
{
    if (!same_size_mode_and_mtime(one_status, other_status)) {
        return false;
    }
    if (S_ISREG(one_status.stx_mode)) {
        return same_bytes(one, other, one_read);
    }
    return S_ISLNK(one_status.stx_mode) && same_link_target(one, other);
}

// Marks are access times that no one sets by hand: whole seconds from the
// second day of 1970, some 194 days of them.
constexpr long long first_mark = 86400;
constexpr long long mark_span = 1LL << 24;

// The mark by which this run asks whether a file is the one that `name`
// names.
timespec mark_for(const std::string& name)
{
    return {static_cast<time_t>(first_mark + static_cast<long long>(own_check_value(name) % mark_span)), 0};
}

bool is_mark(const struct statx_timestamp& time)
{
    return time.tv_nsec == 0 && time.tv_sec >= first_mark && time.tv_sec < first_mark + mark_span;
}

timespec as_timespec(const struct statx_timestamp& time)
{
    return {static_cast<time_t>(time.tv_sec), static_cast<long>(time.tv_nsec)};
}

enum class Mark {
    shown,      // the two names name one file
    not_shown,  // another file, or the mark was undone meanwhile (a read, say)
    not_set,    // nothing was changed
};

// Sets a mark through `kept` and reads it through `aside`: only the file
// that `kept` names can show it, or a copy of that file made since. Costs the
// same whatever the file's size, and reads no data. Read through an aside
// name only: no other process replaces it, and sshfs, which serves a name's
// status from a cache of its own, has just cleared its entry for a name set
// aside. So it is read first after the mark, never before.
//
// The mark is set with the modification time as it was, since SFTP sets both
// times or neither, and both are put back after: through `aside` where the
// mark shows, since `kept` may have been replaced meanwhile, else through
// `kept`, which is all that bears it. An access time
// that a run killed in between left as a mark is put back as the present, as
// a read would set it. `kept_status` is `kept`'s fresh status. The mark is
// set only on a plain file of the user's own: SFTP would set a symbolic
// link's times on its target, and another user's times are not the user's to
// set.
Mark mark_shows(const std::string& aside, const char* kept, const struct statx& kept_status)
{
    const uid_t user = ::geteuid();
    if (!S_ISREG(kept_status.stx_mode) || (user != 0 && kept_status.stx_uid != user)) {
        return Mark::not_set;
    }
    const timespec modified = as_timespec(kept_status.stx_mtime);
    const timespec mark = mark_for(aside);
    const std::array<timespec, 2> with_mark{mark, modified};
    if (::utimensat(AT_FDCWD, kept, with_mark.data(), AT_SYMLINK_NOFOLLOW) != 0) {
        return Mark::not_set;
    }
    struct statx aside_status {};
    const bool shown = fresh_status(aside.c_str(), aside_status) && aside_status.stx_atime.tv_sec == mark.tv_sec &&
                       aside_status.stx_atime.tv_nsec == 0;
    const timespec accessed =
        is_mark(kept_status.stx_atime) ? timespec{0, UTIME_NOW} : as_timespec(kept_status.stx_atime);
    const std::array<timespec, 2> as_before{accessed, modified};
    if (!shown) {
        ::utimensat(AT_FDCWD, kept, as_before.data(), AT_SYMLINK_NOFOLLOW);
        return Mark::not_shown;
    }
    ::utimensat(AT_FDCWD, aside.c_str(), as_before.data(), AT_SYMLINK_NOFOLLOW);
    // Each name's status is kept for a while, by the kernel (a second, on
    // FUSE) and by sshfs (20 seconds), so `kept` may still show the mark: it
    // is read again, and where it does, undone through it as well.
    struct statx kept_again {};
    if (fresh_status(kept, kept_again) && same_time(kept_again.stx_atime, aside_status.stx_atime)) {
        ::utimensat(AT_FDCWD, kept, as_before.data(), AT_SYMLINK_NOFOLLOW);
    }
    return Mark::shown;
}

// Whether `dropped` and `kept` both exist and name the same file, by number
// or, as `identity` allows, by contents; `dropped` is the name that goes
// where they do. Where its bytes were read to tell, its descriptor is handed
// to `dropped_read`, to be closed only once that name is gone: libfuse keeps
// a name removed while open as a .fuse_hidden name until the file is closed,
// and the close that ends a read may reach it only after the removal, which
// leaves that name for good.
bool same_file(const char* dropped, const char* kept, FileIdentity identity, ContentsRead& dropped_read)
{
    struct statx kept_status {};
    struct statx dropped_status {};
    return fresh_status(kept, kept_status) && fresh_status(dropped, dropped_status) &&
           (same_file_by_number(dropped_status, kept_status) ||
            (identity == FileIdentity::marks_numbers_or_contents &&
             same_file_by_contents(dropped, dropped_status, kept, kept_status, dropped_read)));
}

// As same_file, for an aside name, through which a mark can be read first.
// `kept_status` is `kept`'s status: fresh, or as a link that made it just
// now answered.
bool same_file_as_aside(const std::string& aside, const char* kept, const struct statx& kept_status,
                        FileIdentity identity, ContentsRead& aside_read)
{
    if (identity == FileIdentity::marks_numbers_or_contents &&
        mark_shows(aside, kept, kept_status) == Mark::shown) {
        return true;
    }
    return same_file(aside.c_str(), kept, identity, aside_read);
}

// As same_file_as_aside, with `kept`'s status read fresh.
bool same_file_as_aside(const std::string& aside, const char* kept, FileIdentity identity, ContentsRead& aside_read)
{
    struct statx kept_status {};
    return fresh_status(kept, kept_status) && same_file_as_aside(aside, kept, kept_status, identity, aside_read);
}

// Gives the file set aside as `aside` its name back: a link, which never
// replaces a file, then the removal of `aside`, by then a second name. False,
// with the cause in `error`, where `name` is taken by another file or cannot
// be made; `aside` is then kept.
bool give_back(const std::string& aside, const char* name, FileIdentity identity, int& error)
{
    ContentsRead aside_read;
    if (::link(aside.c_str(), name) != 0) {
        error = errno;
        // Given back already, by a run stopped after its link.
        if (!(error == EEXIST && same_file_as_aside(aside, name, identity, aside_read))) {
            return false;
        }
    }
    // Should this fail, `aside` is a second name of `name`, and the next run
    // that meets it drops it.
    ::unlink(aside.c_str());
    return true;
}

// Removes the name `from`, once `to` names the file that `from` named, but
// only once `from` is known to name that file still. Blocks no signals
// itself.
//
// Safe against any other process at work in the directory. The old name is
// first set aside, so that what it names can no longer change under us. The
// aside name is removed only once it is seen to be the same file as the new
// name. Any other file, one that took the old name between the steps, is
// given its name back. Nothing is removed that is not known to have another
// name: where the bytes that would tell could not be read, the old name is
// given back too, and the outcome says that the file has both names.
//
// What no check can close: a process that replaces `to` between the check
// and the removal has chosen to drop what `to` named, as it would have after
// a rename in one step.
RenameOutcome drop_old_name(const char* from, const char* to, FileIdentity identity)
{
    const std::string aside = next_aside_name(from);
    if (::rename(from, aside.c_str()) != 0) {
        const int error = errno;
        // Gone already: another run at work on the same series finished it.
        if (error == ENOENT) {
            return RenameOutcome::renamed();
        }
        return RenameOutcome::both_names(error, from);
    }
    // The status that the kernel keeps will do, one round trip fewer: `to`
    // was made by a link just now, or read fresh (finish_cut_short), and
    // the status only decides whether a mark may be set, and the times it
    // puts back.
    struct statx to_status {};
    const bool known = ::statx(AT_FDCWD, to, AT_SYMLINK_NOFOLLOW, status_wanted, &to_status) == 0;
    ContentsRead aside_read;
    if (known && same_file_as_aside(aside, to, to_status, identity, aside_read)) {
        return ::unlink(aside.c_str()) == 0 ? RenameOutcome::renamed() : RenameOutcome::both_names(errno, aside);
    }
    int error = 0;
    if (!give_back(aside, from, identity, error)) {
        return RenameOutcome::other_kept_aside(error, aside);
    }
    return aside_read.error == 0 ? RenameOutcome::renamed() : RenameOutcome::both_names(aside_read.error, from);
}

using Directory = std::unique_ptr<DIR, int (*)(DIR*)>;

Directory open_current_directory()
{
    return {::opendir("."), &::closedir};
}

// Whether an entry of the directory may be another name of the file that
// `aside` names (of status `status`), before the closer look of same_file.
// By number, the entries' inode numbers pick those; where marks may tell,
// every other entry with the same size, mode and modification time is.
bool may_be_other_name(const std::string& aside, const struct statx& status, const dirent& entry,
                       FileIdentity identity)
{
    if (aside == entry.d_name || entry.d_type == DT_DIR) {
        return false;
    }
    if (identity == FileIdentity::numbers) {
        return entry.d_ino == status.stx_ino;
    }
    struct statx entry_status {};
    return fresh_status(entry.d_name, entry_status) && same_size_mode_and_mtime(status, entry_status);
}

// Whether the file that `aside` names has a name here besides `aside`, read
// fresh. Where the bytes were read to tell, `aside`'s descriptor is handed to
// `aside_read` (see same_file).
bool has_other_name_here(const std::string& aside, const struct statx& status, FileIdentity identity,
                         ContentsRead& aside_read)
{
    const Directory directory = open_current_directory();
    if (!directory) {
        return false;
    }
    // cppcheck-suppress readdirCalled ; readdir_r is deprecated, and each stream is read by one thread
    while (const dirent* const entry = ::readdir(directory.get())) {
        if (may_be_other_name(aside, status, *entry, identity) &&
            same_file_as_aside(aside, entry->d_name, identity, aside_read)) {
            return true;
        }
    }
    return false;
}

// Finishes the user's own leftovers in the current directory: each gets its
// old name back, or, where that is taken, is dropped if it is a second name
// of a file with another name here. `locked` says that this run holds the
// directory lock. Says which leftovers it had to keep, or why it could not
// look.
//
// Safe for the same reasons as drop_old_name: a leftover is removed only
// where another name of its file is seen, and its old name is given back by a
// link. Aside names of runs still at work are never touched. Killed midway, a
// later run finds what is left and takes it up again.
LeftoverSearch finish_leftovers(bool locked, FileIdentity identity)
{
    LeftoverSearch search;
    std::vector<KeptLeftover> found;
    if (const Directory directory = open_current_directory()) {
        // cppcheck-suppress readdirCalled ; readdir_r is deprecated, and each stream is read by one thread
        while (const dirent* const entry = ::readdir(directory.get())) {
            // Holding the lock, this run knows every other run on this
            // machine to be done with its names here; without it, only the
            // traces that a run leaves in /proc tell.
            auto aside = parse_aside_name(entry->d_name);
            if (aside && (locked ? !is_this_run(aside->run) : run_has_ended(aside->run))) {
                found.push_back({entry->d_name, std::move(aside->old_name), 0});
            }
        }
    } else {
        // A directory the user may write but not read, say.
        search.error = errno;
    }
    for (KeptLeftover& leftover : found) {
        const SignalsHeld held;
        struct statx status {};
        // Only the user's own files: another user's name is that user's
        // runs' to finish. A directory is never set aside: it is renamed in
        // one call. (Not every file system tells a directory by its entry.)
        if (!fresh_status(leftover.aside.c_str(), status) || S_ISDIR(status.stx_mode) ||
            status.stx_uid != ::geteuid() || give_back(leftover.aside, leftover.name.c_str(), identity, leftover.error)) {
            continue;
        }
        // The old name is taken: a run stopped after its link and the move
        // aside left the new name behind as well. Where each name may have a
        // number of its own, the link count may say 1 for every file (sshfs).
        const bool may_have_other_names = identity == FileIdentity::marks_numbers_or_contents || status.stx_nlink >= 2;
        ContentsRead aside_read;
        if (may_have_other_names && has_other_name_here(leftover.aside, status, identity, aside_read)) {
            ::unlink(leftover.aside.c_str());
            continue;
        }
        search.kept.push_back(leftover);
    }
    return search;
}

// Whether `to` is a second name of the file that `from` names: not one name
// twice, nor one entry that the file system finds under either letter case.
// No mark, since either name may be replaced before it is undone; the check
// after the move aside may use one. Where `from`'s bytes were read to tell,
// its descriptor is handed to `from_read` (see same_file).
bool is_second_name_of(const char* to, const char* from, FileIdentity identity, ContentsRead& from_read)
{
    return std::strcmp(to, from) != 0 && same_file(from, to, identity, from_read);
}

// `to` exists. Where it is a second name of the file that `from` names, a
// two-step rename was cut short, by a kill or by another run at work on the
// same series, and dropping `from` finishes it. The data keeps its new name
// either way. The same holds for a hard link from `to` to `from` that someone
// made on purpose, and, where each name may have a number of its own, for a
// copy at `to` that no one can tell from `from`: `from` is dropped, `to` kept.
RenameOutcome finish_cut_short(const char* from, const char* to, FileIdentity identity)
{
    ContentsRead from_read;
    if (!is_second_name_of(to, from, identity, from_read)) {
        return RenameOutcome::refused(EEXIST);
    }
    const SignalsHeld held;
    return drop_old_name(from, to, identity);
}

// Whether the current directory lies on a FUSE file system.
bool on_fuse()
{
    constexpr long fuse_magic = 0x65735546;
    struct statfs status {};
    return ::statfs(".", &status) == 0 && status.f_type == fuse_magic;
}

// Where another process renames a file over `from` between the kernel's
// lookup of `from` and the link, the file looked up has lost its last name,
// and the link says ENOENT although `from` exists throughout. Tried once
// more, the link finds the file that bears the name now. False, with the
// cause in errno, where the link failed otherwise or fails again.
bool link_once_more_after_enoent(const char* from, const char* to)
{
    return errno == ENOENT && ::link(from, to) == 0;
}

// The type of the file system that holds the current directory, as
// /proc/self/mountinfo names it ("ext4", "fuse.rclone"); empty where that
// cannot be told.
std::string file_system_type()
{
    struct statx status {};
    if (::statx(AT_FDCWD, ".", 0, STATX_MNT_ID, &status) != 0 || (status.stx_mask & STATX_MNT_ID) == 0) {
        return {};
    }
    std::ifstream mounts("/proc/self/mountinfo");
    std::string line;
    while (std::getline(mounts, line)) {
        std::istringstream fields(line);
        unsigned long long id = 0;
        if (!(fields >> id) || id != status.stx_mnt_id) {
            continue;
        }
        // The type is the first field after the separator.
        const std::size_t separator = line.find(" - ");
        std::istringstream rest(separator == std::string::npos ? std::string() : line.substr(separator + 3));
        std::string type;
        rest >> type;
        return type;
    }
    return {};
}

// rclone's mount, which has no hard links, answers every link with EIO, the
// error it gives for whatever it does not implement. Anywhere else an EIO is
// a real one.
bool link_unimplemented(int error)
{
    return error == EIO && file_system_type() == "fuse.rclone";
}

// fs.protected_hardlinks, on unless the system says otherwise.
bool link_protection_on()
{
    std::ifstream setting("/proc/sys/fs/protected_hardlinks");
    int value = 1;
    setting >> value;
    return value != 0;
}

// The kernel's link protection: a user may link a file of another user's
// only where it is a plain file that the user may read and write.
bool link_protected(const char* name, const struct statx& status)
{
    if (::geteuid() == 0 || status.stx_uid == ::geteuid() || !link_protection_on()) {
        return false;
    }
    const unsigned int mode = status.stx_mode;
    const bool plain = S_ISREG(mode) && (mode & S_ISUID) == 0 && (mode & (S_ISGID | S_IXGRP)) != (S_ISGID | S_IXGRP);
    return !plain || ::faccessat(AT_FDCWD, name, R_OK | W_OK, AT_EACCESS) != 0;
}

// Whether the plain file `name` is immutable or append-only, so that no
// link to it may be made. Where the file system shows no such attributes
// (FUSE passes none on), the kernel under it still tells: it refuses to open
// such a file for writing with EPERM. The probe writes nothing.
bool unchangeable(const char* name, const struct statx& status)
{
    constexpr auto attributes = STATX_ATTR_IMMUTABLE | STATX_ATTR_APPEND;
    if ((status.stx_attributes_mask & attributes) == attributes) {
        return (status.stx_attributes & attributes) != 0;
    }
    if (!S_ISREG(status.stx_mode)) {
        return false;
    }
    const Descriptor probe(::open(name, O_WRONLY | O_NOFOLLOW | O_NONBLOCK | O_NOCTTY | O_CLOEXEC));
    return !probe.is_open() && errno == EPERM;
}

// A rename never replaces a file with a directory, and replaces a directory
// only where it is empty. So a directory is renamed once `to` is seen not to
// exist. What that leaves open: an empty directory made at `to` in the
// instant between the check and the rename is replaced, with no data in it.
RenameOutcome rename_directory(const char* from, const char* to)
{
    struct statx target {};
    if (fresh_status(to, target)) {
        return RenameOutcome::refused(EEXIST);
    }
    if (errno != ENOENT) {
        return RenameOutcome::refused(errno);
    }
    return ::rename(from, to) == 0 ? RenameOutcome::renamed() : RenameOutcome::refused(errno);
}

}  // namespace

// In a sticky directory (mode 1777, as /tmp) only the owner of a file, or of
// the directory, may remove the file's name. Known before the link, the
// refusal touches nothing.
bool Renamer::sticky_directory_refuses(const char* from)
{
    if (!directory_) {
        struct statx status {};
        directory_ = fresh_status(".", status) ? DirectoryOwnership{(status.stx_mode & S_ISVTX) != 0, status.stx_uid}
                                               : DirectoryOwnership{false, 0};
    }
    const uid_t user = ::geteuid();
    if (!directory_->sticky || user == 0 || directory_->owner == user) {
        return false;
    }
    struct statx source {};
    return fresh_status(from, source) && source.stx_uid != user;
}

// The link was refused (`error`: EPERM, or rclone's EIO): always so for a
// directory; for a file, where the kernel's link protection applies, where
// the file is immutable or append-only, or where the file system has no hard
// links at all. rclone's EIO says only that it has no links: its files are
// never opened to ask whether they are unchangeable.
RenameOutcome Renamer::rename_without_link(const char* from, const char* to, int error) const
{
    struct statx source {};
    if (!fresh_status(from, source)) {
        return RenameOutcome::refused(errno);
    }
    if (S_ISDIR(source.stx_mode)) {
        return rename_directory(from, to);
    }
    if (link_made_ || link_protected(from, source) || (error == EPERM && unchangeable(from, source))) {
        return RenameOutcome::refused(EACCES);
    }
    return RenameOutcome::refused(EOPNOTSUPP);
}

// Safe at every step. The link never replaces a file. Killed after it, the
// file has both names, and the next run finishes the rename. Then the old
// name is removed only once checked (drop_old_name). Every signal that would
// end the process waits until the steps are done.
RenameOutcome Renamer::rename_in_two_steps(const char* from, const char* to)
{
    if (sticky_directory_refuses(from)) {
        return RenameOutcome::refused(EACCES);
    }
    if (!aside_name_fits(from)) {
        return RenameOutcome::refused(ENAMETOOLONG);
    }
    // Waits, unheld by signals, while another run works here.
    lock_.take();
    const SignalsHeld held;
    if (::link(from, to) != 0 && !link_once_more_after_enoent(from, to)) {
        const int error = errno;
        if (error == EEXIST) {
            return finish_cut_short(from, to, identity());
        }
        return error == EPERM || link_unimplemented(error) ? rename_without_link(from, to, error)
                                                           : RenameOutcome::refused(error);
    }
    link_made_ = true;
    return drop_old_name(from, to, identity());
}

// Every kernel file system shows two names of one file under one number; a
// FUSE file system shows what its daemon makes of them: a number per name
// (sshfs, mergerfs, unionfs-fuse), or one number for files on two disks
// (mergerfs passthrough). There a mark tells. Asked once per run.
FileIdentity Renamer::identity()
{
    if (!identity_) {
        identity_ = on_fuse() ? FileIdentity::marks_numbers_or_contents : FileIdentity::numbers;
    }
    return *identity_;
}

// One attempt, the atomic way unless the file system has refused the flag.
// The atomic way is safe as one call: it renames, or where `to` exists
// changes nothing, and nothing can come between. Killed at any moment, the
// file has one name.
RenameOutcome Renamer::try_rename(const char* from, const char* to)
{
    if (flag_refused_) {
        return rename_in_two_steps(from, to);
    }
    if (::renameat2(AT_FDCWD, from, AT_FDCWD, to, RENAME_NOREPLACE) == 0) {
        return RenameOutcome::renamed();
    }
    const int error = errno;
    // These say that the file system or the kernel lacks the flag, not that
    // the rename itself is wrong.
    if (error == EINVAL || error == ENOSYS || error == EOPNOTSUPP) {
        flag_refused_ = true;
        return rename_in_two_steps(from, to);
    }
    if (error != EEXIST) {
        return RenameOutcome::refused(error);
    }
    lock_.take();
    return finish_cut_short(from, to, identity());
}

// Leftovers arise on the two-step way, or where a rename cut short was being
// finished, and show themselves as a missing source or an existing target.
// So the directory is searched for them once per run, after the first rename
// that took the two-step way or met one of these; a rename refused so is then
// tried again, now that they have their names back.
RenameOutcome Renamer::rename(const char* from, const char* to)
{
    RenameOutcome outcome = try_rename(from, to);
    const bool may_meet_leftovers =
        outcome.result == RenameOutcome::Result::refused && (outcome.error == ENOENT || outcome.error == EEXIST);
    if (!leftovers_searched_ && (flag_refused_ || may_meet_leftovers)) {
        leftovers_searched_ = true;
        const bool locked = lock_.take();
        LeftoverSearch search = finish_leftovers(locked, identity());
        if (may_meet_leftovers) {
            outcome = try_rename(from, to);
        }
        outcome.leftovers = std::move(search);
    }
    return outcome;
}
