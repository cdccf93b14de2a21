#include "des/des.h"
#include "files/batch_scheduler.h"
#include "front/batch_plan.h"
#include "front/batch_presenter.h"
#include "front/folder_note.h"
#include "front/front.h"
#include "front/key_setup.h"
#include "platform/file_system.h"
#include "report/report.h"

namespace kobalt {

int run_batch(const CommandSettings& settings) {
    const DesVector vector = set_up_key(settings);
    stop_on_break();
    note_folder_destination(settings.output_spec);

    // Every source and destination is fixed before the first file is
    // touched: the live folder is searched once, new destinations are never
    // met as sources, and clashing names refuse the whole run.
    const BatchPlan plan = plan_batch(settings.input_spec, settings.output_spec, settings.direction, settings.mode);

    // Files are ciphered on every processor at once; what is shown and done
    // (lines, counters, renames, erases, totals) follows the plan.
    JobSettings job_settings{settings.direction, settings.mode, vector, settings.erase_flag};
    job_settings.from_standard_input = plan.from_standard_input();
    job_settings.to_standard_output = plan.to_standard_output();
    job_settings.umask = current_umask();
    BatchScheduler scheduler(
        plan.size(), [&plan](std::size_t i) { return plan.job_files(i); }, plan.order(), job_settings,
        settings.erase_flag ? FileCommit::InOrderThenErase : FileCommit::InOrder);
    return present_batch(plan, settings, scheduler);
}

}  // namespace kobalt
