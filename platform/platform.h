// The thin layer between kobalt and the operating system.
//
// Everything the program needs from Linux passes through here, so that tests
// can put fakes in its place: the console (standard output), the speaker tone,
// the tick counter, the monotonic clock, the "interrupt flag" (our analogue:
// whether SIGINT is blocked), signals, wiping and locking of memory, core
// files (process_guard.h), the directory search, the file calls of the file
// loop and the erase (platform/file_system.h), and the number of processors a
// batch may use (platform/processors.h, set_available_processors()).
//
// Naming: operations are lower case with underscores; interfaces that tests
// replace are abstract classes with a set_*() hook that takes a pointer (null
// restores the real implementation).
#pragma once

#include "platform/clock.h"
#include "platform/console.h"
#include "platform/tone.h"
#include "platform/ticks.h"
