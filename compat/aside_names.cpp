// Aside names: how they are made, and how a leftover's run is told ended.
#include "aside_names.h"

#include <atomic>
#include <cerrno>
#include <climits>
#include <csignal>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <sstream>

#include <unistd.h>

namespace {

const char mark_word[] = ".ren-";

// When the process `pid` started, in clock ticks since boot; 0 where there
// is no such process here, or /proc cannot tell.
unsigned long long start_time_of(pid_t pid)
{
    std::ifstream stat_file("/proc/" + std::to_string(pid) + "/stat");
    std::string line;
    std::getline(stat_file, line);
    // The command name, in parentheses, may hold blanks and parentheses
    // itself: the fields are counted from its closing one.
    const std::size_t name_end = line.rfind(')');
    if (name_end == std::string::npos) {
        return 0;
    }
    std::istringstream fields(line.substr(name_end + 1));
    std::string field;
    // The state, the 3rd field, comes first; the start time is the 22nd.
    for (int number = 3; number <= 22; ++number) {
        fields >> field;
    }
    return fields ? std::strtoull(field.c_str(), nullptr, 10) : 0;
}

// Read once, and only by a run that sets a name aside or meets one.
unsigned long long own_start_time()
{
    static const unsigned long long start_time = start_time_of(::getpid());
    return start_time;
}

const std::string& run_mark()
{
    static const std::string mark =
        mark_word + std::to_string(::getpid()) + "-" + std::to_string(own_start_time()) + "-";
    return mark;
}

bool is_number(const std::string& text)
{
    return !text.empty() && text.size() <= 20 && text.find_first_not_of("0123456789") == std::string::npos;
}

bool run_has_ended(pid_t pid, unsigned long long start_time)
{
    if (pid == ::getpid() && start_time == own_start_time()) {
        return false;
    }
    const unsigned long long now = start_time_of(pid);
    if (now != 0) {
        // The id may since have gone to another process.
        return now != start_time;
    }
    return ::kill(pid, 0) != 0 && errno == ESRCH;
}

}  // namespace

std::string next_aside_name(const char* name)
{
    static std::atomic<unsigned long long> counter{0};
    return name + run_mark() + std::to_string(++counter);
}

bool aside_name_fits(const char* name)
{
    constexpr std::size_t longest_counter = 20;
    return std::strlen(name) + run_mark().size() + longest_counter <= NAME_MAX;
}

std::optional<std::string> old_name_left_by_ended_run(const std::string& entry)
{
    const std::size_t mark = entry.rfind(mark_word);
    if (mark == 0 || mark == std::string::npos) {
        return std::nullopt;
    }
    std::istringstream fields(entry.substr(mark + std::strlen(mark_word)));
    std::string pid;
    std::string start_time;
    std::string counter;
    if (!std::getline(fields, pid, '-') || !std::getline(fields, start_time, '-') || !std::getline(fields, counter) ||
        !is_number(pid) || !is_number(start_time) || !is_number(counter) || pid.size() > 9) {
        return std::nullopt;
    }
    if (!run_has_ended(static_cast<pid_t>(std::stol(pid)), std::stoull(start_time))) {
        return std::nullopt;
    }
    return entry.substr(0, mark);
}
