#include "series.h"

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <cstring>
#include <iterator>
#include <stdexcept>
#include <vector>

#include <sys/inotify.h>
#include <unistd.h>

namespace {

// Every name that a rename or a link gives in one directory, as it comes.
class NameWatch {
public:
    explicit NameWatch(const std::filesystem::path& directory)
        : descriptor_(::inotify_init1(IN_CLOEXEC | IN_NONBLOCK))
    {
        if (descriptor_ < 0 || ::inotify_add_watch(descriptor_, directory.c_str(), IN_CREATE | IN_MOVED_TO) < 0) {
            throw std::runtime_error("inotify " + directory.string() + ": " + std::strerror(errno));
        }
    }

    ~NameWatch() { ::close(descriptor_); }
    NameWatch(const NameWatch&) = delete;
    NameWatch& operator=(const NameWatch&) = delete;

    int descriptor() const { return descriptor_; }

    // Reads the names given so far; true when `name` is among them.
    bool saw(const std::string& name) const
    {
        alignas(inotify_event) char buffer[65536];
        bool seen = false;
        ssize_t got = 0;
        while ((got = ::read(descriptor_, buffer, sizeof buffer)) > 0) {
            for (const char* next = buffer; next < buffer + got;) {
                inotify_event event{};
                std::memcpy(&event, next, sizeof event);
                seen = seen || (event.len > 0 && name == next + sizeof event);
                next += sizeof event + event.len;
            }
        }
        return seen;
    }

private:
    int descriptor_;
};

}  // namespace

const std::string prompts =
    "\xC0\xD4\xB7\xC2 : 1, \xC3\xE2\xB7\xC2 : 2\r\n"
    "data \xB0\xB3\xBC\xF6? : ";

std::string content_of(int number)
{
    return "data of file " + std::to_string(number) + "\n";
}

std::string name_of(int number, const std::string& extension)
{
    return "." + std::to_string(number) + "." + extension;
}

Listing series(int files, int renamed, const std::string& extension)
{
    Listing listing;
    for (int number = 1; number <= files; ++number) {
        listing[name_of(number, number <= renamed ? extension : "txt")] = content_of(number);
    }
    return listing;
}

std::set<std::string> names_in(const Listing& listing)
{
    std::set<std::string> names;
    for (const auto& entry : listing) {
        names.insert(entry.first);
    }
    return names;
}

int count_renamed(const std::set<std::string>& names)
{
    return static_cast<int>(std::count_if(names.begin(), names.end(), [](const std::string& name) {
        return name.size() > 3 && name.compare(name.size() - 3, 3, ".in") == 0;
    }));
}

void write_series(const ScratchDirectory& scratch, int files)
{
    for (const auto& [name, content] : series(files)) {
        scratch.write_file(name, content);
    }
}

namespace {

std::string first_few(const std::vector<std::string>& names)
{
    constexpr std::size_t shown = 5;
    std::string text;
    for (std::size_t index = 0; index < names.size() && index < shown; ++index) {
        text += " " + names[index];
    }
    if (names.size() > shown) {
        text += " and " + std::to_string(names.size() - shown) + " more";
    }
    return text;
}

}  // namespace

std::string difference(const std::set<std::string>& actual, const std::set<std::string>& expected)
{
    std::vector<std::string> unexpected;
    std::vector<std::string> missing;
    std::set_difference(actual.begin(), actual.end(), expected.begin(), expected.end(), std::back_inserter(unexpected));
    std::set_difference(expected.begin(), expected.end(), actual.begin(), actual.end(), std::back_inserter(missing));
    std::string text;
    if (!unexpected.empty()) {
        text += "unexpected:" + first_few(unexpected) + "\n";
    }
    if (!missing.empty()) {
        text += "missing:" + first_few(missing) + "\n";
    }
    return text;
}

std::string difference(const Listing& actual, const Listing& expected)
{
    std::string text = difference(names_in(actual), names_in(expected));
    std::vector<std::string> changed;
    for (const auto& [name, content] : actual) {
        const auto found = expected.find(name);
        if (found != expected.end() && found->second != content) {
            changed.push_back(name);
        }
    }
    if (!changed.empty()) {
        text += "other content:" + first_few(changed) + "\n";
    }
    return text;
}

Outcome signal_at(const ProgramUnderTest& program, const std::filesystem::path& directory, const std::string& input,
                  const std::string& moment, int signal)
{
    const NameWatch watch(directory);
    RunningProgram running(program, directory, {});
    running.write_input(input);
    running.close_input();

    const auto deadline = std::chrono::steady_clock::now() + std::chrono::minutes(1);
    while (!watch.saw(moment)) {
        const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(
            deadline - std::chrono::steady_clock::now());
        if (left.count() <= 0 || !running.wait_until_readable(watch.descriptor(), left)) {
            break;
        }
    }
    running.kill(signal);
    return running.finish(std::chrono::minutes(1));
}
