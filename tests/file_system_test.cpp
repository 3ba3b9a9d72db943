// Cases of their own for the file systems where a rename is not one atomic
// step: two steps (bindfs), refused (exfat), or short of space (a small,
// full ext4). Each leg runs the cases of its file system. The two-step cases
// hold the program at a chosen step with the suite's preload library, so
// that what happens between two steps happens there every time.
#include <gtest/gtest.h>

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <csignal>
#include <cstdio>
#include <cstring>
#include <fstream>
#include <memory>
#include <ostream>
#include <set>
#include <string>
#include <vector>

#include <fcntl.h>
#include <linux/fs.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <unistd.h>

#include "case_name.h"
#include "file_flag.h"
#include "file_system_under_test.h"
#include "ordinary_user.h"
#include "preload.h"
#include "program_under_test.h"
#include "scratch_directory.h"
#include "series.h"

namespace {

using namespace std::chrono_literals;

class OnFileSystem : public ::testing::Test {
protected:
    // Whether the directory lock can be taken: where it is refused, as on a
    // file system that keeps no locks, two runs may work at one moment.
    enum class Lock { taken, refused };

    void SetUp() override
    {
        if (!file_system_under_test().unavailable.empty()) {
            GTEST_SKIP() << file_system_under_test().unavailable;
        }
    }

    // Starts the program on `input`, held right after the first call of
    // `function` on `name` that succeeds; where `lock` says so, as where the
    // directory cannot be locked.
    std::unique_ptr<RunningProgram> start_held(const std::string& input, const std::string& function,
                                               const std::string& name, Lock lock = Lock::taken) const
    {
        RunningProgram::Options options = stopped_after(program_under_test(), function, name);
        if (lock == Lock::refused) {
            options = and_failing(options, "flock", ENOLCK);
        }
        auto program = std::make_unique<RunningProgram>(program_under_test(), scratch_.path(), options);
        program->write_input(input);
        program->close_input();
        EXPECT_TRUE(program->stops_within(60s)) << "never came to " << function << " " << name;
        return program;
    }

    Outcome run(const std::string& input, const RunningProgram::Options& options = {}) const
    {
        return run_program(program_under_test(), scratch_.path(), input, options);
    }

    ScratchDirectory scratch_;
};

void expect_clean_exit(const Outcome& outcome)
{
    EXPECT_EQ(outcome.signal, 0) << "stderr: " << outcome.err;
    EXPECT_EQ(outcome.exit_status, 0) << "stderr: " << outcome.err;
}

Listing with(Listing listing, const std::string& name, const std::string& content)
{
    listing[name] = content;
    return listing;
}

struct Times {
    long long accessed;
    long long modified;

