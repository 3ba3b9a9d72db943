// The stand-in command interpreter and its rename, called in process, for
// what the program itself never asks of them.
#include <gtest/gtest.h>

#include <cerrno>
#include <cstdlib>
#include <filesystem>
#include <map>
#include <string>

#include "rename_noreplace.h"
#include "scratch_directory.h"

namespace {

using Listing = std::map<std::string, std::string>;

class InScratchDirectory : public ::testing::Test {
protected:
    void SetUp() override
    {
        previous_ = std::filesystem::current_path();
        std::filesystem::current_path(scratch_.path());
        scratch_.write_file("a", "content of a\n");
        scratch_.write_file("taken", "content of taken\n");
        std::filesystem::create_directory(scratch_.path() / "sub");
        std::filesystem::create_symlink("nowhere", scratch_.path() / "dangling");
    }

    void TearDown() override { std::filesystem::current_path(previous_); }

    static Listing fixture()
    {
        return {{"a", "content of a\n"},
                {"taken", "content of taken\n"},
                {"sub", "<directory>"},
                {"dangling", "-> nowhere"}};
    }

    static Listing fixture_with_a_renamed_to(const std::string& name)
    {
        Listing listing = fixture();
        listing.erase("a");
        listing[name] = "content of a\n";
        return listing;
    }

    ScratchDirectory scratch_;
    std::filesystem::path previous_;
};

struct CommandCase {
    // cppcheck-suppress unusedStructMember ; it names each case, in a GoogleTest macro
    const char* name;
    const char* command;
    bool renames_a_to_b;
};

void PrintTo(const CommandCase& command_case, std::ostream* out)
{
    *out << command_case.command;
}

class Commands : public InScratchDirectory, public ::testing::WithParamInterface<CommandCase> {};

TEST_P(Commands, RenameOnlyWhenWellFormed)
{
    const CommandCase& command_case = GetParam();
    ::testing::internal::CaptureStderr();
    const int status = std::system(command_case.command);
    const std::string messages = ::testing::internal::GetCapturedStderr();

    if (command_case.renames_a_to_b) {
        EXPECT_EQ(status, 0);
        EXPECT_EQ(messages, "");
        EXPECT_EQ(scratch_.listing(), fixture_with_a_renamed_to("b"));
    } else {
        EXPECT_NE(status, 0);
        EXPECT_EQ(messages.find('\n'), messages.size() - 1) << "not one line: " << messages;
        EXPECT_EQ(scratch_.listing(), fixture());
    }
}

INSTANTIATE_TEST_SUITE_P(
    Interpreter, Commands,
    ::testing::Values(CommandCase{"plain", "ren a b", true},
                      CommandCase{"upper_case", "REN a b", true},
                      CommandCase{"mixed_case", "rEn a b", true},
                      CommandCase{"blanks_and_tabs", "  ren \t a   b\t ", true},
                      CommandCase{"empty", "", false},
                      CommandCase{"blanks_only", " \t ", false},
                      CommandCase{"one_name", "ren a", false},
                      CommandCase{"three_names", "ren a b c", false},
                      CommandCase{"other_command", "del a", false},
                      CommandCase{"longer_word", "rename a b", false},
                      CommandCase{"shell_syntax", "ren a b; rm taken", false},
                      CommandCase{"target_in_subdirectory", "ren a sub/b", false},
                      CommandCase{"target_in_parent", "ren a ../b", false},
                      CommandCase{"target_with_backslash", "ren a ..\\b", false},
                      CommandCase{"source_with_separator", "ren ./a b", false},
                      CommandCase{"missing_source", "ren missing b", false},
                      CommandCase{"existing_file_target", "ren a taken", false},
                      CommandCase{"existing_directory_target", "ren a sub", false},
                      CommandCase{"dangling_link_target", "ren a dangling", false}),
    [](const auto& case_info) { return std::string(case_info.param.name); });

TEST(Interpreter, NullCommandSaysAnInterpreterIsThere)
{
    EXPECT_NE(std::system(nullptr), 0);
}

// Both ways of renaming, the second as on a file system that refuses
// RENAME_NOREPLACE, must keep the same promises.
using RenameFunction = int (*)(const char*, const char*);

class Renames : public InScratchDirectory, public ::testing::WithParamInterface<RenameFunction> {};

TEST_P(Renames, MoveTheDataToTheNewName)
{
    EXPECT_EQ(GetParam()("a", "b"), 0);
    EXPECT_EQ(scratch_.listing(), fixture_with_a_renamed_to("b"));
}

TEST_P(Renames, MoveASymbolicLinkItself)
{
    EXPECT_EQ(GetParam()("dangling", "moved"), 0);
    Listing expected = fixture();
    expected.erase("dangling");
    expected["moved"] = "-> nowhere";
    EXPECT_EQ(scratch_.listing(), expected);
}

TEST_P(Renames, NeverReplaceWhatExists)
{
    for (const char* target : {"taken", "sub", "dangling"}) {
        EXPECT_EQ(GetParam()("a", target), EEXIST) << target;
        EXPECT_EQ(scratch_.listing(), fixture()) << target;
    }
}

TEST_P(Renames, ReportAMissingSource)
{
    EXPECT_EQ(GetParam()("missing", "b"), ENOENT);
    EXPECT_EQ(scratch_.listing(), fixture());
}

INSTANTIATE_TEST_SUITE_P(BothWays, Renames, ::testing::Values(&rename_noreplace, &link_then_unlink),
                         [](const auto& case_info) {
                             return std::string(case_info.index == 0 ? "renameat2" : "link_then_unlink");
                         });

TEST_F(InScratchDirectory, LinkThenUnlinkRefusesWhatItCannotLink)
{
    // A directory cannot be hard-linked: refused rather than renamed unsafely.
    EXPECT_EQ(link_then_unlink("sub", "b"), EOPNOTSUPP);
    EXPECT_EQ(scratch_.listing(), fixture());
}

}  // namespace
