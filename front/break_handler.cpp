#include "front/front.h"
#include "platform/signals.h"
#include "report/report.h"

namespace kobalt {

void install_break_handler() {
    if (!arm_break_signal()) report_message("WARNING: EXCEPTION, unable to install exception handlers");
}

}  // namespace kobalt
