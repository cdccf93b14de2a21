#include "front/front.h"
#include "platform/signals.h"
#include "report/report.h"

namespace kobalt {

void install_break_handler() {
    ignore_broken_pipe();
    if (!arm_break_signal()) report_message("WARNING: EXCEPTION, unable to install exception handlers");
}

}  // namespace kobalt
