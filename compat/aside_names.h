// Aside names, and which run made them (renamer.h defines the words).
//
// An aside name is the old name, ".ren-", the run's process id, its start
// time, a counter and a check value over all of these, as
// `.1.txt.ren-4242-8813-1-e54bf09d4b0cacd7`. No other process on this system
// shares the id and the start time, so no two runs ever pick one name, and a
// later run can tell whether the one that picked it is at work. The check
// value keeps a name that a person wrote, however like one it looks, from
// being taken for an aside name.
#ifndef REN_COMPAT_ASIDE_NAMES_H
#define REN_COMPAT_ASIDE_NAMES_H

#include <cstdint>
#include <optional>
#include <string>

#include <sys/types.h>

// The run that makes an aside name: a process, and when it started, in clock
// ticks since boot.
struct AsideRun {
    pid_t pid;
    unsigned long long start_time;
};

// The aside name that `run` gives `name` as its `counter`th.
std::string aside_name(const std::string& name, const AsideRun& run, unsigned long long counter);

// An aside name of the run's own for `name`, never handed out before.
std::string next_aside_name(const char* name);

// A value over `name` and this run, like an aside name's check value: the
// same each time this run asks, and unlike any other run's.
std::uint64_t own_check_value(const std::string& name);

// Whether `name` leaves room for any aside name of it.
bool aside_name_fits(const char* name);

// An aside name taken apart: the old name it stands for, and its run.
struct AsideName {
    std::string old_name;
    AsideRun run;
};

// `entry` taken apart, where it is an aside name that a run made, to the
// byte; nothing for any other name.
std::optional<AsideName> parse_aside_name(const std::string& entry);

// Whether `run` is this process.
bool is_this_run(const AsideRun& run);

// Whether `run` has ended, as far as this process can see: a run in another
// PID namespace or on another host cannot be seen from here and counts as
// ended. What is done with its names is safe even so: a name is removed only
// once it is seen to be a second name, and an old name is given back by a
// link, which never replaces a file.
bool run_has_ended(const AsideRun& run);

#endif
