// The program as a user meets it: a real process in a scratch directory,
// bytes on standard input, bytes and files compared afterwards.
#include <gtest/gtest.h>

#include <array>
#include <cerrno>
#include <chrono>
#include <cstring>
#include <fstream>
#include <csignal>
#include <map>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include <fcntl.h>
#include <linux/fs.h>
#include <sys/stat.h>
#include <unistd.h>

#include "aside_names.h"
#include "case_name.h"
#include "file_flag.h"
#include "file_system_under_test.h"
#include "ordinary_user.h"
#include "preload.h"
#include "process.h"
#include "program_under_test.h"
#include "scratch_directory.h"
#include "series.h"

namespace {

using namespace std::chrono_literals;

// Cases whose outcome rests on the stand-in interpreter's own messages or on
// a file system that tells letter cases apart; the Windows leg skips them.
#define NATIVE_ONLY(reason)                                        \
    if (program_under_test().is_windows_build()) {                 \
        GTEST_SKIP() << "native only: " << (reason);               \
    }

// Cases that rest on what not every file system can do.
#define SKIP_UNLESS(can, reason)                                                      \
    if (!file_system_under_test().can) {                                             \
        GTEST_SKIP() << "not on " << file_system_under_test().name << ": " << (reason); \
    }

// The series once files 1 to `renamed` are renamed, where the file system
// allows it; where it refuses every rename, the series as it was.
Listing after_renaming(int files, int renamed, const std::string& extension = "in")
{
    return series(files, file_system_under_test().renames ? renamed : 0, extension);
}

class RenTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        if (!file_system_under_test().unavailable.empty()) {
            GTEST_SKIP() << file_system_under_test().unavailable;
        }
    }

    void make_series(int files) const { write_series(scratch_, files); }

    Outcome run(const std::string& input, const RunningProgram::Options& options = {}) const
    {
        return run_program(program_under_test(), scratch_.path(), input, options);
    }

    Listing listing() const { return scratch_.listing(); }

    // Runs the program as a user whom the directory's permissions bind: as
    // it is, or, where the suite runs as root, who may do anything, as
    // nobody. Returns why the case cannot run so, or nothing.
    std::string run_as_ordinary_user(const std::string& input, Outcome& outcome) const
    {
        const OrdinaryUser ordinary(program_under_test());
        if (::geteuid() != 0) {
            outcome = run(input);
        } else if (!ordinary.unavailable().empty()) {
            return ordinary.unavailable();
        } else {
            outcome = run_program(ordinary.program(), scratch_.path(), input, ordinary.options());
        }
        return {};
    }

    static void expect_clean_exit(const Outcome& outcome)
    {
        EXPECT_EQ(outcome.signal, 0) << "stderr: " << outcome.err;
        EXPECT_EQ(outcome.exit_status, 0) << "stderr: " << outcome.err;
    }

    ScratchDirectory scratch_;
};

struct AnswerCase {
    const char* name;
    std::string input;
    int files;            // in the fixture, .1.txt up to this
    int renamed;          // how many of them, from 1 up, are renamed
    const char* extension;
};

void PrintTo(const AnswerCase& answer_case, std::ostream* out)
{
    *out << answer_case.name;
}

class Answers : public RenTest, public ::testing::WithParamInterface<AnswerCase> {};

TEST_P(Answers, RenameTheSeriesTheyAskFor)
{
    const AnswerCase& answer_case = GetParam();
    make_series(answer_case.files);

    const Outcome outcome = run(answer_case.input);

    expect_clean_exit(outcome);
    EXPECT_EQ(outcome.out, prompts);
    EXPECT_EQ(listing(), after_renaming(answer_case.files, answer_case.renamed, answer_case.extension))
        << "stderr: " << outcome.err;
}

INSTANTIATE_TEST_SUITE_P(
    KindAndCount, Answers,
    ::testing::Values(AnswerCase{"kind_1_is_input", "1\n3\n", 3, 3, "in"},
                      AnswerCase{"kind_2_is_output", "2\n3\n", 3, 3, "out"},
                      AnswerCase{"kind_0_is_output", "0\n3\n", 3, 3, "out"},
                      AnswerCase{"kind_7_is_output", "7\n3\n", 3, 3, "out"},
                      AnswerCase{"kind_minus_1_is_output", "-1\n3\n", 3, 3, "out"},
                      AnswerCase{"count_0_renames_nothing", "1\n0\n", 3, 0, "in"},
                      AnswerCase{"negative_count_renames_nothing", "1\n-4\n", 3, 0, "in"},
                      AnswerCase{"count_10_uses_unpadded_numbers", "2\n10\n", 10, 10, "out"},
                      AnswerCase{"count_below_the_files_leaves_the_rest", "1\n2\n", 3, 2, "in"}),
    case_name<AnswerCase>);

// How the two integers are read from what is typed.
INSTANTIATE_TEST_SUITE_P(
    Reading, Answers,
    ::testing::Values(
        AnswerCase{"both_answers_on_one_line", "1 3\n", 5, 3, "in"},
        AnswerCase{"letters_after_the_kind_end_both_reads", "12abc\n3\n", 5, 0, "out"},
        AnswerCase{"a_decimal_point_ends_the_count", "1\n3.5\n", 5, 3, "in"},
        AnswerCase{"empty_lines_are_skipped", "\n\n1\n\n\n3\n", 5, 3, "in"},
        AnswerCase{"all_white_space_is_skipped", " \t\v\f\r\n1 \t\v\f\r\n3\n", 5, 3, "in"},
        AnswerCase{"leading_zeros_are_decimal", "1\n010\n", 12, 10, "in"},
        AnswerCase{"no_hexadecimal_prefix", "1\n0x1A\n", 5, 0, "in"},
        AnswerCase{"hexadecimal_kind_fails_the_count", "0x1\n3\n", 5, 0, "out"},
        AnswerCase{"no_digit_grouping", "1\n1,000\n", 5, 1, "in"},
        AnswerCase{"plus_signs", "+1\n+3\n", 5, 3, "in"},
        AnswerCase{"minus_count", "1\n-3\n", 5, 0, "in"},
        AnswerCase{"two_signs", "1\n+-3\n", 5, 0, "in"},
        AnswerCase{"blank_after_sign", "1\n+ 3\n", 5, 0, "in"},
        AnswerCase{"sign_alone_fails_the_kind", "-\n3\n", 5, 0, "out"},
        AnswerCase{"smallest_int_kind", "-2147483648\n3\n", 5, 3, "out"},
        AnswerCase{"largest_int_kind", "2147483647\n3\n", 5, 3, "out"},
        AnswerCase{"overlong_kind_fails_the_count", "99999999999999999999\n3\n", 5, 0, "out"},
        AnswerCase{"overlong_negative_kind_fails_the_count", "-99999999999\n3\n", 5, 0, "out"},
        AnswerCase{"overlong_negative_count_is_the_smallest_int", "1\n-99999999999999999999\n", 5, 0, "in"},
        AnswerCase{"smallest_int_count", "1\n-2147483648\n", 5, 0, "in"},
        AnswerCase{"full_width_digit_fails", "1\n\xA3\xB3\n", 5, 0, "in"},
        AnswerCase{"high_byte_is_not_white_space", "\xA0" "1\n3\n", 5, 0, "out"},
        AnswerCase{"empty_input", "", 5, 0, "out"},
        AnswerCase{"input_ends_after_the_kind", "1", 5, 0, "in"},
        AnswerCase{"input_ends_right_after_the_count", "1\n3", 5, 3, "in"},
        AnswerCase{"crlf_line_ends", "1\r\n3\r\n", 5, 3, "in"},
        AnswerCase{"only_white_space", "\n \r\n\t\n", 5, 0, "out"}),
    case_name<AnswerCase>);

