// The presenter of a batch: takes the files' outcomes from the scheduler in
// plan order and shows them as a run of one file after another shows them:
// each file's line and block counter, its failure, its erase line, then the
// totals. Every end of the run is decided here: a failure reported, or a
// stop signal (Ctrl-C, SIGTERM, SIGHUP), after which the file in hand shows
// the count it reached.
#pragma once

#include <cstddef>

#include "front/batch_plan.h"
#include "front/block_counter.h"
#include "front/front.h"
#include "files/batch_scheduler.h"

namespace kobalt {

// How a file is shown and finished.
struct FileShowing {
    bool brief = false;
    CipherMode mode = CipherMode::Ecb;
    bool to_device = false;
    ProgressLine line;  // the file's line, which a terminal's counter redraws
};

// Shows file `index` (the earliest not yet retired) until its destination is
// in place: its block counter while it runs, then its failure (which ends
// the run). Returns what the erase of its source needs; the caller retires
// the file once it has closed the source.
CipheredFile present_file(BatchScheduler& scheduler, std::size_t index, const FileShowing& showing);

// The whole batch: for each planned file its line, present_file() and (with
// /S) the erase of its source; then the totals line. Returns the exit
// status: STATUS_OK, or STATUS_NOT_ERASED when a source could not be erased.
int present_batch(const BatchPlan& plan, const CommandSettings& settings, BatchScheduler& scheduler);

}  // namespace kobalt
