// The suite's preload library (LD_PRELOAD): holds the program under test at
// a chosen moment, or makes a call of its fail, as the environment asks:
//   REN_TEST_STOP_AFTER="FUNCTION NAME"  after the first call of FUNCTION on
//       NAME that succeeds, the process stops itself (SIGSTOP), so that the
//       suite can act at that moment and then continue it (SIGCONT)
//   REN_TEST_FAIL="FUNCTION ERRNO[,FUNCTION ERRNO...]"  every call of each
//       FUNCTION fails at once with its error number ERRNO
//   REN_TEST_FAIL_ONCE="FUNCTION NAME ERRNO"  the first call of FUNCTION on
//       NAME fails at once with the error number ERRNO; a NAME that ends in
//       * stands for every name that begins with what comes before it
//   REN_TEST_ONE_NUMBER=1                every statx shows one device and
//       inode number, as where a pool passes the numbers of several disks
//       through and two files on two disks may share one
// FUNCTION is flock, link, open, read, rename, renameat2, statx, unlink or
// utimensat; NAME is the first name the call is given, for read the name that
// its descriptor was opened with.
// This library defines read itself, which fortification would define inline.
#undef _FORTIFY_SOURCE

#include <algorithm>
#include <array>
#include <cerrno>
#include <csignal>
#include <cstdarg>
#include <cstdlib>
#include <cstring>
#include <sstream>
#include <string>
#include <vector>

#include <dlfcn.h>
#include <fcntl.h>
#include <stdio.h>
#include <sys/stat.h>
#include <unistd.h>

namespace {

struct Request {
    std::string function;
    std::string argument;
};

Request request_in(const std::string& text)
{
    const std::size_t blank = text.find(' ');
    if (blank == std::string::npos) {
        return {};
    }
    return {text.substr(0, blank), text.substr(blank + 1)};
}

Request request_from(const char* variable)
{
    const char* const value = std::getenv(variable);
    return value == nullptr ? Request{} : request_in(value);
}

// Requests separated by commas.
std::vector<Request> requests_from(const char* variable)
{
    std::vector<Request> requests;
    const char* const value = std::getenv(variable);
    std::istringstream list(value == nullptr ? "" : value);
    for (std::string text; std::getline(list, text, ',');) {
        requests.push_back(request_in(text));
    }
    return requests;
}

const Request stop_after = request_from("REN_TEST_STOP_AFTER");
const std::vector<Request> failures = requests_from("REN_TEST_FAIL");
// Its argument: NAME ERRNO.
const Request failure_once = request_from("REN_TEST_FAIL_ONCE");
const bool one_number = std::getenv("REN_TEST_ONE_NUMBER") != nullptr;

// The names that open gave each descriptor, for read, which takes none.
std::array<std::string, 1024> opened_names;

const char* opened_name(int descriptor)
{
    return descriptor >= 0 && static_cast<std::size_t>(descriptor) < opened_names.size()
               ? opened_names[static_cast<std::size_t>(descriptor)].c_str()
               : "";
}

template <typename Function>
Function* next_definition(const char* name)
{
    return reinterpret_cast<Function*>(::dlsym(RTLD_NEXT, name));
}

// Whether `name` is what `pattern` stands for: itself, or where it ends in *,
// every name that begins with what comes before.
bool matches(const std::string& pattern, const char* name)
{
    if (!pattern.empty() && pattern.back() == '*') {
        return std::strncmp(name, pattern.c_str(), pattern.size() - 1) == 0;
    }
    return pattern == name;
}

// True where `function`, called on `name`, is to fail; errno is then set.
bool fails(const char* function, const char* name)
{
    static bool failed_once = false;
    const std::size_t blank = failure_once.argument.rfind(' ');
    if (!failed_once && failure_once.function == function && blank != std::string::npos &&
        matches(failure_once.argument.substr(0, blank), name)) {
        failed_once = true;
        errno = static_cast<int>(std::strtol(failure_once.argument.c_str() + blank + 1, nullptr, 10));
        return true;
    }
    const auto failure = std::find_if(failures.begin(), failures.end(),
                                      [function](const Request& request) { return request.function == function; });
    if (failure == failures.end()) {
        return false;
    }
    errno = static_cast<int>(std::strtol(failure->argument.c_str(), nullptr, 10));
    return true;
}

int after(const char* function, const char* name, int result)
{
    static bool stopped = false;
    if (result == 0 && !stopped && stop_after.function == function && stop_after.argument == name) {
        stopped = true;
        std::raise(SIGSTOP);
    }
    return result;
}

}  // namespace