TEST_F(RenTest, OverlongCountIsTheLargestInt)
{
    // The series then runs on for some two thousand million numbers: stop
    // it once the fixture is renamed and the program is still going.
    make_series(3);
    RunningProgram program(program_under_test(), scratch_.path(), {});
    program.write_input("1\n99999999999999999999\n");
    program.close_input();

    const auto deadline = std::chrono::steady_clock::now() + 60s;
    while (listing() != after_renaming(3, 3) && std::chrono::steady_clock::now() < deadline) {
        program.exits_within(50ms);
    }
    EXPECT_EQ(listing(), after_renaming(3, 3));
    EXPECT_FALSE(program.exits_within(1s)) << "the series ended early";
}

TEST_F(RenTest, FirstPromptShowsBeforeAnyAnswerAndSecondWhileCountIsAwaited)
{
    make_series(3);
    RunningProgram program(program_under_test(), scratch_.path(), {});

    EXPECT_EQ(program.read_output_until(20, 60s), prompts.substr(0, 20));
    program.write_input("1\n");
    EXPECT_EQ(program.read_output_until(prompts.size(), 60s), prompts);
    EXPECT_EQ(listing(), series(3)) << "renamed before the count was given";
    program.write_input("3\n");
    ASSERT_TRUE(program.exits_within(60s));

    const Outcome outcome = program.finish(60s);
    expect_clean_exit(outcome);
    EXPECT_EQ(outcome.out, prompts);
    EXPECT_EQ(listing(), after_renaming(3, 3)) << "stderr: " << outcome.err;
}

// The input stays open: the program must end without waiting for more.
struct OpenInputCase {
    const char* name;
    std::string input;
    int files;
    int renamed;
};

void PrintTo(const OpenInputCase& open_case, std::ostream* out)
{
    *out << open_case.name;
}

class OpenInput : public RenTest, public ::testing::WithParamInterface<OpenInputCase> {};

TEST_P(OpenInput, NoWaitForASecondAnswer)
{
    const OpenInputCase& open_case = GetParam();
    make_series(open_case.files);
    RunningProgram program(program_under_test(), scratch_.path(), {});
    program.write_input(open_case.input);

    ASSERT_TRUE(program.exits_within(60s)) << "waited for a second answer";
    const Outcome outcome = program.finish(60s);
    expect_clean_exit(outcome);
    EXPECT_EQ(outcome.out, prompts);
    EXPECT_EQ(listing(), after_renaming(open_case.files, open_case.renamed));
}

INSTANTIATE_TEST_SUITE_P(Dialogue, OpenInput,
                         ::testing::Values(OpenInputCase{"after_a_failed_kind", "x\n", 3, 0},
                                           OpenInputCase{"after_one_line_answering_both", "1 5\n", 5, 5}),
                         case_name<OpenInputCase>);

// Standard streams that are not there, or whose reader has gone.
struct StreamCase {
    const char* name;
    StdinMode stdin_mode;
    StdoutMode stdout_mode;
    int renamed;  // of 3 files, answers "1" and "3"
};

void PrintTo(const StreamCase& stream_case, std::ostream* out)
{
    *out << stream_case.name;
}

class Streams : public RenTest, public ::testing::WithParamInterface<StreamCase> {};

TEST_P(Streams, StillEndCleanlyWithTheRenamesDone)
{
    const StreamCase& stream_case = GetParam();
    make_series(3);
    RunningProgram::Options options;
    options.stdin_mode = stream_case.stdin_mode;
    options.stdout_mode = stream_case.stdout_mode;

    const Outcome outcome = run("1\n3\n", options);

    expect_clean_exit(outcome);
    if (stream_case.stdout_mode == StdoutMode::pipe) {
        EXPECT_EQ(outcome.out, prompts);
    }
    EXPECT_EQ(listing(), after_renaming(3, stream_case.renamed));
}

INSTANTIATE_TEST_SUITE_P(
    Faults, Streams,
    ::testing::Values(StreamCase{"closed_input_renames_nothing", StdinMode::closed, StdoutMode::pipe, 0},
                      StreamCase{"closed_output", StdinMode::pipe, StdoutMode::closed, 3},
                      StreamCase{"broken_pipe", StdinMode::pipe, StdoutMode::broken_pipe, 3}),
    case_name<StreamCase>);

TEST_F(RenTest, MissingFileInTheMiddleDoesNotStopTheSeries)
{
    make_series(3);
    std::filesystem::remove(scratch_.path() / ".2.txt");

    const Outcome outcome = run("1\n3\n");

    expect_clean_exit(outcome);
    EXPECT_EQ(outcome.out, prompts);
    Listing expected = after_renaming(3, 3);
    expected.erase(".2.txt");
    expected.erase(".2.in");
    EXPECT_EQ(listing(), expected);
}

// Standard output holds only the prompts in every case here; this shows that
// the interpreter's messages go to standard error instead.
TEST_F(RenTest, InterpreterMessagesNameTheCause)
{
    NATIVE_ONLY("the messages are the stand-in interpreter's own text");
    scratch_.write_file(".1.txt", "one\n");
    scratch_.write_file(".1.in", "older\n");

    const Outcome outcome = run("1\n2\n");

    expect_clean_exit(outcome);
    EXPECT_EQ(outcome.out, prompts);
    EXPECT_EQ(outcome.err,
              ".1.txt: A duplicate file name exists, or the file cannot be found.\n"
              ".2.txt: The system cannot find the file specified.\n");
}

TEST_F(RenTest, ExistingFileOrDirectoryTargetIsNeverReplaced)
{
    make_series(3);
    scratch_.write_file(".1.in", "older\n");
    std::filesystem::create_directory(scratch_.path() / ".2.in");

    const Outcome outcome = run("1\n3\n");

    expect_clean_exit(outcome);
    EXPECT_EQ(outcome.out, prompts);
    Listing expected = after_renaming(3, 3);
    expected[".1.txt"] = content_of(1);
    expected[".1.in"] = "older\n";
    expected[".2.txt"] = content_of(2);
    expected[".2.in"] = "<directory>";
    EXPECT_EQ(listing(), expected);
}

