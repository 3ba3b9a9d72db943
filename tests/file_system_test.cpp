// Cases of their own for the file systems where a rename is not one atomic
// step: two steps (bindfs), refused (exfat), or short of space (a small,
// full ext4). Each leg runs the cases of its file system.
#include <gtest/gtest.h>

#include <cerrno>
#include <csignal>
#include <cstring>
#include <fstream>
#include <iterator>
#include <set>
#include <string>

#include <sys/resource.h>

#include "file_system_under_test.h"
#include "program_under_test.h"
#include "scratch_directory.h"
#include "series.h"

namespace {

// Long enough that every signal lands mid-series.
constexpr int series_files = 20000;
const std::string whole_series_answers = "1\n" + std::to_string(series_files) + "\n";

class OnFileSystem : public ::testing::Test {
protected:
    void SetUp() override
    {
        if (!file_system_under_test().unavailable.empty()) {
            GTEST_SKIP() << file_system_under_test().unavailable;
        }
    }

    ScratchDirectory scratch_;
};

using TwoStepRenameInterrupted = OnFileSystem;
using TwoStepRenameKilled = OnFileSystem;
using RefusedRename = OnFileSystem;
using NoSpace = OnFileSystem;

void expect_clean_exit(const Outcome& outcome)
{
    EXPECT_EQ(outcome.signal, 0) << "stderr: " << outcome.err;
    EXPECT_EQ(outcome.exit_status, 0) << "stderr: " << outcome.err;
}

// A person (INT, QUIT), a service manager (TERM) and a closing terminal (HUP)
// stop one series at several moments: each run takes up where the one before
// was stopped.
TEST_F(TwoStepRenameInterrupted, LeavesEveryFileUnderExactlyOneName)
{
    struct Interrupt {
        // cppcheck-suppress unusedStructMember ; read through a structured binding
        int signal;
        // cppcheck-suppress unusedStructMember ; read through a structured binding
        int moment;
    };
    const Interrupt interrupts[] = {{SIGINT, 200}, {SIGTERM, 6000}, {SIGHUP, 12000}, {SIGQUIT, 18000}};
    // SIGQUIT's core dump would land among the series.
    const rlimit no_core_dump{0, 0};
    ASSERT_EQ(::setrlimit(RLIMIT_CORE, &no_core_dump), 0);
    write_series(scratch_, series_files);

    for (const auto& [signal, moment] : interrupts) {
        const Outcome outcome =
            signal_at(program_under_test(), scratch_.path(), whole_series_answers, name_of(moment, "in"), signal);
        ASSERT_EQ(outcome.signal, signal) << "the series ended before " << ::sigabbrev_np(signal) << " at file "
                                          << moment;

        const std::set<std::string> names = scratch_.names();
        const int renamed = count_renamed(names);
        EXPECT_GE(renamed, moment);
        EXPECT_EQ(difference(names, names_in(series(series_files, renamed))), "")
            << ::sigabbrev_np(signal) << " at file " << moment;
    }
    EXPECT_EQ(difference(scratch_.listing(), series(series_files, count_renamed(scratch_.names()))), "");
}

TEST_F(TwoStepRenameKilled, RunAgainWithTheSameAnswersRenamesTheWholeSeries)
{
    write_series(scratch_, series_files);

    const int moments[] = {200, 8000, 15000};
    int cut_short = 0;
    for (const int moment : moments) {
        const Outcome outcome =
            signal_at(program_under_test(), scratch_.path(), whole_series_answers, name_of(moment, "in"), SIGKILL);
        ASSERT_EQ(outcome.signal, SIGKILL) << "the series ended before the kill at file " << moment;

        // Nothing is lost, and only the file in hand may hold both names.
        const std::set<std::string> names = scratch_.names();
        const int renamed = count_renamed(names);
        std::set<std::string> expected = names_in(series(series_files, renamed));
        if (names.count(name_of(renamed, "txt")) != 0) {
            expected.insert(name_of(renamed, "txt"));
            ++cut_short;
        }
        EXPECT_EQ(difference(names, expected), "") << "killed at file " << moment;
    }
    std::cout << cut_short << " of " << std::size(moments) << " kills cut a rename short\n";

    const Outcome outcome = run_program(program_under_test(), scratch_.path(), whole_series_answers);

    expect_clean_exit(outcome);
    EXPECT_EQ(difference(scratch_.listing(), series(series_files, series_files)), "");
}

TEST_F(RefusedRename, NothingIsRenamedAndEachFileIsNamed)
{
    write_series(scratch_, 3);

    const Outcome outcome = run_program(program_under_test(), scratch_.path(), "1\n3\n");

    expect_clean_exit(outcome);
    EXPECT_EQ(outcome.out, prompts);
    const std::string refused =
        ": The file system cannot rename without the risk of replacing a file; nothing was renamed.\n";
    EXPECT_EQ(outcome.err, ".1.txt" + refused + ".2.txt" + refused + ".3.txt" + refused);
    EXPECT_EQ(scratch_.listing(), series(3));
}

// Fills the file system to its last block, then the directory's last block
// with names, so that no rename there can get a new name.
void fill_up(const std::filesystem::path& directory)
{
    {
        std::ofstream filler(directory / "filler", std::ios::binary);
        const std::string block(1024, 'x');
        while (filler.write(block.data(), static_cast<std::streamsize>(block.size())) && filler.flush()) {
        }
    }
    // Each name as short as a name of the series, or shorter.
    for (int number = 0;; ++number) {
        const std::ofstream name(directory / ("p" + std::to_string(number)));
        if (!name) {
            break;
        }
    }
}

TEST_F(NoSpace, ARenameWithoutSpaceIsReportedAndTheSeriesGoesOn)
{
    write_series(scratch_, 3);
    fill_up(scratch_.path());
    const Listing before = scratch_.listing();

    const Outcome outcome = run_program(program_under_test(), scratch_.path(), "1\n3\n");

    expect_clean_exit(outcome);
    EXPECT_EQ(outcome.out, prompts);
    const std::string no_space = std::string(": ") + std::strerror(ENOSPC) + "\n";
    EXPECT_EQ(outcome.err, ".1.txt" + no_space + ".2.txt" + no_space + ".3.txt" + no_space);
    // cppcheck-suppress knownConditionTrueFalse ; the program has run since
    EXPECT_EQ(scratch_.listing(), before);
}

}  // namespace
