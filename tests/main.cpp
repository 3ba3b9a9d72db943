// Runs the black-box suite against the program named on the command line:
//   ren_tests --program PATH [--launcher COMMAND]... [gtest options]
#include <gtest/gtest.h>

#include <csignal>
#include <cstring>
#include <iostream>

#include "process.h"

int main(int argc, char** argv)
{
    ::testing::InitGoogleTest(&argc, argv);
    ProgramUnderTest& program = program_under_test();
    for (int index = 1; index < argc; ++index) {
        const bool has_value = index + 1 < argc;
        if (std::strcmp(argv[index], "--program") == 0 && has_value) {
            program.path = argv[++index];
        } else if (std::strcmp(argv[index], "--launcher") == 0 && has_value) {
            program.launcher.emplace_back(argv[++index]);
        } else {
            std::cerr << "unknown argument: " << argv[index] << "\n";
            return 2;
        }
    }
    if (program.path.empty() && !::testing::GTEST_FLAG(list_tests)) {
        std::cerr << "usage: " << argv[0] << " --program PATH [--launcher COMMAND]... [gtest options]\n";
        return 2;
    }
    // A program that stops reading must not end the suite as it is fed.
    std::signal(SIGPIPE, SIG_IGN);
    return RUN_ALL_TESTS();
}