TEST_F(RenTest, DanglingSymbolicLinkTargetIsNeverReplaced)
{
    NATIVE_ONLY("Wine takes a dangling symbolic link for no file at all");
    SKIP_UNLESS(symbolic_links, "it has no symbolic links");
    make_series(1);
    std::filesystem::create_symlink("nowhere", scratch_.path() / ".1.in");

    const Outcome outcome = run("1\n1\n");

    expect_clean_exit(outcome);
    EXPECT_EQ(listing(), (Listing{{".1.txt", content_of(1)}, {".1.in", "-> nowhere"}}));
}

// A symbolic link of the series is renamed itself, and what it points to is
// never touched; where each name may have a number of its own, its target
// tells it from a copy.
TEST_F(RenTest, SymbolicLinkInTheSeriesIsRenamedItself)
{
    NATIVE_ONLY("Wine takes a dangling symbolic link for no file at all");
    SKIP_UNLESS(symbolic_links, "it has no symbolic links");
    SKIP_UNLESS(renames, "it renames nothing");
    make_series(3);
    std::filesystem::remove(scratch_.path() / ".2.txt");
    std::filesystem::create_symlink("nowhere", scratch_.path() / ".2.txt");

    const Outcome outcome = run("1\n3\n");

    expect_clean_exit(outcome);
    EXPECT_EQ(outcome.err, "");
    Listing expected = series(3, 3);
    expected[".2.in"] = "-> nowhere";
    EXPECT_EQ(listing(), expected);
}

// As a kill between the two steps of a rename leaves file 2: under both names.
TEST_F(RenTest, RenameCutShortIsFinished)
{
    NATIVE_ONLY("finishing a two-step rename is the stand-in interpreter's own");
    SKIP_UNLESS(renames, "it has no hard links, so no rename is ever cut short");
    make_series(3);
    std::filesystem::create_hard_link(scratch_.path() / ".2.txt", scratch_.path() / ".2.in");

    const Outcome outcome = run("1\n3\n");

    expect_clean_exit(outcome);
    EXPECT_EQ(outcome.err, "");
    EXPECT_EQ(listing(), series(3, 3));
}

// Made on purpose as a second name of .1.txt, .1.in keeps the file and
// .1.txt is dropped; but a new version saved as .1.txt after the check must
// not be dropped with it.
// Where a pool of disks passes their inode numbers through (mergerfs), two
// files may show one number: a new version saved under the old name between
// the steps, of the same size, is not taken for the file, and keeps its name;
// also where both have a second name elsewhere and the new version was given
// the old one's times, so that only the change times tell them apart. (Those
// are kept in clock ticks of some milliseconds: the run goes on a tenth of a
// second after the new version came.)
class NewVersionSharingTheNumber : public RenTest, public ::testing::WithParamInterface<bool> {};

TEST_P(NewVersionSharingTheNumber, KeepsItsName)
{
    NATIVE_ONLY("holding the program at a moment needs the suite's preload library");
    SKIP_UNLESS(renames, "it has no hard links");
    const bool second_names = GetParam();
    if (second_names && file_system_under_test().contents_tell) {
        GTEST_SKIP() << "not on " << file_system_under_test().name
                     << ": where a mark cannot tell, change times may be kept in whole seconds (fuse2fs)";
    }
    make_series(3);
    if (second_names) {
        std::filesystem::create_hard_link(scratch_.path() / ".2.txt", scratch_.path() / "elsewhere");
    }
    RunningProgram::Options options =
        and_failing(stopped_after(program_under_test(), "link", ".2.txt"), "renameat2", EINVAL);
    options.extra_environment.emplace_back("REN_TEST_ONE_NUMBER=1");
    RunningProgram program(program_under_test(), scratch_.path(), options);
    program.write_input("1\n3\n");
    program.close_input();
    ASSERT_TRUE(program.stops_within(60s)) << "never linked .2.txt";

    const std::string new_version = "data of file X\n";
    ASSERT_EQ(new_version.size(), content_of(2).size());
    if (second_names) {
        scratch_.write_file("draft", new_version);
        std::filesystem::create_hard_link(scratch_.path() / "draft", scratch_.path() / "draft.kept");
        struct stat old_version {};
        ASSERT_EQ(::stat((scratch_.path() / ".2.txt").c_str(), &old_version), 0);
        const std::array<timespec, 2> old_times = {old_version.st_atim, old_version.st_mtim};
        ASSERT_EQ(::utimensat(AT_FDCWD, (scratch_.path() / "draft").c_str(), old_times.data(), 0), 0);
        std::filesystem::rename(scratch_.path() / "draft", scratch_.path() / ".2.txt");
        std::this_thread::sleep_for(100ms);
    } else {
        scratch_.save_by_rename(".2.txt", new_version);
    }
    program.resume();
    const Outcome outcome = program.finish(60s);

    expect_clean_exit(outcome);
    EXPECT_EQ(outcome.err, "");
    Listing expected = series(3, 3);
    expected[".2.txt"] = new_version;
    if (second_names) {
        expected["elsewhere"] = content_of(2);
        expected["draft.kept"] = new_version;
    }
    EXPECT_EQ(listing(), expected);
}

INSTANTIATE_TEST_SUITE_P(InAPool, NewVersionSharingTheNumber, ::testing::Bool(), [](const auto& case_info) {
    return std::string(case_info.param ? "both_with_a_second_name_and_one_time" : "alone");
});

// One time in whole seconds, which every file system keeps as it is given
// (encfs keeps microseconds), with both times given, since bindfs takes one
// left out (UTIME_OMIT) for the present; of a symbolic link, the link's own.
// False where the file system cannot set them so.
bool set_times_of_2024(const std::filesystem::path& file, long long seconds_later = 0)
{
    const timespec time{1704067200 + seconds_later, 0};
    const std::array<timespec, 2> times = {time, time};
    return ::utimensat(AT_FDCWD, file.c_str(), times.data(), AT_SYMLINK_NOFOLLOW) == 0;
}

// A copy of .1.txt at the target .1.in, as each fixture makes it.
void copy_with_the_same_bytes_mode_and_times(const ScratchDirectory& scratch)
{
    std::filesystem::copy_file(scratch.path() / ".1.txt", scratch.path() / ".1.in");
}

void copy_with_another_mode(const ScratchDirectory& scratch)
{
    copy_with_the_same_bytes_mode_and_times(scratch);
    std::filesystem::permissions(scratch.path() / ".1.in", std::filesystem::perms::owner_read);
}

// Two symbolic links of one length, pointing to other names.
void symbolic_link_to_another_name(const ScratchDirectory& scratch)
{
    std::filesystem::remove(scratch.path() / ".1.txt");
    std::filesystem::create_symlink("aaaa", scratch.path() / ".1.txt");
    std::filesystem::create_symlink("bbbb", scratch.path() / ".1.in");
}

// A copy at the target: where inode numbers tell, as on every kernel file
// system, it is the user's own and refused; on FUSE, where a name may have a
// number of its own, one with the same bytes, mode and times cannot be told
// from a second name, and the source name goes, its data living on. Any
// other copy is refused everywhere. Both get the times of 2024, the copy
// `copy_later` seconds later.
struct CopyCase {
    enum class Needs { nothing, permissions, symbolic_links };

