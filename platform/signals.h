// The signals that stop a run: SIGINT (Ctrl-C, the break), SIGTERM and
// SIGHUP. The handler only notes the first of them; the program acts on it at
// its next check, after cleaning up.
#pragma once

#include <pthread.h>

namespace kobalt {

// Installs the noting handler for the three stop signals, except for one
// that the process was started to ignore, which stays ignored. Once one has
// arrived, SIGALRM interrupts the process every second, so that a blocking
// call entered just after the check still returns (EINTR) and the check
// comes round again. Returns false when the system refuses.
bool arm_break_signal();
// Keeps the stop signals away from the calling thread (a worker), so that
// they reach the thread that reports them; the flag is the process's.
void block_stop_signals_in_this_thread();
// Interrupts a blocking call in `thread` (EINTR) with SIGALRM, when the
// noting handlers are armed; otherwise does nothing.
void interrupt_thread(pthread_t thread);
// True once any stop signal has arrived.
bool break_pending();
// The stop signal that arrived first, 0 when none has.
int pending_stop_signal();
// Lets a write to a closed pipe fail with EPIPE instead of ending the
// process, so that a run whose output nobody reads still finishes its files.
void ignore_broken_pipe();
// Notes a break (SIGINT) as the handler would (tests).
void raise_break_flag();
// Notes a stop signal as the handler would (tests).
void raise_stop_signal(int signal);
// Forgets a noted stop signal (tests).
void clear_break_flag();

}  // namespace kobalt
