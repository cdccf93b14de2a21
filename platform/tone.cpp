/*
 * Sounds a tone through the PC speaker's input device when one can be opened, otherwise rings the
 * terminal bell; a test may replace the speaker. The constructor looks for the device once;
 * start_tone sends the frequency and stop_tone sends zero.
 */
#include "platform/tone.h"

#include <array>
#include <cerrno>
#include <fcntl.h>
#include <glob.h>
#include <linux/input.h>
#include <unistd.h>

namespace kobalt {
namespace {

void write_all(int fd, const void* data, std::size_t size) {
    // Repeats the write while a signal interrupts it; any other failure is dropped.
    while (::write(fd, data, size) < 0 && errno == EINTR) {
    }
}

// The pcspkr input device when one is present and writable, otherwise a bell
// to the controlling terminal; never standard output, which carries only the
// program's texts.
class SystemSpeaker final : public Speaker {
public:
    SystemSpeaker() {
        glob_t found{};
        if (::glob("/dev/input/by-path/*-event-spkr", 0, nullptr, &found) == 0) {
            // The first matching device that opens for writing is kept; the loop stops once
            // event_fd_ is set.
            for (std::size_t i = 0; i < found.gl_pathc && event_fd_ < 0; ++i)
                event_fd_ = ::open(found.gl_pathv[i], O_WRONLY | O_CLOEXEC);
        }
        ::globfree(&found);
    }
    ~SystemSpeaker() override {
        if (event_fd_ >= 0) ::close(event_fd_);
    }

    bool start_tone(unsigned hertz) override {
        if (event_fd_ >= 0) {
            send(static_cast<int>(hertz));
            return true;
        }
        const int tty = ::open("/dev/tty", O_WRONLY | O_NOCTTY | O_CLOEXEC);
        if (tty >= 0) {
            write_all(tty, "\a", 1);
            ::close(tty);
        }
        // False tells the caller that no tone was started, at most a bell.
        return false;
    }

    void stop_tone() override {
        if (event_fd_ >= 0) send(0);
    }

private:
    void send(int hertz) {
        input_event event{};
        event.type = EV_SND;
        event.code = SND_TONE;
        event.value = hertz;
        write_all(event_fd_, &event, sizeof event);
    }

    int event_fd_ = -1;
};

Speaker* current = nullptr;

}  // namespace

Speaker& speaker() {
    static SystemSpeaker system_speaker;
    return current ? *current : system_speaker;
}

void set_speaker(Speaker* replacement) { current = replacement; }

}  // namespace kobalt
