#include "platform/signals.h"

#include <array>
#include <atomic>
#include <csignal>
#include <pthread.h>
#include <unistd.h>

namespace kobalt {
namespace {

// Lock-free, so that the handler may set it and any thread read it.
std::atomic<int> stop_signal{0};
static_assert(std::atomic<int>::is_always_lock_free);

extern "C" void note_stop(int signal) {
    int none = 0;
    if (!stop_signal.compare_exchange_strong(none, signal)) return;
    ::alarm(1);
}

// Only interrupts a blocking call; comes again while the run has not ended.
extern "C" void interrupt_again(int) {
    if (stop_signal != 0) ::alarm(1);
}

sigset_t stop_signals() {
    sigset_t set;
    sigemptyset(&set);
    for (const int signal : std::array{SIGINT, SIGTERM, SIGHUP}) sigaddset(&set, signal);
    return set;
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
    // A signal the run was started to ignore stays ignored: nohup for SIGHUP,
    // a shell's background job (`kobalt ... &`) for SIGINT.
    for (const int signal : std::array{SIGINT, SIGTERM, SIGHUP}) {
        struct sigaction current {};
        if (::sigaction(signal, nullptr, &current) == 0 && current.sa_handler == SIG_IGN) continue;
        armed = install(signal, note_stop) && armed;
    }
    return armed;
}

void block_stop_signals_in_this_thread() {
    const sigset_t set = stop_signals();
    ::pthread_sigmask(SIG_BLOCK, &set, nullptr);
}

void interrupt_thread(pthread_t thread) {
    struct sigaction current {};
    if (::sigaction(SIGALRM, nullptr, &current) != 0) return;
    if (current.sa_handler == interrupt_again) ::pthread_kill(thread, SIGALRM);
}

void ignore_broken_pipe() { std::signal(SIGPIPE, SIG_IGN); }

bool break_pending() { return stop_signal.load() != 0; }

int pending_stop_signal() { return stop_signal.load(); }

void raise_break_flag() { stop_signal = SIGINT; }

void raise_stop_signal(int signal) { stop_signal = signal; }

void clear_break_flag() { stop_signal = 0; }

}  // namespace kobalt
