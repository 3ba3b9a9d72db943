// The stand-in command interpreter and its rename, called in process, for
// what the program itself never asks of them.
#include <gtest/gtest.h>

#include <cerrno>
#include <climits>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <map>
#include <string>

#include "case_name.h"
#include "renamer.h"
#include "scratch_directory.h"

namespace {

using Listing = std::map<std::string, std::string>;

// Gives each test its own scratch directory with a file to rename, a file, a directory and a
// dangling link to collide with. It is also the working directory, since the commands and renames
// name their files relatively.
class InScratchDirectory : public ::testing::Test {
protected:
    void SetUp() override
    {
        // Kept so that TearDown can leave the scratch directory before scratch_ is destroyed.
        previous_ = std::filesystem::current_path();
        std::filesystem::current_path(scratch_.path());
        scratch_.write_file("a", "content of a\n");
        scratch_.write_file("taken", "content of taken\n");
        std::filesystem::create_directory(scratch_.path() / "sub");
        // Nothing is called nowhere, so a check that follows links would take the name dangling
        // for a free one.
        std::filesystem::create_symlink("nowhere", scratch_.path() / "dangling");
    }

    void TearDown() override { std::filesystem::current_path(previous_); }

    // What SetUp made, in the form that listing() reports: a file's contents, a marker for a
    // directory, an arrow and the target for a link.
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

// The messages are compared whole with what reaches standard error, so each carries its newline
// and any name put in front.
const char* const syntax_error = "The syntax of the command is incorrect.\n";
const char* const not_in_this_directory =
    "a: Only files in the current directory can be renamed: a name may not hold a path separator.\n";
const char* const duplicate = "a: A duplicate file name exists, or the file cannot be found.\n";
// One byte more than the 255 that Linux allows in a name. The string lives at namespace scope
// because CommandCase holds only pointers, and the one from c_str() must outlive the tests.
const std::string overlong_rename = "ren a " + std::string(256, 'x');

struct CommandCase {
    // cppcheck-suppress unusedStructMember ; it names each case, in a GoogleTest macro
    const char* name;
    const char* command;
    const char* message;  // empty when the command renames a to b
};

// GoogleTest finds this overload by the argument's type and shows the command in its reports in
// place of the struct's raw bytes.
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

    EXPECT_EQ(messages, command_case.message);
    // An empty message stands for success, so one field picks both the expected status and the
    // expected listing.
    if (*command_case.message == '\0') {
        EXPECT_EQ(status, 0);
        EXPECT_EQ(scratch_.listing(), fixture_with_a_renamed_to("b"));
    } else {
        EXPECT_NE(status, 0);
        // The whole directory is compared, not just a: for "ren a b; rm taken" this also shows
        // that taken has survived.
        EXPECT_EQ(scratch_.listing(), fixture());
    }
}

// The words rename, run and rem each share a beginning with ren, so a comparison that stops early
// or skips a letter fails one of them. In the shell_syntax case the blanks make five words, which
// is a syntax error like any other wrong count.
INSTANTIATE_TEST_SUITE_P(
    Interpreter, Commands,
    ::testing::Values(CommandCase{"plain", "ren a b", ""},
                      CommandCase{"upper_case", "REN a b", ""},
                      CommandCase{"mixed_case", "rEn a b", ""},
                      CommandCase{"blanks_and_tabs", "  ren \t a   b\t ", ""},
                      CommandCase{"empty", "", syntax_error},
                      CommandCase{"blanks_only", " \t ", syntax_error},
                      CommandCase{"one_name", "ren a", syntax_error},
                      CommandCase{"three_names", "ren a b c", syntax_error},
                      CommandCase{"other_command", "del a", "'del' is not recognized as a command here: only ren is.\n"},
                      CommandCase{"longer_word", "rename a b",
                                  "'rename' is not recognized as a command here: only ren is.\n"},
                      CommandCase{"other_middle_letter", "run a b",
                                  "'run' is not recognized as a command here: only ren is.\n"},
                      CommandCase{"other_last_letter", "rem a b",
                                  "'rem' is not recognized as a command here: only ren is.\n"},
                      CommandCase{"shell_syntax", "ren a b; rm taken", syntax_error},
                      CommandCase{"target_in_subdirectory", "ren a sub/b", not_in_this_directory},
                      CommandCase{"target_in_parent", "ren a ../b", not_in_this_directory},
                      CommandCase{"target_with_backslash", "ren a ..\\b", not_in_this_directory},
                      CommandCase{"source_with_separator", "ren ./a b",
                                  "./a: Only files in the current directory can be renamed: a name may not hold a "
                                  "path separator.\n"},
                      CommandCase{"name_longer_than_any_file_system_allows", overlong_rename.c_str(),
                                  "a: File name too long\n"},
                      CommandCase{"missing_source", "ren missing b",
                                  "missing: The system cannot find the file specified.\n"},
                      CommandCase{"existing_file_target", "ren a taken", duplicate},
                      CommandCase{"existing_directory_target", "ren a sub", duplicate},
                      CommandCase{"dangling_link_target", "ren a dangling", duplicate}),
    case_name<CommandCase>);

TEST(Interpreter, NullCommandSaysAnInterpreterIsThere)
{
    // In standard C, a null command asks whether a command processor exists, and any nonzero
    // answer means yes.
    EXPECT_NE(std::system(nullptr), 0);
}

// Both ways of renaming, the second as on a file system that refuses
// RENAME_NOREPLACE, must keep the same promises.
class Renames : public InScratchDirectory, public ::testing::WithParamInterface<Renamer::Start> {
protected:
    // Hides the C library's rename inside these tests, so that an unqualified call goes through
    // renamer_.
    RenameOutcome rename(const char* from, const char* to) { return renamer_.rename(from, to); }

