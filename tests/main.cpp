// Runs the black-box suite against the program named on the command line:
//   ren_tests --program PATH [--launcher COMMAND]... [gtest options]
#include <gtest/gtest.h>

#include <csignal>
#include <cstring>
#include <iostream>
#include <string>
#include <vector>

#include "program_under_test.h"

int main(int argc, char** argv)
{
    ::testing::InitGoogleTest(&argc, argv);
    std::string path;
    std::vector<std::string> launcher;
    for (int index = 1; index < argc; ++index) {
        const bool has_value = index + 1 < argc;
        if (std::strcmp(argv[index], "--program") == 0 && has_value) {
            path = argv[++index];
        } else if (std::strcmp(argv[index], "--launcher") == 0 && has_value) {
            launcher.emplace_back(argv[++index]);
        } else {
            std::cerr << "unknown argument: " << argv[index] << "\n";
            return 2;
        }
    }
    if (!path.empty()) {
        program_under_test() = ProgramUnderTest::from_command_line(path, launcher);
    } else if (!::testing::GTEST_FLAG(list_tests)) {
        std::cerr << "usage: " << argv[0] << " --program PATH [--launcher COMMAND]... [gtest options]\n";
        return 2;
    }
    // A program that stops reading must not end the suite as it is fed.
    std::signal(SIGPIPE, SIG_IGN);
    return RUN_ALL_TESTS();
}