    const char* name;
    void (*set_up)(const ScratchDirectory& scratch);
    bool same_as_far_as_anyone_can_tell;
    Needs needs = Needs::nothing;
    long long copy_later = 0;
};

void PrintTo(const CopyCase& copy_case, std::ostream* out)
{
    *out << copy_case.name;
}

class CopyAtTheTarget : public RenTest, public ::testing::WithParamInterface<CopyCase> {};

TEST_P(CopyAtTheTarget, IsRefusedUnlessNoOneCanTellItFromASecondName)
{
    SKIP_UNLESS(renames, "nothing is ever renamed");
    const CopyCase& copy_case = GetParam();
    if (copy_case.needs == CopyCase::Needs::permissions) {
        SKIP_UNLESS(permissions, "it keeps no modes");
    }
    const bool of_symbolic_links = copy_case.needs == CopyCase::Needs::symbolic_links;
    if (of_symbolic_links) {
        NATIVE_ONLY("Wine takes a dangling symbolic link for no file at all");
        SKIP_UNLESS(symbolic_links, "it has no symbolic links");
    }
    make_series(1);
    copy_case.set_up(scratch_);
    const bool times_set = set_times_of_2024(scratch_.path() / ".1.txt") &&
                           set_times_of_2024(scratch_.path() / ".1.in", copy_case.copy_later);
    if (!times_set && of_symbolic_links) {
        GTEST_SKIP() << "not on " << file_system_under_test().name << ": a symbolic link's own times cannot be set";
    }
    ASSERT_TRUE(times_set) << std::strerror(errno);
    const Listing before = listing();

    const Outcome outcome = run("1\n1\n");

    expect_clean_exit(outcome);
    if (copy_case.same_as_far_as_anyone_can_tell && file_system_under_test().contents_tell) {
        Listing expected = before;
        expected.erase(".1.txt");
        EXPECT_EQ(outcome.err, "");
        EXPECT_EQ(listing(), expected);
    } else {
        if (!program_under_test().is_windows_build()) {
            EXPECT_EQ(outcome.err, duplicate(1));
        }
        EXPECT_EQ(listing(), before);
    }
}

INSTANTIATE_TEST_SUITE_P(
    Kinds, CopyAtTheTarget,
    ::testing::Values(CopyCase{"same_bytes_mode_and_times", copy_with_the_same_bytes_mode_and_times, true},
                      CopyCase{"another_mode", copy_with_another_mode, false, CopyCase::Needs::permissions},
                      CopyCase{"modified_a_second_later", copy_with_the_same_bytes_mode_and_times, false,
                               CopyCase::Needs::nothing, 1},
                      CopyCase{"symbolic_link_to_another_name", symbolic_link_to_another_name, false,
                               CopyCase::Needs::symbolic_links}),
    case_name<CopyCase>);

TEST_F(RenTest, NewVersionSavedOverAHardLinkedSourceIsKept)
{
    NATIVE_ONLY("holding the program at a moment needs the suite's preload library");
    SKIP_UNLESS(renames, "it has no hard links");
    scratch_.write_file(".1.txt", content_of(1));
    std::filesystem::create_hard_link(scratch_.path() / ".1.txt", scratch_.path() / ".1.in");
    // Right after the check that .1.in is a second name of .1.txt.
    RunningProgram program(program_under_test(), scratch_.path(),
                           stopped_after(program_under_test(), "statx", ".1.txt"));
    program.write_input("1\n1\n");
    ASSERT_TRUE(program.stops_within(60s)) << "never checked .1.txt";

    scratch_.save_by_rename(".1.txt", "new version\n");
    program.resume();
    const Outcome outcome = program.finish(60s);

    expect_clean_exit(outcome);
    // Where only the contents tell, the check reads the new version, and
    // refuses.
    EXPECT_EQ(outcome.err, file_system_under_test().numbers_tell ? "" : duplicate(1));
    EXPECT_EQ(listing(), (Listing{{".1.in", content_of(1)}, {".1.txt", "new version\n"}}));
}

// Each of these says that the file system or the kernel lacks
// RENAME_NOREPLACE: the series then goes the two-step way.
class FlagRefused : public RenTest, public ::testing::WithParamInterface<int> {};

TEST_P(FlagRefused, TheSeriesIsRenamedInTwoSteps)
{
    NATIVE_ONLY("making renameat2 fail needs the suite's preload library");
    make_series(3);

    const Outcome outcome = run("1\n3\n", failing(program_under_test(), "renameat2", GetParam()));

    expect_clean_exit(outcome);
    EXPECT_EQ(outcome.out, prompts);
    EXPECT_EQ(listing(), after_renaming(3, 3));
    if (file_system_under_test().renames) {
        EXPECT_EQ(outcome.err, "");
    }
}

INSTANTIATE_TEST_SUITE_P(ByRenameat2, FlagRefused, ::testing::Values(EINVAL, ENOSYS, EOPNOTSUPP),
                         [](const auto& case_info) { return std::string(::strerrorname_np(case_info.param)); });

// The flag refused, then the link (EPERM): the line says why. Access is
// denied where this file may not be linked: it may not be changed, or the
// kernel's link protection keeps this user from it, or a link made earlier
// in the run shows that the file system has hard links. Otherwise the file
// system has none. Any other error is the system's own. Each fixture holds
// .1.txt and .2.txt.
struct LinkRefusalCase {
    const char* name;
    int chattr_of_file_1;       // FS_IMMUTABLE_FL or FS_APPEND_FL, or 0
    ::mode_t roots_files_mode;  // where set, the program runs as nobody, among root's files of this mode
    const char* failing_link;   // the name whose link fails with `link_error`, "*" for every name, or null
    std::string messages;
    Listing expected;
    int link_error = EPERM;
};

void PrintTo(const LinkRefusalCase& refusal_case, std::ostream* out)
{
    *out << refusal_case.name;
}

class LinkRefused : public RenTest, public ::testing::WithParamInterface<LinkRefusalCase> {};