    bool operator==(const Times& other) const { return accessed == other.accessed && modified == other.modified; }
};

std::ostream& operator<<(std::ostream& out, const Times& times)
{
    return out << "{accessed " << times.accessed << ", modified " << times.modified << "}";
}

Times times_of(const std::filesystem::path& file)
{
    struct stat status {};
    EXPECT_EQ(::stat(file.c_str(), &status), 0) << file << ": " << std::strerror(errno);
    return {status.st_atim.tv_sec, status.st_mtim.tv_sec};
}

void set_times(const std::filesystem::path& file, const Times& times)
{
    const timespec both[2] = {{static_cast<time_t>(times.accessed), 0}, {static_cast<time_t>(times.modified), 0}};
    ASSERT_EQ(::utimensat(AT_FDCWD, file.c_str(), both, 0), 0) << file << ": " << std::strerror(errno);
}

// An access time before the modification time, as a file written once and
// never read since.
const Times new_year_2024{1704067200, 1706745600};

void write_series_of_2024(const ScratchDirectory& scratch, int files)
{
    write_series(scratch, files);
    for (int number = 1; number <= files; ++number) {
        set_times(scratch.path() / name_of(number, "txt"), new_year_2024);
    }
}

// The moments of a two-step rename: right after the link, and right after
// the old name is moved aside.
struct Moment {
    const char* name;
    const char* function;
    const char* file;
};

void PrintTo(const Moment& moment, std::ostream* out)
{
    *out << moment.name;
}

const Moment after_the_link{"after_the_link", "link", ".2.txt"};
const Moment after_the_first_link{"after_the_first_link", "link", ".1.txt"};
const Moment after_the_move_aside{"after_the_move_aside", "rename", ".2.txt"};

// Every signal that ends a process by default and can be blocked, sent
// between the two steps of file 2: each waits until the steps are done.
class TwoStepRenameInterrupted : public OnFileSystem, public ::testing::WithParamInterface<int> {};

TEST_P(TwoStepRenameInterrupted, LeavesEveryFileUnderExactlyOneName)
{
    // Some of them dump core, which would land among the series.
    const rlimit no_core_dump{0, 0};
    ASSERT_EQ(::setrlimit(RLIMIT_CORE, &no_core_dump), 0);
    write_series(scratch_, 3);
    const auto program = start_held("1\n3\n", after_the_link.function, after_the_link.file);

    program->kill(GetParam());
    program->resume();
    const Outcome outcome = program->finish(60s);

    EXPECT_EQ(outcome.signal, GetParam()) << "stderr: " << outcome.err;
    EXPECT_EQ(scratch_.listing(), series(3, 2));
}

INSTANTIATE_TEST_SUITE_P(EverySignal, TwoStepRenameInterrupted,
                         ::testing::Values(SIGINT, SIGTERM, SIGHUP, SIGQUIT, SIGUSR1, SIGUSR2, SIGALRM, SIGVTALRM,
                                           SIGPROF, SIGXCPU, SIGXFSZ, SIGPOLL, SIGPWR, SIGSTKFLT, SIGRTMIN, SIGRTMAX),
                         [](const auto& case_info) {
                             const int signal = case_info.param;
                             return signal == SIGRTMIN   ? std::string("RTMIN")
                                    : signal == SIGRTMAX ? std::string("RTMAX")
                                                         : std::string(::sigabbrev_np(signal));
                         });

// SIGKILL, which nothing holds back, at each moment; and SEGV, which the run
// leaves unheld so that a real fault ends it at once, sent by another
// process. The same answers then finish the series.
struct KillCase {
    const char* name;
    Moment moment;
    int signal;
};

void PrintTo(const KillCase& kill_case, std::ostream* out)
{
    *out << kill_case.name;
}

class TwoStepRenameKilled : public OnFileSystem, public ::testing::WithParamInterface<KillCase> {};

TEST_P(TwoStepRenameKilled, RunAgainWithTheSameAnswersRenamesTheWholeSeries)
{
    // SEGV dumps core, which would land among the series.
    const rlimit no_core_dump{0, 0};
    ASSERT_EQ(::setrlimit(RLIMIT_CORE, &no_core_dump), 0);
    write_series(scratch_, 3);
    const KillCase& kill_case = GetParam();
    const auto program = start_held("1\n3\n", kill_case.moment.function, kill_case.moment.file);
    program->kill(kill_case.signal);
    program->resume();
    ASSERT_EQ(program->finish(60s).signal, kill_case.signal);

    // Nothing lost: file 2 under its new name, and under its old one or a
    // name set aside.
    std::set<std::string> names = scratch_.names();
    const auto aside = std::find_if(names.begin(), names.end(),
                                    [](const std::string& name) { return name.rfind(".2.txt.ren-", 0) == 0; });
    const std::string old_name = aside == names.end() ? ".2.txt" : *aside;
    EXPECT_EQ(scratch_.listing(), with(series(3, 2), old_name, content_of(2)));

    const Outcome outcome = run("1\n3\n");

    expect_clean_exit(outcome);
    EXPECT_EQ(outcome.err, cannot_find(1));
    EXPECT_EQ(scratch_.listing(), series(3, 3));
}

INSTANTIATE_TEST_SUITE_P(AtEachStep, TwoStepRenameKilled,
                         ::testing::Values(KillCase{"after_the_link", after_the_link, SIGKILL},
                                           KillCase{"after_the_move_aside", after_the_move_aside, SIGKILL},
                                           KillCase{"by_SEGV_after_the_link", after_the_link, SIGSEGV}),
                         case_name<KillCase>);

// A writer that saves a new version of a file by renaming it over the old
// one, at each moment of that file's rename. The old version keeps its times
// under its new name.
class TwoStepRenameBesideAWriter : public OnFileSystem, public ::testing::WithParamInterface<Moment> {};

TEST_P(TwoStepRenameBesideAWriter, KeepsTheNewVersion)
{
    write_series_of_2024(scratch_, 3);
    const auto program = start_held("1\n3\n", GetParam().function, GetParam().file);

    scratch_.save_by_rename(".2.txt", "new version\n");
    program->resume();
    const Outcome outcome = program->finish(60s);

    expect_clean_exit(outcome);
    EXPECT_EQ(outcome.err, "");
    EXPECT_EQ(times_of(scratch_.path() / ".2.in"), new_year_2024);
    EXPECT_EQ(scratch_.listing(), with(series(3, 3), ".2.txt", "new version\n"));
}

INSTANTIATE_TEST_SUITE_P(AtEachStep, TwoStepRenameBesideAWriter,
                         ::testing::Values(after_the_link, after_the_move_aside),
                         case_name<Moment>);

// A new version saved over the old name between the steps is given its
// name back; where that name is taken once more meanwhile (here the link
// that gives it back is refused as it then would be), the version is kept
// under the name set aside, and a line says where.
using TwoStepRenameGivingBack = OnFileSystem;

TEST_F(TwoStepRenameGivingBack, AVersionThatCannotGetItsNameBackIsKeptAndSaid)
{
    write_series(scratch_, 3);
    const RunningProgram::Options options =
        failing_once(stopped_after(program_under_test(), "link", ".2.txt"), "link", ".2.txt.ren-*", EEXIST);
    RunningProgram program(program_under_test(), scratch_.path(), options);
    program.write_input("1\n3\n");
    program.close_input();
    ASSERT_TRUE(program.stops_within(60s)) << "never linked .2.txt";

    scratch_.save_by_rename(".2.txt", "new version\n");
    program.resume();
    const Outcome outcome = program.finish(60s);

    expect_clean_exit(outcome);
    const std::set<std::string> names = scratch_.names();
    const auto aside = std::find_if(names.begin(), names.end(),
                                    [](const std::string& name) { return name.rfind(".2.txt.ren-", 0) == 0; });
    ASSERT_NE(aside, names.end()) << "the new version is not kept aside";
    EXPECT_EQ(outcome.err, ".2.txt: renamed to .2.in; another file that took the name .2.txt meanwhile is kept as " +
                               *aside + ", since it could not get that name back (File exists).\n");
    EXPECT_EQ(scratch_.listing(), with(series(3, 3), *aside, "new version\n"));
}

// Two runs on one series at one moment, as where the directory cannot be
// locked, and a process that creates a fresh .2.txt wherever the name is
// free, never replacing one.
using TwoStepRenameTwoRunsAndACreator = OnFileSystem;

RunningProgram::Options unlockable()
{
    return failing(program_under_test(), "flock", ENOLCK);
}

void create_fresh(const ScratchDirectory& scratch, const std::string& name, const std::string& content)
{
    // "x": created here, or not at all.
    std::FILE* const file = std::fopen((scratch.path() / name).c_str(), "wbx");
    ASSERT_NE(file, nullptr) << name << ": " << std::strerror(errno);
    const bool written = std::fputs(content.c_str(), file) >= 0;
    ASSERT_TRUE(std::fclose(file) == 0 && written) << name << ": " << std::strerror(errno);
}

// The first run made its link; the second finishes the rename; then, where
// GetParam() says so, a fresh file takes the old name, before the first run
// goes on, which finds its old name gone or taken.
class TwoStepRenameFinishedByASecondRun : public OnFileSystem, public ::testing::WithParamInterface<bool> {};

TEST_P(TwoStepRenameFinishedByASecondRun, TheFirstSaysNothingOfItAndKeepsAFreshFile)
{
    write_series(scratch_, 3);
    const auto first = start_held("1\n3\n", after_the_link.function, after_the_link.file, Lock::refused);

    const Outcome second = run("1\n3\n", unlockable());
    const bool fresh_file = GetParam();
    if (fresh_file) {
        create_fresh(scratch_, ".2.txt", "created\n");
    }
    first->resume();
    const Outcome first_outcome = first->finish(60s);

    expect_clean_exit(first_outcome);
    expect_clean_exit(second);
    // Each run says nothing of file 2, and names what the other had done.
    EXPECT_EQ(first_outcome.err, cannot_find(3));
    EXPECT_EQ(second.err, cannot_find(1));
    EXPECT_EQ(scratch_.listing(), fresh_file ? with(series(3, 3), ".2.txt", "created\n") : series(3, 3));
}

INSTANTIATE_TEST_SUITE_P(OldName, TwoStepRenameFinishedByASecondRun, ::testing::Bool(),
                         [](const auto& case_info) {
                             return std::string(case_info.param ? "taken_by_a_fresh_file" : "gone");
                         });

// The first run is done with file 2 while the second has checked that .2.in
// is a second name of .2.txt; a fresh file then takes the old name.
TEST_F(TwoStepRenameTwoRunsAndACreator, AFreshFileAfterTheSecondRunsCheckIsKept)
{
    write_series(scratch_, 3);
    const auto first = start_held("1\n3\n", after_the_link.function, after_the_link.file, Lock::refused);
    const auto second = start_held("1\n3\n", "statx", ".2.txt", Lock::refused);

    first->resume();
    const Outcome first_outcome = first->finish(60s);
    create_fresh(scratch_, ".2.txt", "created\n");
    second->resume();
    const Outcome second_outcome = second->finish(60s);

    expect_clean_exit(first_outcome);
    expect_clean_exit(second_outcome);
    EXPECT_EQ(first_outcome.err, "");
    // Where only the contents tell, the second run's check reads the fresh
    // file, and refuses.
    const std::string file_2 = file_system_under_test().numbers_tell ? "" : duplicate(2);
    EXPECT_EQ(second_outcome.err, cannot_find(1) + file_2 + cannot_find(3));
    EXPECT_EQ(scratch_.listing(), with(series(3, 3), ".2.txt", "created\n"));
}

// A second run that comes while the first is between its steps waits for
// it, wherever it runs: with other answers, or in a PID namespace of its own
// with its own /proc, as in another container, where the first run's
// process cannot be seen; also while the first run's very first file is
// between them. Then it finds the series renamed.
struct SecondRunCase {
    const char* name;
    Moment first_held;
    const char* second_answers;
    bool own_pid_namespace;
};

void PrintTo(const SecondRunCase& second_run_case, std::ostream* out)
{
    *out << second_run_case.name;
}

class TwoStepRenameSecondRun : public OnFileSystem, public ::testing::WithParamInterface<SecondRunCase> {};

TEST_P(TwoStepRenameSecondRun, WaitsForTheFirst)
{
    const SecondRunCase& second_run_case = GetParam();
    ProgramUnderTest second_program = program_under_test();
    if (second_run_case.own_pid_namespace) {
        if (::geteuid() != 0) {
            GTEST_SKIP() << "not root: a PID namespace needs root";
        }
        const std::vector<std::string> container = {"unshare", "--pid", "--fork", "--mount-proc", "--kill-child"};
        second_program.launcher.insert(second_program.launcher.begin(), container.begin(), container.end());
    }
    write_series(scratch_, 3);
    const Moment& held = second_run_case.first_held;
    const auto first = start_held("1\n3\n", held.function, held.file);

    RunningProgram second(second_program, scratch_.path(), {});
    second.write_input(second_run_case.second_answers);
    second.close_input();
    EXPECT_FALSE(second.exits_within(500ms)) << "the second run did not wait";
    first->resume();
    const Outcome first_outcome = first->finish(60s);
    const Outcome second_outcome = second.finish(60s);

    expect_clean_exit(first_outcome);
    expect_clean_exit(second_outcome);
    EXPECT_EQ(first_outcome.err, "");
    EXPECT_EQ(second_outcome.err, "Another run is renaming files in this directory: waiting for it to end.\n" +
                                      cannot_find(1) + cannot_find(2) + cannot_find(3));
    EXPECT_EQ(scratch_.listing(), series(3, 3));
}

INSTANTIATE_TEST_SUITE_P(
    AtOneMoment, TwoStepRenameSecondRun,
    ::testing::Values(SecondRunCase{"with_other_answers", after_the_link, "2\n3\n", false},
                      SecondRunCase{"while_the_first_file_is_between_its_steps", after_the_first_link, "1\n3\n", false},
                      SecondRunCase{"in_another_pid_namespace", after_the_move_aside, "1\n3\n", true}),
    case_name<SecondRunCase>);

// What a file's two times are, in whole seconds, as SFTP carries them.
// Where each name may have a number of its own, the same file is told by a
// mark set through one name and seen through the other, then undone.
using TwoStepRenameByMark = OnFileSystem;

TEST_F(TwoStepRenameByMark, ReadsNoFileAndKeepsItsTimes)
{
    write_series_of_2024(scratch_, 3);

    // Any read of data would fail.
    const Outcome outcome = run("1\n3\n", failing(program_under_test(), "open", EIO));

    expect_clean_exit(outcome);
    EXPECT_EQ(outcome.err, "");
    for (int number = 1; number <= 3; ++number) {
        EXPECT_EQ(times_of(scratch_.path() / name_of(number, "in")), new_year_2024) << "file " << number;
    }
    EXPECT_EQ(scratch_.listing(), series(3, 3));
}

TEST_F(TwoStepRenameByMark, WhereNoMarkCanBeSetTheNumbersOrTheBytesTell)
{
    write_series_of_2024(scratch_, 3);

    const Outcome outcome = run("1\n3\n", failing(program_under_test(), "utimensat", EPERM));

    expect_clean_exit(outcome);
    EXPECT_EQ(outcome.err, "");
    for (int number = 1; number <= 3; ++number) {
        EXPECT_EQ(times_of(scratch_.path() / name_of(number, "in")).modified, new_year_2024.modified)
            << "file " << number;
    }
    EXPECT_EQ(scratch_.listing(), series(3, 3));
}

// Where no mark can be set, the numbers do not tell, and the bytes that
// would cannot be read (the call that fails, on the name set aside or the
// new name), the old name is kept too, and the line says so.
struct UnreadCase {
    const char* name;
    const char* call;
    const char* file;
};

void PrintTo(const UnreadCase& unread_case, std::ostream* out)
{
    *out << unread_case.name;
}

class TwoStepRenameUnread : public OnFileSystem, public ::testing::WithParamInterface<UnreadCase> {};

TEST_P(TwoStepRenameUnread, WhereNothingTellsTheFileKeepsBothNamesAndSaysSo)
{
    write_series(scratch_, 3);
    const UnreadCase& unread_case = GetParam();
    const RunningProgram::Options options = failing_once(failing(program_under_test(), "utimensat", EPERM),
                                                         unread_case.call, unread_case.file, EIO);

    const Outcome outcome = run("1\n3\n", options);

    expect_clean_exit(outcome);
    if (file_system_under_test().numbers_tell) {
        EXPECT_EQ(outcome.err, "");
        EXPECT_EQ(scratch_.listing(), series(3, 3));
    } else {
        EXPECT_EQ(outcome.err, ".2.txt: renamed to .2.in, but the old name could not be removed (Input/output error): "
                               "the file has both names.\n");
        EXPECT_EQ(scratch_.listing(), with(series(3, 3), ".2.txt", content_of(2)));
    }
}

INSTANTIATE_TEST_SUITE_P(ByTheCall, TwoStepRenameUnread,
                         ::testing::Values(UnreadCase{"open_set_aside", "open", ".2.txt.ren-*"},
                                           UnreadCase{"read_set_aside", "read", ".2.txt.ren-*"},
                                           UnreadCase{"open_new_name", "open", ".2.in"}),
                         case_name<UnreadCase>);

TEST_F(TwoStepRenameByMark, AMarkThatAKillLeftIsUndoneByTheNextRun)
{
    write_series_of_2024(scratch_, 3);
    // Right after the mark on .2.in, before it is undone.
    const auto program = start_held("1\n3\n", "utimensat", ".2.in");
    program->kill(SIGKILL);
    ASSERT_EQ(program->finish(60s).signal, SIGKILL);
    const long long end_of_1970 = 31536000;
    ASSERT_LT(times_of(scratch_.path() / ".2.in").accessed, end_of_1970) << "no mark was set";

    const auto before_the_run = std::chrono::system_clock::now();
    const Outcome outcome = run("1\n3\n");

    expect_clean_exit(outcome);
    EXPECT_EQ(outcome.err, cannot_find(1));
    // As a read would: the present, in whole seconds.
    const Times times = times_of(scratch_.path() / ".2.in");
    const long long run_start = std::chrono::duration_cast<std::chrono::seconds>(
                                    before_the_run.time_since_epoch()).count();
    EXPECT_GE(times.accessed, run_start - 1);
    EXPECT_EQ(times.modified, new_year_2024.modified);
    EXPECT_EQ(scratch_.listing(), series(3, 3));
}

// Why the scratch folder has no counterpart in a source folder under the file
// system, whose files a case may mark with chattr; empty where it has.
std::string nothing_under_it_to_mark()
{
    if (file_system_under_test().source.empty()) {
        return "not on " + file_system_under_test().name + ": no folder under it to mark with chattr";
    }
    if (file_system_under_test().name == "mergerfs") {
        return "not on mergerfs: its pool may make the scratch folder on the other disk, unmarked";
    }
    return {};
}

using TwoStepRenameInAnAppendOnlyFolder = OnFileSystem;

TEST_F(TwoStepRenameInAnAppendOnlyFolder, SaysThatTheFileHasBothNames)
{
    if (const std::string why = nothing_under_it_to_mark(); !why.empty()) {
        GTEST_SKIP() << why;
    }
    write_series(scratch_, 2);
    // chattr +a, set in bindfs's source folder, which bindfs cannot pass on:
    // a name may be added there, but none removed.
    const FileFlag append_only(in_source(scratch_.path()), FS_APPEND_FL);
    ASSERT_EQ(append_only.failure(), "");
    // SFTP has one status for every refusal.
    const std::string refusal = file_system_under_test().name == "sshfs" ? "Permission denied" : "Operation not permitted";
    const std::string both_names =
        ", but the old name could not be removed (" + refusal + "): the file has both names.\n";
    const std::string messages = ".1.txt: renamed to .1.in" + both_names + ".2.txt: renamed to .2.in" + both_names;
    const Listing both = with(with(series(2), ".1.in", content_of(1)), ".2.in", content_of(2));

    for (int run_number = 1; run_number <= 2; ++run_number) {
        const Outcome outcome = run("1\n2\n");

        expect_clean_exit(outcome);
        EXPECT_EQ(outcome.err, messages) << "run " << run_number;
        EXPECT_EQ(scratch_.listing(), both) << "run " << run_number;
    }
}

// chattr +i or +a on a file in the source folder: no link to it may be
// made, and the line says that the file may not be renamed, not that the
// file system has no hard links, though FUSE passes no such flag on.
class TwoStepRenameOfAnUnchangeableFile : public OnFileSystem, public ::testing::WithParamInterface<int> {};

TEST_P(TwoStepRenameOfAnUnchangeableFile, IsDeniedAndTouchesNothing)
{
    if (const std::string why = nothing_under_it_to_mark(); !why.empty()) {
        GTEST_SKIP() << why;
    }
    write_series(scratch_, 2);
    const FileFlag unchangeable(in_source(scratch_.path() / ".1.txt"), GetParam());
    ASSERT_EQ(unchangeable.failure(), "");

    const Outcome outcome = run("1\n2\n");

    expect_clean_exit(outcome);
    EXPECT_EQ(outcome.err, access_denied(1));
    EXPECT_EQ(scratch_.listing(), (Listing{{".1.txt", content_of(1)}, {".2.in", content_of(2)}}));
}

INSTANTIATE_TEST_SUITE_P(ByChattr, TwoStepRenameOfAnUnchangeableFile, ::testing::Values(FS_IMMUTABLE_FL, FS_APPEND_FL),
                         [](const auto& case_info) {
                             return std::string(case_info.param == FS_IMMUTABLE_FL ? "immutable" : "append_only");
                         });

// As an ordinary user, where the old name could not be removed, or no link
// may be made: the refusal touches nothing; and where the user may, the
// file is renamed. Each fixture holds the files that `answers` name, some of
// them the ordinary user's; `by_root` runs the program as root instead, who
// may rename any of them.
struct UserCase {
    const char* name;
    void (*set_up)(const ScratchDirectory& scratch, const RunningProgram::User& user);
    Listing expected;
    std::string messages;
    const char* answers = "1\n1\n";
    bool by_root = false;
};

void PrintTo(const UserCase& user_case, std::ostream* out)
{
    *out << user_case.name;
}

void chmod(const std::filesystem::path& path, ::mode_t mode)
{
    ASSERT_EQ(::chmod(path.c_str(), mode), 0) << path << ": " << std::strerror(errno);
}

// /tmp-like: everyone may add names, but only a file's owner remove them.
void root_file_in_a_sticky_folder(const ScratchDirectory& scratch, const RunningProgram::User& /*user*/)
{
    scratch.write_file(".1.txt", content_of(1));
    chmod(scratch.path() / ".1.txt", 0666);
    chmod(scratch.path(), 01777);
}

void chown(const std::filesystem::path& path, const RunningProgram::User& user)
{
    ASSERT_EQ(::chown(path.c_str(), user.uid, user.gid), 0) << path << ": " << std::strerror(errno);
}

// The user's own file first, so that the flag is known to be refused, and
// the two-step way taken, before root's file comes.
void own_file_then_roots_in_a_sticky_folder(const ScratchDirectory& scratch, const RunningProgram::User& user)
{
    write_series(scratch, 2);
    chown(scratch.path() / ".1.txt", user);
    chmod(scratch.path() / ".2.txt", 0666);
    chmod(scratch.path(), 01777);
}

// A sticky directory's owner may remove any name in it.
void root_file_in_the_users_sticky_folder(const ScratchDirectory& scratch, const RunningProgram::User& user)
{
    scratch.write_file(".1.txt", content_of(1));
    chmod(scratch.path() / ".1.txt", 0666);
    chown(scratch.path(), user);
    chmod(scratch.path(), 01777);
}

// The kernel's link protection keeps a user from linking another's file
// that the user may not write.
// A file of the user's in the user's /tmp-like folder.
void users_file_in_the_users_sticky_folder(const ScratchDirectory& scratch, const RunningProgram::User& user)
{
    scratch.write_file(".1.txt", content_of(1));
    chown(scratch.path() / ".1.txt", user);
    chown(scratch.path(), user);
    chmod(scratch.path(), 01777);
}

void root_file_read_only_to_others(const ScratchDirectory& scratch, const RunningProgram::User& /*user*/)
{
    scratch.write_file(".1.txt", content_of(1));
    chmod(scratch.path() / ".1.txt", 0644);
    chmod(scratch.path(), 0777);
}

void own_directory(const ScratchDirectory& scratch, const RunningProgram::User& user)
{
    std::filesystem::create_directory(scratch.path() / ".1.txt");
    chown(scratch.path() / ".1.txt", user);
    chmod(scratch.path(), 0777);
}

class TwoStepRenameByPermissions : public OnFileSystem, public ::testing::WithParamInterface<UserCase> {};

TEST_P(TwoStepRenameByPermissions, TouchesNothingItMayNotFinish)
{
    if (!file_system_under_test().permissions) {
        GTEST_SKIP() << "not on " << file_system_under_test().name << ": it keeps no permissions";
    }
    const OrdinaryUser ordinary(program_under_test());
    if (!ordinary.unavailable().empty()) {
        GTEST_SKIP() << ordinary.unavailable();
    }
    const UserCase& user_case = GetParam();
    user_case.set_up(scratch_, ordinary.user());

    const Outcome outcome = user_case.by_root ? run(user_case.answers)
                                              : run_program(ordinary.program(), scratch_.path(), user_case.answers,
                                                            ordinary.options());

    expect_clean_exit(outcome);
    EXPECT_EQ(outcome.err, user_case.messages);
    EXPECT_EQ(scratch_.listing(), user_case.expected);
}

INSTANTIATE_TEST_SUITE_P(
    Cases, TwoStepRenameByPermissions,
    ::testing::Values(UserCase{"root_file_in_a_sticky_folder", root_file_in_a_sticky_folder, series(1),
                               ".1.txt: Access is denied.\n"},
                      UserCase{"root_file_read_only_to_others", root_file_read_only_to_others, series(1),
                               ".1.txt: Access is denied.\n"},
                      UserCase{"own_directory", own_directory, {{".1.in", "<directory>"}}, ""},
                      UserCase{"own_file_then_roots_in_a_sticky_folder", own_file_then_roots_in_a_sticky_folder,
                               series(2, 1), ".2.txt: Access is denied.\n", "1\n2\n"},
                      UserCase{"root_file_in_the_users_sticky_folder", root_file_in_the_users_sticky_folder,
                               series(1, 1), ""},
                      UserCase{"root_in_the_users_sticky_folder", users_file_in_the_users_sticky_folder,
                               series(1, 1), "", "1\n1\n", true}),
    case_name<UserCase>);

using RefusedRename = OnFileSystem;
using NoSpace = OnFileSystem;

TEST_F(RefusedRename, NothingIsRenamedAndEachFileIsNamed)
{
    write_series(scratch_, 3);

    const Outcome outcome = run_program(program_under_test(), scratch_.path(), "1\n3\n");

    expect_clean_exit(outcome);
    EXPECT_EQ(outcome.out, prompts);
    EXPECT_EQ(outcome.err, no_hard_links(1) + no_hard_links(2) + no_hard_links(3));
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
