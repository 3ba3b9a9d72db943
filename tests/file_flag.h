// chattr's flags, for cases about files that no one may change.
#ifndef REN_TESTS_FILE_FLAG_H
#define REN_TESTS_FILE_FLAG_H

#include <filesystem>
#include <string>

// One of chattr's flags (FS_IMMUTABLE_FL, FS_APPEND_FL) set on a file or a
// folder for as long as the guard lives, since the scratch directory can be
// removed only once the flag is gone.
class FileFlag {
public:
    FileFlag(std::filesystem::path path, int flag);
    ~FileFlag();
    FileFlag(const FileFlag&) = delete;
    FileFlag& operator=(const FileFlag&) = delete;

    // Why the flag could not be set, or empty where it is.
    const std::string& failure() const { return failure_; }

private:
    // Empty where it could be set or cleared, else why not.
    std::string set(bool on) const;

    std::filesystem::path path_;
    int flag_;
    std::string failure_;
};

#endif
