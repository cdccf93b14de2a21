#include "platform/terminal_prompt.h"

#include <cerrno>
#include <csignal>
#include <fcntl.h>
#include <termios.h>
#include <unistd.h>

#include "platform/signals.h"

namespace kobalt {
namespace {

// Bytes kept of one answer. A key is at most 64 characters: a longer
// answer is kept long enough to be refused as too long, never cut to fit.
constexpr std::size_t ANSWER_LIMIT = 1024;

// The terminal whose echo is off, for the one handler that cannot wait for
// the run to end in order (SIGQUIT). Set while a prompt waits.
volatile sig_atomic_t quiet_terminal = -1;
struct termios quiet_terminal_settings {};

// Puts `settings` back on `fd`. From a background process group the change
// would stop the process (SIGTTOU); with that signal blocked it goes
// through. Safe in a signal handler (prompts come before any worker thread).
void restore_settings(int fd, const struct termios& settings) {
    sigset_t ttou;
    sigset_t previous;
    sigemptyset(&ttou);
    sigaddset(&ttou, SIGTTOU);
    ::sigprocmask(SIG_BLOCK, &ttou, &previous);
    while (::tcsetattr(fd, TCSANOW, &settings) != 0 && errno == EINTR) {
    }
    ::sigprocmask(SIG_SETMASK, &previous, nullptr);
}

// Ctrl-\ at the prompt: echo back on, then the signal's own action (the
// handler was reset on entry, and SA_NODEFER lets the signal act at once).
extern "C" void restore_then_quit(int signal) {
    const int saved_errno = errno;
    if (quiet_terminal >= 0) restore_settings(quiet_terminal, quiet_terminal_settings);
    ::raise(signal);
    errno = saved_errno;
}

void write_all(int fd, std::string_view text) {
    while (!text.empty()) {
        const ssize_t n = ::write(fd, text.data(), text.size());
        if (n < 0 && errno == EINTR && !break_pending()) continue;
        if (n <= 0) return;
        text.remove_prefix(static_cast<std::size_t>(n));
    }
}

class Descriptor {
public:
    explicit Descriptor(int fd) : fd_(fd) {}
    ~Descriptor() {
        if (fd_ >= 0) ::close(fd_);
    }
    Descriptor(const Descriptor&) = delete;
    Descriptor& operator=(const Descriptor&) = delete;
    int fd() const { return fd_; }

private:
    int fd_;
};

int open_terminal() { return ::open("/dev/tty", O_RDWR | O_NOCTTY | O_CLOEXEC); }

// Echo off on a terminal for the life of the object, its settings restored
// however the prompt ends: in order on an answer, end of input or a stop
// signal (SIGINT, SIGTERM, SIGHUP interrupt the read), in the handler on
// SIGQUIT. A quit signal the run was started to ignore stays ignored.
class EchoOff {
public:
    explicit EchoOff(int fd) : fd_(fd) {
        if (::tcgetattr(fd, &saved_) != 0) return;
        struct termios quiet = saved_;
        quiet.c_lflag &= ~static_cast<tcflag_t>(ECHO | ECHOE | ECHOK | ECHONL);
        quiet_terminal_settings = saved_;
        quiet_terminal = fd;
        arm_quit();
        // Text typed ahead is dropped: a key is taken only once it is asked for.
        for (;;) {
            if (::tcsetattr(fd, TCSAFLUSH, &quiet) == 0) {
                active_ = true;
                return;
            }
            if (errno != EINTR || break_pending()) break;
        }
        disarm();
    }
    ~EchoOff() {
        if (active_) restore_settings(fd_, saved_);
        disarm();
    }
    EchoOff(const EchoOff&) = delete;
    EchoOff& operator=(const EchoOff&) = delete;
    bool active() const { return active_; }

private:
    void arm_quit() {
        if (::sigaction(SIGQUIT, nullptr, &previous_quit_) != 0 || previous_quit_.sa_handler == SIG_IGN) return;
        struct sigaction action {};
        action.sa_handler = restore_then_quit;
        sigemptyset(&action.sa_mask);
        action.sa_flags = SA_RESETHAND | SA_NODEFER;
        quit_armed_ = ::sigaction(SIGQUIT, &action, nullptr) == 0;
    }
    void disarm() {
        if (quit_armed_) ::sigaction(SIGQUIT, &previous_quit_, nullptr);
        quit_armed_ = false;
        quiet_terminal = -1;
    }

    int fd_;
    struct termios saved_ {};
    struct sigaction previous_quit_ {};
    bool quit_armed_ = false;
    bool active_ = false;
};

// Reads up to a line end (Enter gives '\n' on a terminal in its usual
// settings, '\r' on a raw one).
PromptResult read_line(int fd, SecretString& answer) {
    PromptResult result = PromptResult::NoAnswer;
    char c = 0;
    for (;;) {
        if (break_pending()) {
            result = PromptResult::Interrupted;
            break;
        }
        const ssize_t n = ::read(fd, &c, 1);
        if (n < 0 && errno == EINTR) continue;
        if (n <= 0) break;
        if (c == '\n' || c == '\r') {
            result = PromptResult::Answered;
            break;
        }
        if (answer.size() < ANSWER_LIMIT) answer.push_back(c);
    }
    wipe_memory(&c, 1, 0);
    if (result != PromptResult::Answered) {
        wipe_memory(answer.data(), answer.size());
        answer.clear();
    }
    return result;
}

class ControllingTerminal final : public TerminalPrompt {
public:
    bool available() override {
        const Descriptor terminal(open_terminal());
        return terminal.fd() >= 0;
    }

    PromptResult ask(std::string_view prompt, SecretString& answer) override {
        wipe_memory(answer.data(), answer.size());
        answer.clear();
        answer.reserve(ANSWER_LIMIT);
        const Descriptor terminal(open_terminal());
        if (terminal.fd() < 0) return PromptResult::NoAnswer;
        PromptResult result = PromptResult::NoAnswer;
        {
            const EchoOff quiet(terminal.fd());
            // Never read a key with echo on.
            if (!quiet.active()) return break_pending() ? PromptResult::Interrupted : PromptResult::NoAnswer;
            write_all(terminal.fd(), prompt);
            result = read_line(terminal.fd(), answer);
        }
        // The line end typed was not echoed.
        write_all(terminal.fd(), "\n");
        return result;
    }
};

TerminalPrompt* current = nullptr;

}  // namespace

TerminalPrompt& terminal_prompt() {
    static ControllingTerminal controlling_terminal;
    return current ? *current : controlling_terminal;
}

void set_terminal_prompt(TerminalPrompt* replacement) { current = replacement; }

}  // namespace kobalt