TEST_P(LinkRefused, TheLineSaysWhy)
{
    NATIVE_ONLY("making renameat2 and link fail needs the suite's preload library");
    SKIP_UNLESS(renames, "it has no hard links");
    const LinkRefusalCase& refusal_case = GetParam();
    make_series(2);
    std::optional<FileFlag> unchangeable;
    if (refusal_case.chattr_of_file_1 != 0) {
        unchangeable.emplace(scratch_.path() / ".1.txt", refusal_case.chattr_of_file_1);
        if (!unchangeable->failure().empty()) {
            GTEST_SKIP() << "the scratch directory's file system keeps no such flag (" << unchangeable->failure()
                         << ")";
        }
    }
    ProgramUnderTest program = program_under_test();
    std::optional<OrdinaryUser> ordinary;
    std::optional<RunningProgram::User> run_as;
    if (refusal_case.roots_files_mode != 0) {
        SKIP_UNLESS(permissions, "it keeps no permissions");
        ordinary.emplace(program_under_test());
        if (!ordinary->unavailable().empty()) {
            GTEST_SKIP() << ordinary->unavailable();
        }
        std::ifstream protection("/proc/sys/fs/protected_hardlinks");
        int protected_hardlinks = 0;
        if ((refusal_case.roots_files_mode & S_ISUID) != 0 &&
            !(protection >> protected_hardlinks && protected_hardlinks == 1)) {
            GTEST_SKIP() << "the kernel's link protection is off (fs.protected_hardlinks)";
        }
        for (const char* file : {".1.txt", ".2.txt"}) {
            ASSERT_EQ(::chmod((scratch_.path() / file).c_str(), refusal_case.roots_files_mode), 0);
        }
        ASSERT_EQ(::chmod(scratch_.path().c_str(), 0777), 0);
        program = ordinary->program();
        run_as = ordinary->user();
    }
    RunningProgram::Options options = failing(program, "renameat2", EINVAL);
    if (refusal_case.failing_link != nullptr && std::strcmp(refusal_case.failing_link, "*") == 0) {
        options = and_failing(options, "link", refusal_case.link_error);
    } else if (refusal_case.failing_link != nullptr) {
        options = failing_once(options, "link", refusal_case.failing_link, refusal_case.link_error);
    }
    options.run_as = run_as;

    const Outcome outcome = run_program(program, scratch_.path(), "1\n2\n", options);

    expect_clean_exit(outcome);
    EXPECT_EQ(outcome.err, refusal_case.messages);
    EXPECT_EQ(listing(), refusal_case.expected);
}

const Listing file_1_kept = {{".1.txt", content_of(1)}, {".2.in", content_of(2)}};

INSTANTIATE_TEST_SUITE_P(
    ByCause, LinkRefused,
    ::testing::Values(
        LinkRefusalCase{"immutable_file", FS_IMMUTABLE_FL, 0, nullptr, access_denied(1), file_1_kept},
        LinkRefusalCase{"append_only_file", FS_APPEND_FL, 0, nullptr, access_denied(1), file_1_kept},
        LinkRefusalCase{"roots_set_user_id_file", 0, 04666, nullptr, access_denied(1) + access_denied(2), series(2)},
        LinkRefusalCase{"a_link_made_earlier", 0, 0, ".2.txt", access_denied(2), series(2, 1)},
        LinkRefusalCase{"no_hard_links", 0, 0, "*", no_hard_links(1) + no_hard_links(2), series(2)},
        LinkRefusalCase{"roots_file_that_the_user_may_link", 0, 0666, "*", no_hard_links(1) + no_hard_links(2),
                        series(2)},
        LinkRefusalCase{"an_io_error", 0, 0, "*", ".1.txt: Input/output error\n.2.txt: Input/output error\n",
                        series(2), EIO}),
    case_name<LinkRefusalCase>);

// A writer's rename-over can leave the link's source without a name between
// the lookup and the link, which then says ENOENT though the name exists
// throughout: the link is tried once more.
TEST_F(RenTest, ALinkThatLostItsSourceToARenameOverIsTriedAgain)
{
    NATIVE_ONLY("making link fail needs the suite's preload library");
    SKIP_UNLESS(renames, "it has no hard links");
    make_series(3);
    const RunningProgram::Options two_steps = failing(program_under_test(), "renameat2", EINVAL);

    const Outcome outcome = run("1\n3\n", failing_once(two_steps, "link", ".2.txt", ENOENT));

    expect_clean_exit(outcome);
    EXPECT_EQ(outcome.err, "");
    EXPECT_EQ(listing(), series(3, 3));
}

// What a run stopped midway leaves set aside: an aside name of file 2 made
// by a run that has ended. Each fixture holds .1.txt to .3.txt but for what
// it changes of file 2.
const AsideRun ended_run{999999999, 1};           // beyond every process id the kernel hands out
const AsideRun process_id_since_reused{1, 99999999999};  // process 1, started at another time

std::string set_aside_by(const AsideRun& run)
{
    return aside_name(".2.txt", run, 1);
}

void link_as(const ScratchDirectory& scratch, const std::string& existing, const std::string& second_name)
{
    std::filesystem::create_hard_link(scratch.path() / existing, scratch.path() / second_name);
}

void renamed_then_stopped_after_the_move_aside(const ScratchDirectory& scratch, const AsideRun& run)
{
    write_series(scratch, 3);
    std::filesystem::rename(scratch.path() / ".2.txt", scratch.path() / ".2.in");
    link_as(scratch, ".2.in", set_aside_by(run));
}

void stopped_after_the_move_aside(const ScratchDirectory& scratch)
{
    renamed_then_stopped_after_the_move_aside(scratch, ended_run);
}

void stopped_after_the_move_aside_process_id_since_reused(const ScratchDirectory& scratch)
{
    renamed_then_stopped_after_the_move_aside(scratch, process_id_since_reused);
}

// Also without .1.txt, so that the run meets a missing file before file 2.
void stopped_while_giving_back(const ScratchDirectory& scratch)
{
    write_series(scratch, 3);
    std::filesystem::remove(scratch.path() / ".1.txt");
    link_as(scratch, ".2.txt", set_aside_by(ended_run));
}

// A new version of .2.txt took the name after the link, and was set aside.
void another_file_set_aside(const ScratchDirectory& scratch)
{
    write_series(scratch, 3);
    std::filesystem::rename(scratch.path() / ".2.txt", scratch.path() / ".2.in");
    scratch.write_file(set_aside_by(ended_run), "newer\n");
}

void stopped_after_the_move_aside_and_name_taken(const ScratchDirectory& scratch)
{
    stopped_after_the_move_aside(scratch);
    scratch.write_file(".2.txt", "newer\n");
}

void another_file_set_aside_and_name_taken(const ScratchDirectory& scratch)
{
    write_series(scratch, 3);
    scratch.write_file(".2.in", "older\n");
    scratch.write_file(set_aside_by(ended_run), "newer\n");
}

// As above, where the file set aside also has a second name, but in another
// directory: no name here holds it, so it is kept as well.
void another_file_linked_elsewhere_set_aside_and_name_taken(const ScratchDirectory& scratch)
{
    another_file_set_aside_and_name_taken(scratch);
    std::filesystem::create_directory(scratch.path() / "elsewhere");
    std::filesystem::create_hard_link(scratch.path() / set_aside_by(ended_run), scratch.path() / "elsewhere" / "newer");
}

// A directory is never set aside, whatever its name.
void a_directory_named_as_set_aside(const ScratchDirectory& scratch)
{
    write_series(scratch, 3);
    std::filesystem::remove(scratch.path() / ".2.txt");
    std::filesystem::create_directory(scratch.path() / set_aside_by(ended_run));
}

// Every file of the series is there, and a second name of file 2 was left
// set aside: on the two-step way the search comes after the first rename.
void second_name_left_beside_the_whole_series(const ScratchDirectory& scratch)
{
    write_series(scratch, 3);
    link_as(scratch, ".2.txt", set_aside_by(ended_run));
}

