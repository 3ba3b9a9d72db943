/*
 * Runs a program as a child process with its standard streams on pipes, and gathers its output and
 * the way it ended. The constructor forks and execs; the parent keeps its end of each pipe in a
 * member that is -1 when there is none or it has been closed. drain polls both outputs and appends
 * to outcome_, while check calls waitpid and sets reaped_. No thread reads in the background, so
 * output is gathered only while a waiting call runs drain. Whatever finish or a wait has not
 * reaped, the destructor kills and reaps.
 */
#include "process.h"

#include <algorithm>
#include <cerrno>
#include <csignal>
#include <cstring>
#include <iterator>
#include <stdexcept>
#include <thread>

#include <fcntl.h>
#include <grp.h>
#include <poll.h>
#include <sys/wait.h>
#include <unistd.h>

namespace {

void make_pipe(int (&ends)[2])
{
    // Close-on-exec leaves the program only the copies dup2 makes. Without it the child would hold
    // a write end of its own standard input and never see it end.
    if (::pipe2(ends, O_CLOEXEC) != 0) {
        throw std::runtime_error(std::string("pipe2: ") + std::strerror(errno));
    }
}

void close_fd(int& fd)
{
    if (fd >= 0) {
        ::close(fd);
        fd = -1;
    }
}

// The pointers borrow the strings' buffers, so `strings` must outlive them unchanged. The null at
// the end is what exec takes as the end of the list.
std::vector<char*> pointers_to(std::vector<std::string>& strings)
{
    std::vector<char*> pointers;
    pointers.reserve(strings.size() + 1);
    std::transform(strings.begin(), strings.end(), std::back_inserter(pointers),
                   [](std::string& text) { return text.data(); });
    pointers.push_back(nullptr);
    return pointers;
}

}  // namespace

ProgramUnderTest ProgramUnderTest::from_command_line(const std::string& path,
                                                    const std::vector<std::string>& launcher,
                                                    const std::string& preload)
{
    ProgramUnderTest program{std::filesystem::absolute(path).string(), {},
                             preload.empty() ? "" : std::filesystem::absolute(preload).string()};
    for (const std::string& word : launcher) {
        // A bare command name is looked up on PATH; a path is made absolute.
        const bool is_path = word.find('/') != std::string::npos;
        program.launcher.push_back(is_path ? std::filesystem::absolute(word).string() : word);
    }
    return program;
}

bool ProgramUnderTest::is_windows_build() const
{
    return std::filesystem::path(path).extension() == ".exe";
}

