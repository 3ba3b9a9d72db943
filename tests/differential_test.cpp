// The native and the Windows build, fed the same generated inputs against the
// same fixture, must write the same bytes, end with the same status and leave
// the same files. On the Windows side the cases run in a few batch files, so
// that Wine starts a handful of times rather than once per case.
//   differential_tests --native PATH --windows PATH --launcher COMMAND...
//                      [--seed N] [--cases N]
#include <gtest/gtest.h>

#include <csignal>
#include <algorithm>
#include <cstdint>
#include <cstring>
#include <fstream>
#include <iostream>
#include <iterator>
#include <map>
#include <memory>
#include <random>
#include <sstream>
#include <string>
#include <vector>

#include "process.h"
#include "scratch_directory.h"

namespace {

using namespace std::chrono_literals;
using Listing = std::map<std::string, std::string>;

// What main reads from the command line and the test body uses. The number of batches has no
// option of its own. At 240 cases, 4 batches take 60 cases apiece.
struct Settings {
    ProgramUnderTest native;
    ProgramUnderTest windows;
    std::uint32_t seed = 20261220;
    int cases = 240;
    int batches = 4;
};

// A TEST body takes no arguments, so main and the tests share this one instance. It must be filled
// in before RUN_ALL_TESTS.
Settings& settings()
{
    static Settings instance;
    return instance;
}

const Listing fixture = {{".1.txt", "one\n"},       {".2.txt", "two\n"},        {".4.txt", "four\n"},
                         {".2.out", "older out\n"}, {".3.in", "older in\n"}};

// Builds answers from digits, signs, blanks, line ends, letters, bytes 0x80
// to 0xFF and overlong numbers. A positive number that could be read as the
// count stays small, so no case starts a series of millions of commands: an
// overlong positive number stands only first, where it fails the kind read.
class InputGenerator {
public:
    // The same seed gives the same inputs in the same build. Adding, dropping or moving a draw
    // changes what follows it for a given seed.
    explicit InputGenerator(std::uint32_t seed) : random_(seed) {}

    std::string next()
    {
        std::string input;
        if (chance(30)) {
            input += white_space();
        }
        const int items = pick(1, 4);
        for (int item = 0; item < items; ++item) {
            const bool is_number = chance(70);
            // A number after the first item is always set apart by white space, so its digits
            // cannot join those before it into a larger count. Junk may stick to a number: "1" and
            // "e5" can give "1e5", from which an int read takes 1 and leaves "e5" for the next
            // read to fail on.
            if (item > 0 && (is_number || chance(60))) {
                input += white_space();
            }
            input += is_number ? number(item == 0) : junk();
        }
        // One input in five or so gets no line end here, so the last read may run into the end of
        // input.
        if (chance(80)) {
            input += chance(50) ? "\n" : "\r\n";
        }
        return input;
    }

private:
    // Both ends are included: chance(30) holds for draws 1 to 30 out of 1 to 100.
    int pick(int low, int high) { return std::uniform_int_distribution<int>(low, high)(random_); }
    bool chance(int percent) { return pick(1, 100) <= percent; }

    // The array's size is deduced, so a table can grow without a count to keep in step. An entry
    // listed twice is twice as likely.
    template <std::size_t size>
    std::string one_of(const char* const (&choices)[size])
    {
        return choices[pick(0, static_cast<int>(size) - 1)];
    }

    std::string white_space()
    {
        static const char* const blanks[] = {" ", "\t", "\n", "\r\n", "\n\n", "  \r\n\t\n", "\v\f "};
        return one_of(blanks);
    }

    // Leading zeros can occur, so even ten digits may still fit an int: "0000000012" reads as 12.
    std::string digits(int count)
    {
        std::string text;
        for (int index = 0; index < count; ++index) {
            text += static_cast<char>('0' + pick(0, 9));
        }
        return text;
    }

    // A large value is let through as the first item, where it can only be the kind, or behind a
    // lone "-", where the count is negative and nothing is renamed. Other signs, "+" among them,
    // keep a later number small.
    std::string number(bool first)
    {
        static const char* const signs[] = {"", "", "", "+", "-", "-", "+-", "--", "- "};
        const std::string sign = one_of(signs);
        const bool may_be_large = first || sign == "-";
        // Draws 4 and 5 are the large values, so a number that must stay small draws from 0 to 3.
        switch (pick(0, may_be_large ? 5 : 3)) {
        case 0:
            return sign + std::to_string(pick(0, 12));
        case 1:
            return sign + std::string(static_cast<std::size_t>(pick(1, 3)), '0') + std::to_string(pick(0, 9));
        // Two draws share this range, which doubles its weight: 0 to 5 spans the fixture's numbers
        // and one step beyond on either side.
        case 2:
        case 3:
            return sign + std::to_string(pick(0, 5));
        case 4:
            return sign + digits(pick(10, 25));
        // The two sides of int's upper limit: 2147483647 fits and 2147483648 does not, yet with
        // "-" in front both fit.
        default:
            return sign + (chance(50) ? "2147483647" : "2147483648");
        }
    }

