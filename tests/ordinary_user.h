#ifndef REN_TESTS_ORDINARY_USER_H
#define REN_TESTS_ORDINARY_USER_H

#include <string>

#include "process.h"
#include "scratch_directory.h"

// The user nobody, as whom a suite running as root runs the program where a
// case needs an ordinary user, and a copy of the program, and of the preload
// library, that this user can reach wherever the build lies.
class OrdinaryUser {
public:
    explicit OrdinaryUser(const ProgramUnderTest& program);

    // Why the program cannot be run so, or empty where it can.
    const std::string& unavailable() const { return unavailable_; }
    const RunningProgram::User& user() const { return user_; }
    const ProgramUnderTest& program() const { return program_; }
    RunningProgram::Options options() const;

private:
    ScratchDirectory copy_;
    RunningProgram::User user_{};
    ProgramUnderTest program_;
    std::string unavailable_;
};

#endif
