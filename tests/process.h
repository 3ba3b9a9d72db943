#ifndef REN_TESTS_PROCESS_H
#define REN_TESTS_PROCESS_H

#include <chrono>
#include <filesystem>
#include <optional>
#include <string>
#include <vector>

#include <sys/types.h>

// A program to run, the command that starts it where it cannot start on its
// own (wine for the Windows build, qemu for another architecture), and the
// suite's preload library built for it, where there is one.
struct ProgramUnderTest {
    // Names given relative to the caller's directory, made absolute, since
    // the program runs in a scratch directory of its own.
    static ProgramUnderTest from_command_line(const std::string& path, const std::vector<std::string>& launcher,
                                              const std::string& preload = {});

    std::string path;
    std::vector<std::string> launcher;
    std::string preload;
    bool is_windows_build() const;
};

enum class StdoutMode {
    pipe,         // captured
    closed,       // file descriptor 1 not open
    broken_pipe,  // a pipe whose reader is gone before the program starts
};

enum class StdinMode {
    pipe,    // fed by the test
    closed,  // file descriptor 0 not open
};

struct Outcome {
    std::string out;
    std::string err;
    // -1 when the process did not exit by itself. Before the program starts,
    // 125: the user could not be changed, 126: the directory could not be
    // entered, 127: the program could not be started.
    int exit_status = -1;
    int signal = 0;        // the signal that ended it, if one did
};

// One run of the program under test, as a real process in `directory`.
class RunningProgram {
public:
    struct User {
        uid_t uid;
        gid_t gid;
    };

    struct Options {
        StdinMode stdin_mode = StdinMode::pipe;
        StdoutMode stdout_mode = StdoutMode::pipe;
        std::vector<std::string> arguments;
        std::vector<std::string> extra_environment;  // NAME=VALUE
        std::optional<User> run_as;                   // needs root
    };

    RunningProgram(const ProgramUnderTest& program, const std::filesystem::path& directory,
                   const Options& options);
    ~RunningProgram();
    RunningProgram(const RunningProgram&) = delete;
    RunningProgram& operator=(const RunningProgram&) = delete;

    void write_input(const std::string& bytes);
    void close_input();
    // Reads standard output until it holds `size` bytes in all, or the
    // deadline passes, or the output ends; returns all read so far.
    const std::string& read_output_until(std::size_t size, std::chrono::milliseconds timeout);
    // Keeps both outputs drained, so that the program is never held up, until
    // `descriptor` is readable; false when the outputs end or `timeout`
    // passes first.
    bool wait_until_readable(int descriptor, std::chrono::milliseconds timeout);
    // True when the process has ended by itself within `timeout`.
    bool exits_within(std::chrono::milliseconds timeout);
    // True when the process has stopped within `timeout`, as the preload
    // library stops it; resume() continues it.
    bool stops_within(std::chrono::milliseconds timeout);
    void resume();
    // Closes the input, reads both outputs to their end and waits; a
    // process still running after `timeout` is killed.
    Outcome finish(std::chrono::milliseconds timeout);
    void kill(int signal);
    pid_t pid() const { return pid_; }

private:
    enum class Change { none, stopped, ended };

    bool drain(std::chrono::steady_clock::time_point deadline, std::size_t out_size_wanted, int awaited = -1);
    bool reap(bool block);
    // What waitpid reports with `wait_options`, recorded where the process
    // has ended.
    Change check(int wait_options);
    // Waits, keeping both outputs drained, for the process to end, or with
    // WUNTRACED also to stop; Change::none when `timeout` passes first.
    Change await_change(std::chrono::milliseconds timeout, int wait_options);

    pid_t pid_ = -1;
    int input_ = -1;
    int output_ = -1;
    int errors_ = -1;
    bool reaped_ = false;
    Outcome outcome_;
};

// Starts the program, writes `input`, closes it and collects the outcome.
Outcome run_program(const ProgramUnderTest& program, const std::filesystem::path& directory,
                    const std::string& input,
                    const RunningProgram::Options& options = {},
                    std::chrono::milliseconds timeout = std::chrono::seconds(120));

#endif
