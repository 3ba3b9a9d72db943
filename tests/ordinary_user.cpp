/*
 * Prepares a run of the program as the user nobody: looks the user up, copies the program and any
 * preload library into a scratch directory and opens that directory to others. The constructor
 * does all of this or records a reason and stops, so unavailable() has to be asked before
 * options() is used.
 */
#include "ordinary_user.h"

#include <filesystem>

#include <pwd.h>
#include <unistd.h>

OrdinaryUser::OrdinaryUser(const ProgramUnderTest& program) : program_(program)
{
    if (::geteuid() != 0) {
        unavailable_ = "not root: the program cannot run as another user";
        return;
    }
    // cppcheck-suppress getpwnamCalled ; the suite runs on one thread
    const passwd* const nobody = ::getpwnam("nobody");
    if (nobody == nullptr) {
        unavailable_ = "there is no user nobody to run the program as";
        return;
    }
    user_ = {nobody->pw_uid, nobody->pw_gid};
    // The copy keeps its file name, including any ending.
    const std::filesystem::path copy = copy_.path() / std::filesystem::path(program.path).filename();
    std::filesystem::copy_file(program.path, copy);
    program_.path = copy.string();
    if (!program.preload.empty()) {
        const std::filesystem::path preload = copy_.path() / std::filesystem::path(program.preload).filename();
        std::filesystem::copy_file(program.preload, preload);
        program_.preload = preload.string();
    }
    using std::filesystem::perms;
    // Others may list and enter the directory, but only the owner may write in it.
    std::filesystem::permissions(copy_.path(), perms::owner_all | perms::group_read | perms::group_exec |
                                                   perms::others_read | perms::others_exec);
}

RunningProgram::Options OrdinaryUser::options() const
{
    RunningProgram::Options options;
    options.run_as = user_;
    return options;
}