    // GoogleTest sets the parameter before it constructs the fixture, so the initializer can read
    // it. Each test starts with a new Renamer, which then serves all the renames of that test.
    Renamer renamer_{GetParam()};
};

void expect_renamed(const RenameOutcome& outcome)
{
    EXPECT_EQ(outcome.result, RenameOutcome::Result::renamed) << std::strerror(outcome.error);
    // A rename can report success and still list something kept, so the result alone does not
    // suffice.
    EXPECT_TRUE(outcome.leftovers.kept.empty());
}

// Checks only the outcome; its callers compare the listing afterwards to show that nothing moved
// or was left behind.
void expect_refused(const RenameOutcome& outcome, int error)
{
    EXPECT_EQ(outcome.result, RenameOutcome::Result::refused);
    EXPECT_EQ(outcome.error, error) << std::strerror(outcome.error);
}

// A file's data, a symbolic link itself, a directory.
TEST_P(Renames, MoveWhatTheNameHolds)
{
    for (const char* source : {"a", "dangling", "sub"}) {
        // Built from the present listing: for a, the entry "content of a" goes over to moved and
        // the entry a disappears, while the others stay.
        Listing expected = scratch_.listing();
        expected["moved"] = expected[source];
        expected.erase(source);

        expect_renamed(rename(source, "moved"));
        EXPECT_EQ(scratch_.listing(), expected) << source;
        // Puts the entry back, so that moved is free and the fixture whole again for the next
        // source.
        std::filesystem::rename(scratch_.path() / "moved", scratch_.path() / source);
    }
}

TEST_P(Renames, NeverReplaceWhatExists)
{
    // A plain rename would let a directory replace an empty one, just as a file replaces a file,
    // so sub to empty is a pair that needs the check for an existing target.
    std::filesystem::create_directory(scratch_.path() / "empty");
    Listing expected = fixture();
    expected["empty"] = "<directory>";
    for (const char* source : {"a", "sub"}) {
        for (const char* target : {"taken", "sub", "dangling", "empty"}) {
            // Compares the text, not the pointers, and leaves out sub to sub; seven pairs remain.
            if (std::string(source) != target) {
                expect_refused(rename(source, target), EEXIST);
                // Checked after each pair, since the loop restores nothing and a later pair relies
                // on the untouched fixture.
                EXPECT_EQ(scratch_.listing(), expected) << source << " to " << target;
            }
        }
    }
}

// As a kill between the two steps leaves it.
TEST_P(Renames, FinishARenameCutShort)
{
    std::filesystem::create_hard_link(scratch_.path() / "a", scratch_.path() / "b");

    // The target exists, yet this is no collision: both names lead to the same file, so dropping a
    // completes the rename without losing data.
    expect_renamed(rename("a", "b"));
    EXPECT_EQ(scratch_.listing(), fixture_with_a_renamed_to("b"));
}

// A source with a second name elsewhere, and a target that only looks like
// a second name of it: neither may cost the source its name.
TEST_P(Renames, TakeNothingElseForASecondName)
{
    // Raises the link count of a to two, so a count above one cannot serve as proof that the
    // target is the second name.
    std::filesystem::create_hard_link(scratch_.path() / "a", scratch_.path() / "elsewhere");
    // Followed, this link leads to the very inode of a; only a look at the link itself tells them
    // apart. Removing a would then leave link_to_a dangling.
    std::filesystem::create_symlink("a", scratch_.path() / "link_to_a");
    Listing expected = fixture();
    expected["elsewhere"] = "content of a\n";
    expected["link_to_a"] = "-> a";

    for (const char* target : {"a", "taken", "link_to_a"}) {
        // With a as its own target, source and target match in every respect, and removing the old
        // name would remove the new one as well.
        expect_refused(rename("a", target), EEXIST);
        EXPECT_EQ(scratch_.listing(), expected) << target;
    }
}

// On the two-step way the old name is set aside under a name some 70 bytes
// longer: a name without room for that is refused there, and kept.
TEST_P(Renames, KeepANameWithoutRoomToBeSetAside)
{
    // With a NAME_MAX of 255 this makes 195 bytes: valid as it stands, but about 265 once some 70
    // are added, which is too long.
    const std::string name(NAME_MAX - 60, 'n');
    scratch_.write_file(name, "long\n");
    Listing expected = scratch_.listing();

    const RenameOutcome outcome = rename(name.c_str(), "b");

    // The atomic way needs no intermediate name, so the same length is no obstacle there.
    if (GetParam() == Renamer::Start::atomic) {
        expect_renamed(outcome);
        return;
    }
    expect_refused(outcome, ENAMETOOLONG);
    EXPECT_EQ(scratch_.listing(), expected);
}

TEST_P(Renames, ReportAMissingSource)
{
    expect_refused(rename("missing", "b"), ENOENT);
    // Also shows that the failed attempt has not created b.
    EXPECT_EQ(scratch_.listing(), fixture());
}

INSTANTIATE_TEST_SUITE_P(BothWays, Renames, ::testing::Values(Renamer::Start::atomic, Renamer::Start::two_steps),
                         [](const auto& case_info) {
                             // Becomes the end of the test's name, as in
                             // BothWays/Renames.ReportAMissingSource/two_steps, where GoogleTest
                             // accepts only letters, digits and underscores.
                             return std::string(case_info.param == Renamer::Start::atomic ? "renameat2" : "two_steps");
                         });

}  // namespace
