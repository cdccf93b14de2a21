/*
 * Counts timer ticks on the monotonic clock, and treats whether SIGINT is blocked in the calling
 * thread as the interrupt flag.
 */
#include "platform/ticks.h"

#include <csignal>
#include <ctime>

namespace kobalt {
namespace {

void change_break_mask(int how) {
    sigset_t set;
    sigemptyset(&set);
    sigaddset(&set, SIGINT);
    pthread_sigmask(how, &set, nullptr);
}

}  // namespace

int interrupts_enabled() {
    sigset_t current;
    sigemptyset(&current);
    pthread_sigmask(SIG_BLOCK, nullptr, &current);
    return sigismember(&current, SIGINT) ? 0 : 1;
}

void disable_interrupts() { change_break_mask(SIG_BLOCK); }
void enable_interrupts() { change_break_mask(SIG_UNBLOCK); }

void read_ticks(std::uint32_t& ticks) {
    // The earlier state is put back, so a caller that already had SIGINT blocked keeps it blocked.
    const int was_enabled = interrupts_enabled();
    disable_interrupts();
    timespec now{};
    clock_gettime(CLOCK_MONOTONIC, &now);
    // 18.2 ticks per second; the count wraps at 2^32.
    const auto seconds = static_cast<std::uint64_t>(now.tv_sec);
    const auto nanoseconds = static_cast<std::uint64_t>(now.tv_nsec);
    // Tenths of a tick are summed before the division: 2 s and 500,000,000 ns give (364 + 91) / 10
    // = 45 ticks.
    ticks = static_cast<std::uint32_t>((seconds * 182u + nanoseconds * 182u / 1'000'000'000u) / 10u);
    if (was_enabled) enable_interrupts();
}

}  // namespace kobalt
