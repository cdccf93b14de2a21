#include <algorithm>
#include <cstdint>
#include <sys/stat.h>
#include <vector>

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
namespace {

// The order facts of each file (see FileOrder): the latest earlier file on
// the same inode (a hard link, a symbolic link to another source), and
// whether its destination is written directly (a device, a FIFO).
std::vector<FileOrder> order_of(const BatchPlan& plan) {
    struct Known {
        FileIdentity identity;
        std::uint32_t index;
    };
    std::vector<FileOrder> order(plan.size());
    std::vector<Known> known;
    known.reserve(plan.size());
    FileSystem& files = file_system();
    for (std::size_t i = 0; i < plan.size(); ++i) {
        struct stat status {};
        if (files.stat(plan.source(i), status) == 0) {
            known.push_back({{static_cast<std::uint64_t>(status.st_dev), static_cast<std::uint64_t>(status.st_ino)},
                             static_cast<std::uint32_t>(i)});
        }
        if (files.lstat(plan.destination(i), status) == 0 && !S_ISREG(status.st_mode) && !S_ISLNK(status.st_mode)) {
            order[i].alone = true;
        }
    }
    std::stable_sort(known.begin(), known.end(), [](const Known& a, const Known& b) { return a.identity < b.identity; });
    for (std::size_t k = 1; k < known.size(); ++k) {
        if (known[k].identity == known[k - 1].identity) order[known[k].index].after = known[k - 1].index;
    }
    return order;
}

}  // namespace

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
    BatchScheduler scheduler(
        plan.size(),
        [&plan](std::size_t i) { return FileNames{plan.source(i), plan.destination(i), plan.destination_name(i)}; },
        order_of(plan), JobSettings{settings.direction, settings.mode, vector, settings.erase_flag});
    return present_batch(plan, settings, scheduler);
}

}  // namespace kobalt
