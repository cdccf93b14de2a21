#include "platform/signals.h"

#include <csignal>

namespace kobalt {
namespace {

volatile std::sig_atomic_t break_flag = 0;

extern "C" void note_break(int) { break_flag = 1; }

}  // namespace

bool arm_break_signal() {
    struct sigaction action {};
    action.sa_handler = note_break;
    sigemptyset(&action.sa_mask);
    action.sa_flags = 0;  // no SA_RESTART: a blocking call returns EINTR and the loop checks the flag
    return ::sigaction(SIGINT, &action, nullptr) == 0;
}

void ignore_broken_pipe() { std::signal(SIGPIPE, SIG_IGN); }

bool break_pending() { return break_flag != 0; }

void raise_break_flag() { break_flag = 1; }

void clear_break_flag() { break_flag = 0; }

}  // namespace kobalt
