#include "platform/console.h"
#include "platform/signals.h"
#include "report/report.h"

namespace kobalt {

void stop_on_break() {
    if (!break_pending()) return;
    // Ending the run unwinds to main(); this is reached at most once.
    print_text("\n[[[ ctrl-BREAK abort ]]]\n");
    throw ProcessExit{STATUS_BREAK};
}

}  // namespace kobalt