    std::string junk()
    {
        static const char* const words[] = {"abc", "x", "e5", ".", ",", "0x", "\xA3\xB3", "+", "-"};
        if (chance(40)) {
            std::string bytes;
            for (int count = pick(1, 3); count > 0; --count) {
                bytes += static_cast<char>(pick(0x80, 0xFF));
            }
            return bytes;
        }
        return one_of(words);
    }

    std::mt19937 random_;
};

std::string escaped(const std::string& bytes)
{
    std::ostringstream text;
    for (const char byte : bytes) {
        // Where char is signed, a byte such as 0xC0 is negative and would index outside `hex`. As
        // unsigned it splits into 12 and 0, giving \xC0.
        const auto value = static_cast<unsigned char>(byte);
        // The backslash is escaped too, so a \x in the message always stands for a byte.
        if (value >= 0x20 && value < 0x7F && byte != '\\') {
            text << byte;
        } else {
            static const char hex[] = "0123456789ABCDEF";
            text << "\\x" << hex[value >> 4] << hex[value & 0xF];
        }
    }
    return text.str();
}

// Binary mode keeps CR LF apart from LF, which the comparison depends on. A file that cannot be
// opened reads as empty.
std::string read_file(const std::filesystem::path& path)
{
    std::ifstream file(path, std::ios::binary);
    return {std::istreambuf_iterator<char>(file), std::istreambuf_iterator<char>()};
}

std::string wine_path(const std::filesystem::path& path)
{
    // Wine's drive Z: is the Unix root.
    std::string text = "Z:" + std::filesystem::absolute(path).string();
    std::replace(text.begin(), text.end(), '/', '\\');
    return text;
}

struct Result {
    std::string out;
    int exit_status = -1;
    Listing listing;
    std::string err;  // shown where the builds differ
};

// The parent directory must exist already. Each stream is a temporary, closed at the end of its
// statement, so the files are complete before a program runs on them.
void write_fixture(const std::filesystem::path& directory)
{
    std::filesystem::create_directory(directory);
    for (const auto& [name, content] : fixture) {
        std::ofstream(directory / name, std::ios::binary) << content;
    }
}

// The map orders entries by name, so the order in which the file system lists them cannot make two
// equal directories differ.
Listing listing_of(const std::filesystem::path& directory)
{
    Listing listing;
    for (const auto& entry : std::filesystem::directory_iterator(directory)) {
        listing[entry.path().filename().string()] = read_file(entry.path());
    }
    return listing;
}

std::vector<Result> run_natively(const std::vector<std::string>& inputs, const std::filesystem::path& root)
{
    std::vector<Result> results;
    results.reserve(inputs.size());
    for (std::size_t index = 0; index < inputs.size(); ++index) {
        const std::filesystem::path directory = root / std::to_string(index);
        write_fixture(directory);
        const Outcome outcome = run_program(settings().native, directory, inputs[index]);
        results.push_back({outcome.out, outcome.exit_status, listing_of(directory), outcome.err});
    }
    return results;
}

// Works in three passes: lay out the directories, inputs and scripts; run the batches; then
// collect the results in input order, whichever batch ran them.
std::vector<Result> run_on_windows(const std::vector<std::string>& inputs, const std::filesystem::path& root)
{
    // Kept outside the case directories, so that the redirected files do not turn up in their
    // listings.
    const std::filesystem::path io = root / "io";
    std::filesystem::create_directory(io);
    const std::string program = wine_path(settings().windows.path);
    std::vector<std::ostringstream> scripts(static_cast<std::size_t>(settings().batches));
    for (std::size_t index = 0; index < inputs.size(); ++index) {
        const std::string name = std::to_string(index);
        write_fixture(root / name);
        std::ofstream(io / (name + ".in"), std::ios::binary) << inputs[index];
        // Dealt out in turn: with 4 scripts, cases 0, 4 and 8 go to the first and case 5 to the
        // second.
        std::ostringstream& script = scripts[index % scripts.size()];
        // The status is echoed straight after the program, before another command can change it.
        // The blank before > matters: in "echo 0> file" the interpreter would take the 0 as a
        // handle number. The closing "cd .." lets the next case's relative cd work.
        script << "cd " << name << "\r\n"
               << '"' << program << "\" < ..\\io\\" << name << ".in > ..\\io\\" << name << ".out 2> ..\\io\\"
               << name << ".err\r\n"
               << "echo %ERRORLEVEL% > ..\\io\\" << name << ".status\r\n"
               << "cd ..\r\n";
    }

    // The launcher starts the interpreter once per batch; the scripts then call the program
    // directly.
    ProgramUnderTest interpreter{"cmd", settings().windows.launcher, {}};
    std::vector<std::unique_ptr<RunningProgram>> batches;
    for (std::size_t batch = 0; batch < scripts.size(); ++batch) {
        const std::string script_name = "batch" + std::to_string(batch) + ".bat";
        std::ofstream(root / script_name, std::ios::binary) << "@echo off\r\n" << scripts[batch].str();
        RunningProgram::Options options;
        options.arguments = {"/c", script_name};
        batches.push_back(std::make_unique<RunningProgram>(interpreter, root, options));
    }
    // The batches are all created before the first is waited for. A failure here is not fatal, so
    // the results that were written are still collected.
    for (const auto& batch : batches) {
        const Outcome outcome = batch->finish(600s);
        EXPECT_EQ(outcome.exit_status, 0) << "a batch did not finish: " << outcome.err;
    }

    std::vector<Result> results;
    results.reserve(inputs.size());
    for (std::size_t index = 0; index < inputs.size(); ++index) {
        const std::string name = std::to_string(index);
        const std::string status = read_file(io / (name + ".status"));
        // std::stoi throws on an empty string, so a case whose status was never written gets -1
        // instead. It stops at the blank that echo leaves after the number.
        results.push_back({read_file(io / (name + ".out")), status.empty() ? -1 : std::stoi(status),
                           listing_of(root / name), read_file(io / (name + ".err"))});
    }
    return results;
}

TEST(Differential, BothBuildsAgreeOnGeneratedInputs)
{
    const Settings& setting = settings();
    InputGenerator generator(setting.seed);
    std::vector<std::string> inputs;
    inputs.reserve(static_cast<std::size_t>(setting.cases));
    for (int index = 0; index < setting.cases; ++index) {
        inputs.push_back(generator.next());
    }

    const ScratchDirectory native_root;
    const ScratchDirectory windows_root;
    const std::vector<Result> native = run_natively(inputs, native_root.path());
    const std::vector<Result> windows = run_on_windows(inputs, windows_root.path());

    int differing = 0;
    // A difference does not end the test, so one run reports them all. Inputs are generated in
    // order, so case 17 comes back with the same seed and --cases 18.
    for (std::size_t index = 0; index < inputs.size(); ++index) {
        const bool same = native[index].out == windows[index].out &&
                          native[index].exit_status == windows[index].exit_status &&
                          native[index].listing == windows[index].listing;
        if (!same) {
            ++differing;
            ADD_FAILURE() << "seed " << setting.seed << ", case " << index << ", input \""
                          << escaped(inputs[index]) << "\"\n"
                          << "  native:  status " << native[index].exit_status << ", out \""
                          << escaped(native[index].out) << "\", files "
                          << ::testing::PrintToString(native[index].listing) << "\n"
                          << "  windows: status " << windows[index].exit_status << ", out \""
                          << escaped(windows[index].out) << "\", files "
                          << ::testing::PrintToString(windows[index].listing) << ", err \""
                          << escaped(windows[index].err) << "\"";
        }
    }
    std::cout << inputs.size() << " generated cases, seed " << setting.seed << ", " << differing
              << " differing\n";
}

}  // namespace