RunningProgram::RunningProgram(const ProgramUnderTest& program, const std::filesystem::path& directory,
                               const Options& options)
{
    // Launcher, program, then arguments: {"wine"}, "/b/ren.exe" and {"2"} give wine /b/ren.exe 2,
    // and execvpe looks up the first word. All strings are built before the fork, since the child
    // may not allocate.
    std::vector<std::string> argument_strings = program.launcher;
    argument_strings.push_back(program.path);
    argument_strings.insert(argument_strings.end(), options.arguments.begin(), options.arguments.end());
    std::vector<std::string> environment_strings;
    for (char** variable = environ; *variable != nullptr; ++variable) {
        environment_strings.emplace_back(*variable);
    }
    environment_strings.insert(environment_strings.end(), options.extra_environment.begin(),
                               options.extra_environment.end());
    const std::vector<char*> argv = pointers_to(argument_strings);
    const std::vector<char*> envp = pointers_to(environment_strings);
    const std::string directory_name = directory.string();

    int input_ends[2] = {-1, -1};
    int output_ends[2] = {-1, -1};
    int error_ends[2] = {-1, -1};
    if (options.stdin_mode == StdinMode::pipe) {
        make_pipe(input_ends);
    }
    if (options.stdout_mode != StdoutMode::closed) {
        make_pipe(output_ends);
        // With the only reader closed before the fork, the program's very first write already
        // meets a broken pipe.
        if (options.stdout_mode == StdoutMode::broken_pipe) {
            close_fd(output_ends[0]);
        }
    }
    make_pipe(error_ends);

    pid_ = ::fork();
    if (pid_ < 0) {
        throw std::runtime_error(std::string("fork: ") + std::strerror(errno));
    }
    if (pid_ == 0) {
        // Only async-signal-safe calls from here on.
        ::setpgid(0, 0);
        ::signal(SIGPIPE, SIG_DFL);
        if (input_ends[0] >= 0) {
            ::dup2(input_ends[0], STDIN_FILENO);
        } else {
            ::close(STDIN_FILENO);
        }
        if (output_ends[1] >= 0) {
            ::dup2(output_ends[1], STDOUT_FILENO);
        } else {
            ::close(STDOUT_FILENO);
        }
        ::dup2(error_ends[1], STDERR_FILENO);
        // Groups and gid go before the uid, because after setuid root's right to change them is
        // gone.
        if (options.run_as && (::setgroups(0, nullptr) != 0 || ::setgid(options.run_as->gid) != 0 ||
                               ::setuid(options.run_as->uid) != 0)) {
            ::_exit(125);
        }
        // Entered after the change of user, so the directory's permissions are checked against
        // that user.
        if (::chdir(directory_name.c_str()) != 0) {
            ::_exit(126);
        }
        ::execvpe(argv[0], argv.data(), envp.data());
        ::_exit(127);
    }
    // The parent must drop the child's ends: while it held a write end of an output, read would
    // never report the end and drain would run to its deadline.
    close_fd(input_ends[0]);
    close_fd(output_ends[1]);
    close_fd(error_ends[1]);
    input_ = input_ends[1];
    output_ = output_ends[0];
    errors_ = error_ends[0];
}

RunningProgram::~RunningProgram()
{
    // The negative pid addresses the process group the child made with setpgid, so a launcher's
    // own children are killed too. SIGKILL also ends a stopped process, so the blocking reap
    // returns.
    if (!reaped_) {
        ::kill(-pid_, SIGKILL);
        reap(true);
    }
    close_fd(input_);
    close_fd(output_);
    close_fd(errors_);
}

void RunningProgram::write_input(const std::string& bytes)
{
    std::size_t done = 0;
    while (input_ >= 0 && done < bytes.size()) {
        const ssize_t written = ::write(input_, bytes.data() + done, bytes.size() - done);
        if (written < 0) {
            if (errno == EINTR) {
                continue;
            }
            // The program has stopped reading (EPIPE): the rest is never read.
            return;
        }
        // A write may take only a part: if 65536 of 100000 bytes went, the next starts at offset
        // 65536 with 34464 left.
        done += static_cast<std::size_t>(written);
    }
}

void RunningProgram::close_input()
{
    close_fd(input_);
}

// True only when `awaited` became ready; false when enough output is held, the deadline passes or
// both outputs have ended.
bool RunningProgram::drain(std::chrono::steady_clock::time_point deadline, std::size_t out_size_wanted,
                           int awaited)
{
    while (output_ >= 0 || errors_ >= 0) {
        // Counts output from earlier calls too, and npos is never reached, so it means no limit. A
        // read takes whatever is there, so more than the wanted size may be held.
        if (outcome_.out.size() >= out_size_wanted) {
            return false;
        }
        const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(
            deadline - std::chrono::steady_clock::now());
        if (left.count() <= 0) {
            return false;
        }
        // poll leaves out a negative descriptor, so `awaited` may be -1.
        pollfd watched[3] = {{output_, POLLIN, 0}, {errors_, POLLIN, 0}, {awaited, POLLIN, 0}};
        const int ready = ::poll(watched, 3, static_cast<int>(left.count()));
        if (ready < 0 && errno != EINTR) {
            throw std::runtime_error(std::string("poll: ") + std::strerror(errno));
        }
        int* const descriptors[2] = {&output_, &errors_};
        std::string* const sinks[2] = {&outcome_.out, &outcome_.err};
        for (int index = 0; index < 2; ++index) {
            // Any event counts, not just POLLIN: a pipe whose writer is gone may report only
            // POLLHUP, and the read is what finds its end.
            if (watched[index].revents == 0) {
                continue;
            }
            int& descriptor = *descriptors[index];
            char buffer[65536];
            const ssize_t got = ::read(descriptor, buffer, sizeof buffer);
            if (got > 0) {
                sinks[index]->append(buffer, static_cast<std::size_t>(got));
            } else if (got == 0 || errno != EINTR) {
                close_fd(descriptor);
            }
        }
        // Looked at last, so output that was ready in the same poll is stored before returning.
        if (watched[2].revents != 0) {
            return true;
        }
    }
    return false;
}

