// Aside names: how they are made, and how a leftover's run is told ended.
#include "aside_names.h"

#include <atomic>
#include <cerrno>
#include <climits>
#include <csignal>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <numeric>
#include <sstream>
#include <string_view>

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
const AsideRun& own_run()
{
    static const AsideRun run{::getpid(), start_time_of(::getpid())};
    return run;
}

// 64-bit FNV-1a, carried on from `hash` over `text` and a zero byte, which
// keeps one field from running into the next.
std::uint64_t hash_on(std::uint64_t hash, const std::string& text)
{
    constexpr std::uint64_t prime = 0x100000001b3U;
    hash = std::accumulate(text.begin(), text.end(), hash, [](std::uint64_t sum, char byte) {
        return (sum ^ static_cast<unsigned char>(byte)) * prime;
    });
    return hash * prime;
}

// Over the old name, the run and the counter.
std::uint64_t check_value(const std::string& name, const AsideRun& run, unsigned long long counter)
{
    constexpr std::uint64_t offset_basis = 0xcbf29ce484222325U;
    std::uint64_t hash = hash_on(offset_basis, name);
    hash = hash_on(hash, std::to_string(run.pid));
    hash = hash_on(hash, std::to_string(run.start_time));
    return hash_on(hash, std::to_string(counter));
}

// The decimal number that `text` spells, digits only; false where it is
// empty, holds anything else, or exceeds what an unsigned long long holds.
bool parse_decimal(std::string_view text, unsigned long long& value)
{
    if (text.empty()) {
        return false;
    }
    value = 0;
    for (const char digit : text) {
        if (digit < '0' || digit > '9') {
            return false;
        }
        const auto next = static_cast<unsigned long long>(digit - '0');
        if (value > (ULLONG_MAX - next) / 10) {
            return false;
        }
        value = value * 10 + next;
    }
    return true;
}

// The next field of an aside name, up to a '-' or the end.
std::string_view next_field(std::string_view& rest)
{
    const std::size_t end = rest.find('-');
    const std::string_view field = rest.substr(0, end);
    rest = end == std::string_view::npos ? std::string_view() : rest.substr(end + 1);
    return field;
}

}  // namespace

std::string aside_name(const std::string& name, const AsideRun& run, unsigned long long counter)
{
    char check[17];
    // 16 hexadecimal digits and the zero byte always fit.
    std::snprintf(check, sizeof check, "%016llx",  // NOLINT(cert-err33-c)
                  static_cast<unsigned long long>(check_value(name, run, counter)));
    return name + mark_word + std::to_string(run.pid) + "-" + std::to_string(run.start_time) + "-" +
           std::to_string(counter) + "-" + check;
}

std::string next_aside_name(const char* name)
{
    static std::atomic<unsigned long long> counter{0};
    return aside_name(name, own_run(), ++counter);
}

std::uint64_t own_check_value(const std::string& name)
{
    // Counters of aside names start at 1.
    return check_value(name, own_run(), 0);
}

bool aside_name_fits(const char* name)
{
    // The longest marks: a process id of 10 digits, a start time and a
    // counter of 20, a check value of 16, and their four dashes.
    constexpr std::size_t longest_mark = sizeof mark_word - 1 + 10 + 20 + 20 + 16 + 4;
    return std::strlen(name) + longest_mark <= NAME_MAX;
}

std::optional<AsideName> parse_aside_name(const std::string& entry)
{
    const std::size_t mark = entry.rfind(mark_word);
    if (mark == 0 || mark == std::string::npos) {
        return std::nullopt;
    }
    std::string_view rest = std::string_view(entry).substr(mark + std::strlen(mark_word));
    unsigned long long pid = 0;
    unsigned long long start_time = 0;
    unsigned long long counter = 0;
    if (!parse_decimal(next_field(rest), pid) || !parse_decimal(next_field(rest), start_time) ||
        !parse_decimal(next_field(rest), counter) || pid == 0 || pid > INT_MAX) {
        return std::nullopt;
    }
    AsideName aside{entry.substr(0, mark), {static_cast<pid_t>(pid), start_time}};
    // No person writes the check value by chance, and every number has the
    // one spelling a run gives it.
    if (aside_name(aside.old_name, aside.run, counter) != entry) {
        return std::nullopt;
    }
    return aside;
}

bool is_this_run(const AsideRun& run)
{
    return run.pid == own_run().pid && run.start_time == own_run().start_time;
}

bool run_has_ended(const AsideRun& run)
{
    const unsigned long long now = start_time_of(run.pid);
    if (now != 0) {
        // The id may since have gone to another process.
        return now != run.start_time;
    }
    return ::kill(run.pid, 0) != 0 && errno == ESRCH;
}

