/*
 * Builds the environment through which a test steers the preload library. A test starts from
 * stopped_after or failing, which set LD_PRELOAD, and may pass the result through and_failing or
 * failing_once to add a failure; those two only extend what they are given.
 */
#include "preload.h"

#include <stdexcept>

namespace {

RunningProgram::Options preloaded(const ProgramUnderTest& program, const std::string& request)
{
    if (program.preload.empty()) {
        throw std::logic_error("no preload library was named for " + program.path);
    }
    RunningProgram::Options options;
    // AddressSanitizer would refuse to come second to the library.
    options.extra_environment = {"LD_PRELOAD=" + program.preload, "ASAN_OPTIONS=verify_asan_link_order=0", request};
    return options;
}

std::string failure(const std::string& function, int error)
{
    return "REN_TEST_FAIL=" + function + " " + std::to_string(error);
}

}  // namespace

RunningProgram::Options stopped_after(const ProgramUnderTest& program, const std::string& function,
                                      const std::string& name)
{
    return preloaded(program, "REN_TEST_STOP_AFTER=" + function + " " + name);
}

RunningProgram::Options failing(const ProgramUnderTest& program, const std::string& function, int error)
{
    return preloaded(program, failure(function, error));
}

RunningProgram::Options and_failing(RunningProgram::Options options, const std::string& function, int error)
{
    const std::string variable = "REN_TEST_FAIL=";
    for (std::string& setting : options.extra_environment) {
        // Position 0 means the setting begins with the variable.
        if (setting.rfind(variable, 0) == 0) {
            // Joined to the same variable, as getenv finds just one: "REN_TEST_FAIL=link 1" and
            // statx with 38 give "REN_TEST_FAIL=link 1,statx 38".
            setting += "," + failure(function, error).substr(variable.size());
            return options;
        }
    }
    options.extra_environment.push_back(failure(function, error));
    return options;
}

RunningProgram::Options failing_once(RunningProgram::Options options, const std::string& function,
                                     const std::string& name, int error)
{
    // The library splits off the error at the last blank, so the name may hold blanks itself.
    options.extra_environment.push_back("REN_TEST_FAIL_ONCE=" + function + " " + name + " " +
                                        std::to_string(error));
    return options;
}
