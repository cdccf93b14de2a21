// The timer tick count and the "interrupt flag".
//
// A tick is 1/18.2 s, the PC timer tick, counted on the monotonic
// clock. The interrupt-enable flag has no user-space equivalent; its closest
// analogue is whether SIGINT (the break signal) may be delivered, so the
// three flag operations block and unblock SIGINT for the calling thread.
#pragma once

#include <cstdint>

namespace kobalt {

// Stores the current tick count, read with the break signal held off.
void read_ticks(std::uint32_t& ticks);

// Non-zero when the break signal is not blocked.
int interrupts_enabled();
void disable_interrupts();
void enable_interrupts();

}  // namespace kobalt
