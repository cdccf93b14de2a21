#include "des/des.h"
#include "files/batch_scheduler.h"
#include "front/batch_plan.h"
#include "front/batch_presenter.h"
#include "front/front.h"
#include "front/key_setup.h"
#include "platform/file_system.h"
#include "report/report.h"

namespace kobalt {

int run_batch(const CommandSettings& settings) {
    const DesVector vector = set_up_key(settings);
    stop_on_break();

    // Every source and destination is fixed before the first file is
    // touched: the live folder is searched once, new destinations are never
    // met as sources, and clashing names refuse the whole run.
    const BatchPlan plan = plan_batch(settings.input_spec, settings.output_spec, settings.direction, settings.mode);

    // Files are ciphered on every processor at once; what is shown and done
    // (lines, counters, renames, erases, totals) follows the plan.
    BatchScheduler scheduler(
        plan.size(), [&plan](std::size_t i) { return plan.job_files(i); }, plan.order(),
        JobSettings{settings.direction, settings.mode, vector, settings.erase_flag, current_umask()},
        settings.erase_flag ? FileCommit::InOrderThenErase : FileCommit::InOrder);
    return present_batch(plan, settings, scheduler);
}

}  // namespace kobalt
