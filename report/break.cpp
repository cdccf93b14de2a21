#include <csignal>

#include "platform/console.h"
#include "platform/signals.h"
#include "report/report.h"
#include "report/texts.h"

namespace kobalt {

void stop_on_break() {
    const int signal = pending_stop_signal();
    if (signal == 0) return;
    // Ending the run unwinds to main(), closing files and removing an
    // unfinished destination on the way; this is reached at most once.
    if (signal != SIGINT) stop_run(128 + signal);
    print_text(BREAK_LINE);
    stop_run(STATUS_BREAK);
}

}  // namespace kobalt