bool RunningProgram::wait_until_readable(int descriptor, std::chrono::milliseconds timeout)
{
    return drain(std::chrono::steady_clock::now() + timeout, std::string::npos, descriptor);
}

const std::string& RunningProgram::read_output_until(std::size_t size, std::chrono::milliseconds timeout)
{
    drain(std::chrono::steady_clock::now() + timeout, size);
    return outcome_.out;
}

bool RunningProgram::reap(bool block)
{
    // A reaped process cannot be waited for again, so reaped_ is asked first.
    return reaped_ || check(block ? 0 : WNOHANG) == Change::ended;
}

RunningProgram::Change RunningProgram::check(int wait_options)
{
    int status = 0;
    if (::waitpid(pid_, &status, wait_options) != pid_) {
        return Change::none;
    }
    if (WIFSTOPPED(status)) {
        return Change::stopped;
    }
    reaped_ = true;
    if (WIFEXITED(status)) {
        outcome_.exit_status = WEXITSTATUS(status);
    } else if (WIFSIGNALED(status)) {
        outcome_.signal = WTERMSIG(status);
    }
    return Change::ended;
}

RunningProgram::Change RunningProgram::await_change(std::chrono::milliseconds timeout, int wait_options)
{
    const auto deadline = std::chrono::steady_clock::now() + timeout;
    while (!reaped_) {
        // Checked before the deadline is looked at, so a timeout of zero still notices a process
        // that has already ended.
        const Change change = check(WNOHANG | wait_options);
        if (change != Change::none || std::chrono::steady_clock::now() >= deadline) {
            return change;
        }
        // Keep the pipes drained so a full one never holds the program up.
        drain(std::min(deadline, std::chrono::steady_clock::now() + std::chrono::milliseconds(10)),
              std::string::npos);
        // Once both outputs have ended drain returns at once, and this sleep keeps the loop from
        // spinning.
        std::this_thread::sleep_for(std::chrono::milliseconds(1));
    }
    return Change::ended;
}

bool RunningProgram::exits_within(std::chrono::milliseconds timeout)
{
    return await_change(timeout, 0) == Change::ended;
}

bool RunningProgram::stops_within(std::chrono::milliseconds timeout)
{
    // False as well when the process ends instead of stopping.
    return await_change(timeout, WUNTRACED) == Change::stopped;
}

void RunningProgram::resume()
{
    ::kill(pid_, SIGCONT);
}

Outcome RunningProgram::finish(std::chrono::milliseconds timeout)
{
    // One deadline covers both reading and waiting: if reading takes 59 of 60 seconds, one is left
    // for the exit. The input is closed first, since a program that reads to its end would
    // otherwise not finish.
    const auto deadline = std::chrono::steady_clock::now() + timeout;
    close_input();
    drain(deadline, std::string::npos);
    const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(
        deadline - std::chrono::steady_clock::now());
    if (!exits_within(std::max(left, std::chrono::milliseconds(0)))) {
        ::kill(-pid_, SIGKILL);
        reap(true);
    }
    return outcome_;
}

void RunningProgram::kill(int signal)
{
    ::kill(pid_, signal);
}

Outcome run_program(const ProgramUnderTest& program_to_run, const std::filesystem::path& directory,
                    const std::string& input, const RunningProgram::Options& options,
                    std::chrono::milliseconds timeout)
{
    RunningProgram program(program_to_run, directory, options);
    program.write_input(input);
    return program.finish(timeout);
}