struct LeftoverCase {
    const char* name;
    void (*set_up)(const ScratchDirectory& scratch);
    Listing expected;
    std::string messages;
    // As it comes; where the flag, or the directory lock, is refused; or as
    // process 1 of a PID namespace of its own.
    enum class Run { plain, flag_refused, lock_refused, as_process_1 } run = Run::plain;
};

void PrintTo(const LeftoverCase& leftover_case, std::ostream* out)
{
    *out << leftover_case.name;
}

class Leftovers : public RenTest, public ::testing::WithParamInterface<LeftoverCase> {};

TEST_P(Leftovers, AreFinishedOrGivenBackByTheNextRun)
{
    NATIVE_ONLY("names set aside are the stand-in interpreter's own");
    SKIP_UNLESS(renames, "it has no hard links, so nothing is ever set aside");
    const LeftoverCase& leftover_case = GetParam();
    leftover_case.set_up(scratch_);

    ProgramUnderTest program = program_under_test();
    RunningProgram::Options options;
    if (leftover_case.run == LeftoverCase::Run::flag_refused) {
        options = failing(program, "renameat2", EINVAL);
    } else if (leftover_case.run == LeftoverCase::Run::lock_refused) {
        options = failing(program, "flock", ENOLCK);
    } else if (leftover_case.run == LeftoverCase::Run::as_process_1) {
        if (::geteuid() != 0) {
            GTEST_SKIP() << "not root: a PID namespace needs root";
        }
        const std::vector<std::string> container = {"unshare", "--pid", "--fork", "--mount-proc", "--kill-child"};
        program.launcher.insert(program.launcher.begin(), container.begin(), container.end());
    }

    const Outcome outcome = run_program(program, scratch_.path(), "1\n3\n", options);

    expect_clean_exit(outcome);
    EXPECT_EQ(outcome.err, leftover_case.messages);
    EXPECT_EQ(listing(), leftover_case.expected);
}

const Listing newer_kept = {
    {".1.in", content_of(1)}, {".2.in", content_of(2)}, {".2.txt", "newer\n"}, {".3.in", content_of(3)}};

INSTANTIATE_TEST_SUITE_P(
    SetAside, Leftovers,
    ::testing::Values(
        LeftoverCase{"stopped_after_the_move_aside", stopped_after_the_move_aside, series(3, 3), ""},
        LeftoverCase{"process_id_since_reused", stopped_after_the_move_aside_process_id_since_reused, series(3, 3),
                     ""},
        LeftoverCase{"process_id_since_reused_where_the_directory_cannot_be_locked",
                     stopped_after_the_move_aside_process_id_since_reused, series(3, 3), "",
                     LeftoverCase::Run::lock_refused},
        LeftoverCase{"process_id_since_reused_by_this_run", stopped_after_the_move_aside_process_id_since_reused,
                     series(3, 3), "", LeftoverCase::Run::as_process_1},
        LeftoverCase{"stopped_while_giving_back", stopped_while_giving_back,
                     {{".2.in", content_of(2)}, {".3.in", content_of(3)}}, cannot_find(1)},
        LeftoverCase{"another_file_gets_its_name_back", another_file_set_aside, newer_kept, duplicate(2)},
        LeftoverCase{"second_name_dropped_where_its_name_is_taken", stopped_after_the_move_aside_and_name_taken,
                     newer_kept, duplicate(2)},
        LeftoverCase{"another_file_kept_where_its_name_is_taken", another_file_set_aside_and_name_taken,
                     {{".1.in", content_of(1)},
                      {".2.in", "older\n"},
                      {".2.txt", content_of(2)},
                      {set_aside_by(ended_run), "newer\n"},
                      {".3.in", content_of(3)}},
                     set_aside_by(ended_run) +
                         ": set aside by an earlier run that was stopped, and kept: it could not get back its name "
                         ".2.txt (File exists).\n" +
                         duplicate(2)},
        LeftoverCase{"a_directory_is_never_one", a_directory_named_as_set_aside,
                     {{".1.in", content_of(1)}, {set_aside_by(ended_run), "<directory>"}, {".3.in", content_of(3)}},
                     cannot_find(2)},
        LeftoverCase{"found_on_the_two_step_way_beside_the_whole_series", second_name_left_beside_the_whole_series,
                     series(3, 3), "", LeftoverCase::Run::flag_refused},
        LeftoverCase{"another_file_with_a_name_elsewhere_kept_where_its_name_is_taken",
                     another_file_linked_elsewhere_set_aside_and_name_taken,
                     {{".1.in", content_of(1)},
                      {".2.in", "older\n"},
                      {".2.txt", content_of(2)},
                      {set_aside_by(ended_run), "newer\n"},
                      {".3.in", content_of(3)},
                      {"elsewhere", "<directory>"}},
                     set_aside_by(ended_run) +
                         ": set aside by an earlier run that was stopped, and kept: it could not get back its name "
                         ".2.txt (File exists).\n" +
                         duplicate(2)}),
    case_name<LeftoverCase>);

// TERM, sent while a run finishes what an earlier run left (a leftover that
// gets its old name back, or a rename cut short), waits until that file is
// done: no name set aside is left behind.
struct FinishingCase {
    const char* name;
    void (*set_up)(const ScratchDirectory& scratch);
    const char* held_after;  // the call after which TERM comes, on `held_on`
    std::string held_on;
    Listing expected;
};

void PrintTo(const FinishingCase& finishing_case, std::ostream* out)
{
    *out << finishing_case.name;
}

void cut_short_after_the_link(const ScratchDirectory& scratch)
{
    write_series(scratch, 3);
    link_as(scratch, ".2.txt", ".2.in");
}

class TerminatedWhileFinishing : public RenTest, public ::testing::WithParamInterface<FinishingCase> {};

TEST_P(TerminatedWhileFinishing, LeavesNoNameSetAside)
{
    NATIVE_ONLY("holding the program at a moment needs the suite's preload library");
    SKIP_UNLESS(renames, "it has no hard links, so nothing is ever set aside");
    const FinishingCase& finishing_case = GetParam();
    finishing_case.set_up(scratch_);
    RunningProgram program(program_under_test(), scratch_.path(),
                           stopped_after(program_under_test(), finishing_case.held_after, finishing_case.held_on));
    program.write_input("1\n3\n");
    program.close_input();
    ASSERT_TRUE(program.stops_within(60s)) << "never came to " << finishing_case.held_after;

    program.kill(SIGTERM);
    program.resume();
    const Outcome outcome = program.finish(60s);

    EXPECT_EQ(outcome.signal, SIGTERM) << "stderr: " << outcome.err;
    EXPECT_EQ(listing(), finishing_case.expected);
}

INSTANTIATE_TEST_SUITE_P(
    HeldMidway, TerminatedWhileFinishing,
    ::testing::Values(FinishingCase{"a_leftover_given_back", stopped_after_the_move_aside, "link",
                                    set_aside_by(ended_run),
                                    {{".1.in", content_of(1)},
                                     {".2.in", content_of(2)},
                                     {".2.txt", content_of(2)},
                                     {".3.txt", content_of(3)}}},
                      FinishingCase{"a_rename_cut_short", cut_short_after_the_link, "rename", ".2.txt",
                                    {{".1.in", content_of(1)}, {".2.in", content_of(2)}, {".3.txt", content_of(3)}}}),
    case_name<FinishingCase>);

