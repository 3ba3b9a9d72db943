// Runs a black-box suite against the program named on the command line:
//   TESTS --program PATH [--launcher COMMAND]... [--preload LIBRARY]
//         [--mounts STATE --file-system NAME] [gtest options]
// The program is the Windows build where its name ends in .exe. LIBRARY is
// the suite's preload library built for it, which the cases that hold the
// program at a chosen moment need. With --mounts, the scratch directories
// lie on the file system NAME, one of those that tests/file_systems.sh has
// mounted, in the state directory STATE.
#include <gtest/gtest.h>

#include <csignal>
#include <cstring>
#include <exception>
#include <iostream>
#include <string>
#include <vector>

#include "file_system_under_test.h"
#include "program_under_test.h"

int main(int argc, char** argv)
{
    ::testing::InitGoogleTest(&argc, argv);
    std::string path;
    std::vector<std::string> launcher;
    std::string preload;
    std::string mounts;
    std::string file_system;
    for (int index = 1; index < argc; ++index) {
        const bool has_value = index + 1 < argc;
        if (std::strcmp(argv[index], "--program") == 0 && has_value) {
            path = argv[++index];
        } else if (std::strcmp(argv[index], "--launcher") == 0 && has_value) {
            launcher.emplace_back(argv[++index]);
        } else if (std::strcmp(argv[index], "--preload") == 0 && has_value) {
            preload = argv[++index];
        } else if (std::strcmp(argv[index], "--mounts") == 0 && has_value) {
            mounts = argv[++index];
        } else if (std::strcmp(argv[index], "--file-system") == 0 && has_value) {
            file_system = argv[++index];
        } else {
            std::cerr << "unknown argument: " << argv[index] << "\n";
            return 2;
        }
    }
    if (::testing::GTEST_FLAG(list_tests)) {
        return RUN_ALL_TESTS();
    }
    if (path.empty() || mounts.empty() != file_system.empty()) {
        std::cerr << "usage: " << argv[0]
                  << " --program PATH [--launcher COMMAND]... [--preload LIBRARY]"
                     " [--mounts STATE --file-system NAME] [gtest options]\n";
        return 2;
    }
    program_under_test() = ProgramUnderTest::from_command_line(path, launcher, preload);
    if (!mounts.empty()) {
        try {
            use_mounted_file_system(mounts, file_system);
        } catch (const std::exception& error) {
            std::cerr << error.what() << "\n";
            return 1;
        }
    }
    // A program that stops reading must not end the suite as it is fed.
    std::signal(SIGPIPE, SIG_IGN);
    return RUN_ALL_TESTS();
}
