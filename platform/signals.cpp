#include "platform/signals.h"

#include <array>
#include <csignal>
#include <unistd.h>

namespace kobalt {
namespace {

volatile std::sig_atomic_t stop_signal = 0;

extern "C" void note_stop(int signal) {
    if (stop_signal != 0) return;
    stop_signal = signal;
    ::alarm(1);
}

// Only interrupts a blocking call; comes again while the run has not ended.
extern "C" void interrupt_again(int) {
    if (stop_signal != 0) ::alarm(1);
}

bool install(int signal, void (*handler)(int)) {
    struct sigaction action {};
    action.sa_handler = handler;
    sigemptyset(&action.sa_mask);
    action.sa_flags = 0;  // no SA_RESTART: a blocking call returns EINTR and the loop checks the flag
    return ::sigaction(signal, &action, nullptr) == 0;
}

}  // namespace

bool arm_break_signal() {
    bool armed = install(SIGALRM, interrupt_again);
    armed = install(SIGINT, note_stop) && armed;
    // A signal the run was started to ignore (nohup) stays ignored.
    for (const int signal : std::array{SIGTERM, SIGHUP}) {
        struct sigaction current {};
        if (::sigaction(signal, nullptr, &current) == 0 && current.sa_handler == SIG_IGN) continue;
        armed = install(signal, note_stop) && armed;
    }
    return armed;
}

void ignore_broken_pipe() { std::signal(SIGPIPE, SIG_IGN); }

bool break_pending() { return stop_signal != 0; }

int pending_stop_signal() { return stop_signal; }

void raise_break_flag() { stop_signal = SIGINT; }

void raise_stop_signal(int signal) { stop_signal = signal; }

void clear_break_flag() { stop_signal = 0; }

}  // namespace kobalt