int main(int argc, char** argv)
{
    ::testing::InitGoogleTest(&argc, argv);
    Settings& setting = settings();
    std::string native_path;
    std::string windows_program;
    std::vector<std::string> launcher;
    // GoogleTest has already taken its own flags out of argv, so what remains is read as pairs of
    // option and value. Each --launcher adds one word to the launcher's command.
    for (int index = 1; index + 1 < argc; index += 2) {
        const std::string option = argv[index];
        const char* const value = argv[index + 1];
        if (option == "--native") {
            native_path = value;
        } else if (option == "--windows") {
            windows_program = value;
        } else if (option == "--launcher") {
            launcher.emplace_back(value);
        } else if (option == "--seed") {
            setting.seed = static_cast<std::uint32_t>(std::stoul(value));
        } else if (option == "--cases") {
            setting.cases = std::stoi(value);
        } else {
            std::cerr << "unknown option: " << option << "\n";
            return 2;
        }
    }
    // The program's name and whole pairs make an odd argc. An even one means that the last option
    // has no value, which the loop passed over.
    if (argc % 2 == 0 || native_path.empty() || windows_program.empty() || launcher.empty()) {
        std::cerr << "usage: " << argv[0]
                  << " --native PATH --windows PATH --launcher COMMAND... [--seed N] [--cases N]\n";
        return 2;
    }
    setting.native = ProgramUnderTest::from_command_line(native_path, {});
    setting.windows = ProgramUnderTest::from_command_line(windows_program, launcher);
    // Writing to a program that has already ended would otherwise kill the test run; ignored, the
    // signal becomes a failed write.
    std::signal(SIGPIPE, SIG_IGN);
    return RUN_ALL_TESTS();
}