// Where the directory cannot be locked (NFS across hosts, say), a run tells
// a run at work by its process.
TEST_F(RenTest, NamesSetAsideByARunAtWorkAreLeftAloneWhereTheDirectoryCannotBeLocked)
{
    NATIVE_ONLY("names set aside are the stand-in interpreter's own");
    SKIP_UNLESS(renames, "it has no hard links, so nothing is ever set aside");
    make_series(3);
    // This process is at work, and the name is one of its own.
    const std::string aside = next_aside_name(".2.txt");
    std::filesystem::rename(scratch_.path() / ".2.txt", scratch_.path() / aside);

    const Outcome outcome = run("1\n3\n", failing(program_under_test(), "flock", ENOLCK));

    expect_clean_exit(outcome);
    EXPECT_EQ(outcome.err, cannot_find(2));
    EXPECT_EQ(listing(), (Listing{{".1.in", content_of(1)}, {aside, content_of(2)}, {".3.in", content_of(3)}}));
}

// Names that only look like aside names: a person's, an older form, or one
// whose numbers or check value no run gives. The missing .1.txt makes the
// run search for leftovers; none of these is one, and each stays as it is.
struct LookAlikeCase {
    const char* name;
    std::vector<std::string> files;  // each holding "kept\n"
    bool hard_links;                 // the second and later of them hard links of the first
};

void PrintTo(const LookAlikeCase& look_alike_case, std::ostream* out)
{
    *out << look_alike_case.name;
}

class LookAlikes : public RenTest, public ::testing::WithParamInterface<LookAlikeCase> {};

TEST_P(LookAlikes, AreLeftAlone)
{
    NATIVE_ONLY("names set aside are the stand-in interpreter's own");
    SKIP_UNLESS(renames, "it has no hard links, so nothing is ever set aside");
    const LookAlikeCase& look_alike_case = GetParam();
    make_series(3);
    std::filesystem::remove(scratch_.path() / ".1.txt");
    Listing expected = {{".2.in", content_of(2)}, {".3.in", content_of(3)}};
    for (const std::string& file : look_alike_case.files) {
        if (look_alike_case.hard_links && file != look_alike_case.files.front()) {
            link_as(scratch_, look_alike_case.files.front(), file);
        } else {
            scratch_.write_file(file, "kept\n");
        }
        expected[file] = "kept\n";
    }

    const Outcome outcome = run("1\n3\n");

    expect_clean_exit(outcome);
    EXPECT_EQ(outcome.err, cannot_find(1));
    EXPECT_EQ(listing(), expected);
}

std::string with_another_check_value(std::string aside)
{
    aside.back() = aside.back() == '0' ? '1' : '0';
    return aside;
}

INSTANTIATE_TEST_SUITE_P(
    NotSetAside, LookAlikes,
    ::testing::Values(
        LookAlikeCase{"a_date", {"lease.ren-2024-01-15"}, false},
        LookAlikeCase{"three_numbers", {"notes.ren-12-34-5"}, false},
        LookAlikeCase{"a_file_of_the_series_in_an_older_form", {".1.txt.ren-1-1-1"}, false},
        LookAlikeCase{"a_hard_link_of_another_file", {"keep", "keep.ren-77777-1-1"}, true},
        LookAlikeCase{"a_start_time_beyond_64_bits", {".5.txt.ren-1-99999999999999999999-1"}, false},
        LookAlikeCase{"another_check_value", {with_another_check_value(aside_name(".1.txt", ended_run, 1))}, false},
        LookAlikeCase{"only_the_mark", {aside_name("", ended_run, 1)}, false},
        LookAlikeCase{"words_and_empty_fields_for_numbers", {"draft.ren-v-2-final", "notes.ren--1-1"}, false}),
    case_name<LookAlikeCase>);

// Another user's leftover is that user's runs' to finish.
TEST_F(RenTest, LeftoversOfAnotherUserAreLeftAlone)
{
    NATIVE_ONLY("names set aside are the stand-in interpreter's own");
    SKIP_UNLESS(renames, "it has no hard links, so nothing is ever set aside");
    SKIP_UNLESS(permissions, "it keeps no owners");
    if (::geteuid() != 0) {
        GTEST_SKIP() << "not root: only root may give a file to another user";
    }
    another_file_set_aside(scratch_);
    const std::string aside = set_aside_by(ended_run);
    const uid_t nobody = 65534;
    ASSERT_EQ(::chown((scratch_.path() / aside).c_str(), nobody, nobody), 0) << std::strerror(errno);

    const Outcome outcome = run("1\n3\n");

    expect_clean_exit(outcome);
    EXPECT_EQ(outcome.err, cannot_find(2));
    EXPECT_EQ(listing(), (Listing{{".1.in", content_of(1)},
                                  {".2.in", content_of(2)},
                                  {aside, "newer\n"},
                                  {".3.in", content_of(3)}}));
}

// With /proc mounted hidepid=invisible, a user sees no other user's process
// there. A leftover of the user's own, named after another user's run at
// work (this suite's process, as root), is still left alone where the
// directory cannot be locked: that process is there to be signalled.
TEST_F(RenTest, LeftoversOfARunHiddenInProcAreLeftAlone)
{
    NATIVE_ONLY("names set aside are the stand-in interpreter's own");
    SKIP_UNLESS(renames, "it has no hard links, so nothing is ever set aside");
    SKIP_UNLESS(permissions, "it keeps no owners");
    if (!program_under_test().launcher.empty()) {
        GTEST_SKIP() << "not under a launcher: the case's namespace and change of user run on this machine, where "
                        "the launched build's preload library cannot be loaded";
    }
    const OrdinaryUser ordinary(program_under_test());
    if (!ordinary.unavailable().empty()) {
        GTEST_SKIP() << ordinary.unavailable();
    }
    // In a mount namespace of its own, with a /proc of its own, as the user.
    ProgramUnderTest hidden = ordinary.program();
    const std::string as_user = "--reuid=" + std::to_string(ordinary.user().uid) +
                                " --regid=" + std::to_string(ordinary.user().gid) + " --clear-groups";
    hidden.launcher = {"unshare", "--mount", "--propagation", "private", "sh", "-c",
                       "mount -n -t proc -o hidepid=invisible proc /proc && exec setpriv " + as_user + " -- \"$@\"",
                       "sh"};
    ProgramUnderTest probe = hidden;
    probe.path = "/bin/true";
    if (run_program(probe, scratch_.path(), "").exit_status != 0) {
        GTEST_SKIP() << "/proc cannot be mounted hidepid=invisible in a mount namespace here";
    }
    make_series(3);
    const std::string aside = next_aside_name(".2.txt");
    std::filesystem::rename(scratch_.path() / ".2.txt", scratch_.path() / aside);
    for (const std::string& file : {std::string(".1.txt"), aside, std::string(".3.txt")}) {
        ASSERT_EQ(::chown((scratch_.path() / file).c_str(), ordinary.user().uid, ordinary.user().gid), 0);
    }
    ASSERT_EQ(::chmod(scratch_.path().c_str(), 0777), 0);

    const Outcome outcome = run_program(hidden, scratch_.path(), "1\n3\n", failing(hidden, "flock", ENOLCK));

    expect_clean_exit(outcome);
    EXPECT_EQ(outcome.err, cannot_find(2));
    EXPECT_EQ(listing(), (Listing{{".1.in", content_of(1)}, {aside, content_of(2)}, {".3.in", content_of(3)}}));
}