// Each takes the place of the C library's function of its name; the names of
// the C library's own parameters are reserved.
// NOLINTBEGIN(readability-inconsistent-declaration-parameter-name)
extern "C" {

// The C library's own flock shares its name with fcntl.h's struct flock.
#pragma GCC diagnostic push
#pragma GCC diagnostic ignored "-Wshadow"
int flock(int descriptor, int operation)
{
    static auto* const next = next_definition<int(int, int)>("flock");
    return fails("flock", "") ? -1 : next(descriptor, operation);
}
#pragma GCC diagnostic pop

int link(const char* from, const char* to)
{
    static auto* const next = next_definition<int(const char*, const char*)>("link");
    return fails("link", from) ? -1 : after("link", from, next(from, to));
}

int open(const char* name, int flags, ...)
{
    static auto* const next = next_definition<int(const char*, int, ...)>("open");
    mode_t mode = 0;
    if ((flags & O_CREAT) != 0 || (flags & O_TMPFILE) == O_TMPFILE) {
        std::va_list arguments;
        va_start(arguments, flags);
        mode = va_arg(arguments, mode_t);
        va_end(arguments);
    }
    if (fails("open", name)) {
        return -1;
    }
    const int descriptor = next(name, flags, mode);
    if (descriptor >= 0 && static_cast<std::size_t>(descriptor) < opened_names.size()) {
        opened_names[static_cast<std::size_t>(descriptor)] = name;
    }
    after("open", name, descriptor >= 0 ? 0 : -1);
    return descriptor;
}

ssize_t read(int descriptor, void* buffer, size_t size)
{
    static auto* const next = next_definition<ssize_t(int, void*, size_t)>("read");
    return fails("read", opened_name(descriptor)) ? -1 : next(descriptor, buffer, size);
}

int rename(const char* from, const char* to)
{
    static auto* const next = next_definition<int(const char*, const char*)>("rename");
    return fails("rename", from) ? -1 : after("rename", from, next(from, to));
}

int renameat2(int from_directory, const char* from, int to_directory, const char* to, unsigned int flags)
{
    static auto* const next = next_definition<int(int, const char*, int, const char*, unsigned int)>("renameat2");
    return fails("renameat2", from) ? -1
                                     : after("renameat2", from, next(from_directory, from, to_directory, to, flags));
}

int statx(int directory, const char* name, int flags, unsigned int mask, struct statx* status)
{
    static auto* const next = next_definition<int(int, const char*, int, unsigned int, struct statx*)>("statx");
    if (fails("statx", name)) {
        return -1;
    }
    const int result = next(directory, name, flags, mask, status);
    if (result == 0 && one_number) {
        status->stx_dev_major = 0;
        status->stx_dev_minor = 0;
        status->stx_ino = 1;
    }
    return after("statx", name, result);
}

int unlink(const char* name)
{
    static auto* const next = next_definition<int(const char*)>("unlink");
    return fails("unlink", name) ? -1 : after("unlink", name, next(name));
}

int utimensat(int directory, const char* name, const struct timespec times[2], int flags)
{
    static auto* const next = next_definition<int(int, const char*, const struct timespec[2], int)>("utimensat");
    return fails("utimensat", name) ? -1 : after("utimensat", name, next(directory, name, times, flags));
}

}  // extern "C"
// NOLINTEND(readability-inconsistent-declaration-parameter-name)
