// Text-mode standard output, as the Windows runtime gives it: every line feed
// written to std::cout leaves the process as CR LF, to a terminal, a file or
// a pipe alike. Installed before main, so the program needs no part in it.
#include <cerrno>
#include <csignal>
#include <cstring>
#include <iostream>
#include <streambuf>

#include <unistd.h>

namespace {

bool write_all(const char* bytes, std::size_t size)
{
    while (size > 0) {
        const ssize_t written = ::write(STDOUT_FILENO, bytes, size);
        if (written < 0) {
            if (errno == EINTR) {
                continue;
            }
            return false;
        }
        bytes += written;
        size -= static_cast<std::size_t>(written);
    }
    return true;
}

// Unbuffered: what the program writes leaves at once, so its flushes, and the
// runtime's own at exit, never find anything held back here.
class CrLfStreambuf final : public std::streambuf {
protected:
    int_type overflow(int_type character) override
    {
        if (traits_type::eq_int_type(character, traits_type::eof())) {
            return traits_type::not_eof(character);
        }
        const char byte = traits_type::to_char_type(character);
        return xsputn(&byte, 1) == 1 ? character : traits_type::eof();
    }

    // Returns how many of the program's bytes were written, so a failed write
    // sets badbit on std::cout and the stream skips every later write.
    std::streamsize xsputn(const char* text, std::streamsize size) override
    {
        std::streamsize done = 0;
        while (done < size) {
            const char* const rest = text + done;
            const auto rest_size = static_cast<std::size_t>(size - done);
            const auto* const line_feed = static_cast<const char*>(std::memchr(rest, '\n', rest_size));
            const std::size_t run_size = line_feed != nullptr ? static_cast<std::size_t>(line_feed - rest) : rest_size;
            if (!write_all(rest, run_size)) {
                return done;
            }
            done += static_cast<std::streamsize>(run_size);
            if (line_feed != nullptr) {
                if (!write_all("\r\n", 2)) {
                    return done;
                }
                ++done;
            }
        }
        return done;
    }
};

class TextModeStdout {
public:
    // Runs before main, where nothing could catch an exception.
    TextModeStdout() noexcept
    {
        // A reader that has gone away must not end the program: the write
        // fails, as it would on Windows, and the renames still happen.
        // Setting SIGPIPE's disposition cannot fail.
        std::signal(SIGPIPE, SIG_IGN);  // NOLINT(cert-err33-c)
        original_ = std::cout.rdbuf(&crlf_);
    }

    // Handed back before the runtime's final flush of std::cout.
    ~TextModeStdout() { std::cout.rdbuf(original_); }

    TextModeStdout(const TextModeStdout&) = delete;
    TextModeStdout& operator=(const TextModeStdout&) = delete;

private:
    CrLfStreambuf crlf_;
    std::streambuf* original_ = nullptr;
};

// Constructed after <iostream>'s initialiser in this file, so std::cout exists.
const TextModeStdout text_mode_stdout;

}  // namespace