TEST_F(RenTest, ReadOnlyDirectoryRenamesNothing)
{
    SKIP_UNLESS(permissions, "it keeps no permissions");
    if (::geteuid() == 0) {
        NATIVE_ONLY("as root this case runs as nobody, whom Wine keeps out of root's prefix");
    }
    using std::filesystem::perms;
    make_series(3);
    std::filesystem::permissions(scratch_.path(), perms::owner_read | perms::owner_exec | perms::group_read |
                                                      perms::group_exec | perms::others_read | perms::others_exec);

    Outcome outcome;
    const std::string unavailable = run_as_ordinary_user("1\n3\n", outcome);
    if (!unavailable.empty()) {
        GTEST_SKIP() << unavailable;
    }

    ASSERT_NE(outcome.exit_status, 126) << "the user cannot enter " << scratch_.path();
    ASSERT_NE(outcome.exit_status, 127) << "the user cannot run the program";
    expect_clean_exit(outcome);
    EXPECT_EQ(outcome.out, prompts);
    EXPECT_EQ(listing(), series(3));
    if (!program_under_test().is_windows_build()) {
        EXPECT_EQ(outcome.err, ".1.txt: Access is denied.\n.2.txt: Access is denied.\n.3.txt: Access is denied.\n");
    }
}

// A directory the user may write but not read: a run cannot look for what an
// earlier one set aside there, and says so, once.
TEST_F(RenTest, WriteOnlyDirectorySaysLeftoversCannotBeLookedFor)
{
    NATIVE_ONLY("names set aside are the stand-in interpreter's own");
    SKIP_UNLESS(renames, "it has no hard links, so nothing is ever set aside");
    SKIP_UNLESS(permissions, "it keeps no permissions");
    using std::filesystem::perms;
    make_series(3);
    std::filesystem::remove(scratch_.path() / ".1.txt");
    // The user's own files, which the two-step way may link.
    const OrdinaryUser ordinary(program_under_test());
    if (::geteuid() == 0 && ordinary.unavailable().empty()) {
        for (const char* const file : {".2.txt", ".3.txt"}) {
            ASSERT_EQ(::chown((scratch_.path() / file).c_str(), ordinary.user().uid, ordinary.user().gid), 0)
                << file << ": " << std::strerror(errno);
        }
    }
    const perms write_and_search = perms::owner_write | perms::owner_exec | perms::group_write | perms::group_exec |
                                   perms::others_write | perms::others_exec;
    std::filesystem::permissions(scratch_.path(), write_and_search);

    Outcome outcome;
    const std::string unavailable = run_as_ordinary_user("1\n3\n", outcome);
    std::filesystem::permissions(scratch_.path(), perms::owner_all);
    if (!unavailable.empty()) {
        GTEST_SKIP() << unavailable;
    }

    expect_clean_exit(outcome);
    EXPECT_EQ(outcome.err,
              "Names set aside in this directory by an earlier run that was stopped could not be looked for "
              "(Permission denied).\n" +
                  cannot_find(1));
    EXPECT_EQ(listing(), (Listing{{".2.in", content_of(2)}, {".3.in", content_of(3)}}));
}

// SIGKILL at a moment of the series: right after the rename of a given file,
// where the preload library holds the program, so that however slow the
// machine or its emulation, the kill lands there.
class KilledMidSeries : public RenTest, public ::testing::WithParamInterface<int> {};

TEST_P(KilledMidSeries, EveryFileKeepsExactlyOneName)
{
    NATIVE_ONLY("holding the program at a moment needs the suite's preload library");
    SKIP_UNLESS(renames, "nothing is ever renamed, so no moment of the series shows");
    SKIP_UNLESS(atomic_renames, "SIGKILL can cut a two-step rename short; its own cases show a re-run finishing it");
    SKIP_UNLESS(large_series, "a series of thousands of files takes minutes to write through it");
    constexpr int files = 20000;
    make_series(files);
    RunningProgram program(program_under_test(), scratch_.path(),
                           stopped_after(program_under_test(), "renameat2", name_of(GetParam(), "txt")));
    program.write_input("1\n" + std::to_string(files) + "\n");
    program.close_input();
    ASSERT_TRUE(program.stops_within(120s)) << "never renamed file " << GetParam();

    program.kill(SIGKILL);
    ASSERT_EQ(program.finish(60s).signal, SIGKILL);

    // Renamed are exactly 1 up to the file of the moment, the rest untouched.
    EXPECT_EQ(difference(listing(), series(files, GetParam())), "");
}

INSTANTIATE_TEST_SUITE_P(EarlyMiddleLate, KilledMidSeries, ::testing::Values(200, 8000, 15000));

TEST_F(RenTest, NamesThatOnlyLookLikeTheSeriesAreLeftAlone)
{
    make_series(2);
    const Listing look_alikes = {{"1.txt", "a"}, {".01.txt", "b"}, {".1.txt.bak", "c"}, {"..1.txt", "d"}};
    for (const auto& [name, content] : look_alikes) {
        scratch_.write_file(name, content);
    }

    const Outcome outcome = run("1\n2\n");

    expect_clean_exit(outcome);
    Listing expected = after_renaming(2, 2);
    expected.insert(look_alikes.begin(), look_alikes.end());
    EXPECT_EQ(listing(), expected);
}

TEST_F(RenTest, OtherLetterCaseIsNotTheSeries)
{
    NATIVE_ONLY("Windows file systems ignore letter case");
    scratch_.write_file(".1.TXT", "upper\n");

    const Outcome outcome = run("1\n1\n");

    expect_clean_exit(outcome);
    EXPECT_EQ(listing(), (Listing{{".1.TXT", "upper\n"}}));
}

TEST_F(RenTest, ArgumentsAndEnvironmentChangeNothing)
{
    make_series(3);
    RunningProgram::Options options;
    options.arguments = {"2", "--help", "/?"};
    options.extra_environment = {"LC_ALL=ko_KR.UTF-8", "LANG=ko_KR.CP949", "COMSPEC=/nonexistent"};

    const Outcome outcome = run("1\n3\n", options);

    expect_clean_exit(outcome);
    EXPECT_EQ(outcome.out, prompts);
    EXPECT_EQ(listing(), after_renaming(3, 3));
}

}  // namespace
