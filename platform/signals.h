// The break signal (SIGINT, Ctrl-C): the handler only notes it; the program
// acts on it at its next check.
#pragma once

namespace kobalt {

// Installs the noting handler. Returns false when the system refuses.
bool arm_break_signal();
// True once a break has arrived.
bool break_pending();
// Lets a write to a closed pipe fail with EPIPE instead of ending the
// process, so that a run whose output nobody reads still finishes its files.
void ignore_broken_pipe();
// Notes a break as the handler would (tests).
void raise_break_flag();
// Forgets a noted break (tests).
void clear_break_flag();

}  // namespace kobalt
