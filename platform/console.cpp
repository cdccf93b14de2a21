#include "platform/console.h"
#include "platform/signals.h"

#include <cerrno>
#include <string>
#include <sys/ioctl.h>
#include <unistd.h>

#include "platform/secret.h"

namespace kobalt {
namespace {

// Standard output (or error) through our own buffer: one write(2) per 64 KiB
// instead of one per text, which matters when a block counter is printed per
// block. The buffer carries key lines too: its pages are kept private, and
// what it held is wiped once written out.
class StdoutConsole final : public Console {
public:
    StdoutConsole() : terminal_(::isatty(STDOUT_FILENO) == 1) {
        buffer_.reserve(kLimit);
        keep_pages_private(buffer_.data(), buffer_.capacity());
    }
    ~StdoutConsole() override { flush(); }

    void set_descriptor(int descriptor) {
        flush();
        descriptor_ = descriptor;
        terminal_ = ::isatty(descriptor) == 1;
    }

    void flush() override {
        std::size_t done = 0;
        while (done < buffer_.size()) {
            const ssize_t n = ::write(descriptor_, buffer_.data() + done, buffer_.size() - done);
            // A stop signal while standard output stalls drops the rest:
            // the run must end, not wait for a reader.
            if (n < 0 && errno == EINTR && !break_pending()) continue;
            if (n <= 0) break;  // nothing sensible to do when stdout is gone
            done += static_cast<std::size_t>(n);
        }
        wipe_memory(buffer_.data(), buffer_.size());
        buffer_.clear();
    }

    bool is_terminal() const override { return terminal_; }
    unsigned columns() const override {
        struct winsize size {};
        if (!terminal_ || ::ioctl(descriptor_, TIOCGWINSZ, &size) != 0) return 0;
        return size.ws_col;
    }
    std::span<const char> memory() const { return {buffer_.data(), buffer_.capacity()}; }

private:
    void put(std::string_view text) override {
        // Written out first rather than moved to a larger block, which would
        // leave the old one unwiped.
        if (buffer_.size() + text.size() > buffer_.capacity()) flush();
        buffer_.append(text);
        if (buffer_.size() >= kLimit) flush();
    }

    static constexpr std::size_t kLimit = 64 * 1024;
    std::string buffer_;
    int descriptor_ = STDOUT_FILENO;
    bool terminal_;
};

Console* current = nullptr;

StdoutConsole& standard_output() {
    static StdoutConsole instance;
    return instance;
}

}  // namespace

Console& console() { return current ? *current : standard_output(); }

std::span<const char> standard_output_memory() { return standard_output().memory(); }

void set_console(Console* replacement) { current = replacement; }

void set_console_descriptor(int descriptor) { standard_output().set_descriptor(descriptor); }

bool standard_output_is_terminal() { return ::isatty(STDOUT_FILENO) == 1; }

}  // namespace kobalt
