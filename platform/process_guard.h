// Keeping the process's memory to itself: what it holds (key text, key
// bytes, file data) must not reach a core file or another user's debugger.
#pragma once

namespace kobalt {

// Run first, before any argument is read: sets the core file size limit to
// zero (soft and hard, so a child cannot raise it again), marks the process
// not dumpable (no core file, and only a privileged user may attach to it or
// read its memory), and ignores SIGXFSZ, so that a write past the file size
// limit fails with EFBIG and is reported instead of killing the process.
void guard_process();

}  // namespace kobalt
