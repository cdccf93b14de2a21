/*
 * Prepares signal handling for the run: broken pipes are ignored, and failing to arm the break
 * signal is reported.
 */
#include "front/front.h"
#include "platform/signals.h"
#include "report/messages.h"
#include "report/report.h"

namespace kobalt {

void install_break_handler() {
    ignore_broken_pipe();
    if (!arm_break_signal()) report_message(MSG_EXCEPTION);
}

}  // namespace kobalt
