#include "front/batch_presenter.h"

#include <algorithm>
#include <cstring>
#include <new>
#include <optional>
#include <string>
#include <string_view>

#include "front/block_counter.h"
#include "platform/console.h"
#include "platform/file_system.h"
#include "platform/signals.h"
#include "report/messages.h"
#include "report/report.h"
#include "report/texts.h"

namespace kobalt {
namespace {

// "%-*s": the name left-aligned and padded with blanks to the width; a
// longer name whole.
void append_column(std::string& line, std::string_view name, int width) {
    line.append(printable_name(name));
    if (name.size() < static_cast<std::size_t>(width)) line.append(static_cast<std::size_t>(width) - name.size(), ' ');
}

// Reports `failure` and ends the run.
[[noreturn]] void report_failure(const FileFailure& failure) {
    if (failure.error != 0) report_and_stop(failure.message, std::strerror(failure.error));
    report_and_stop(failure.message);
}

// The counter of one file, drawn once its source is open and its size known.
class FileCounter {
public:
    explicit FileCounter(const FileShowing& showing) : showing_(showing) {}
    void show(const FileProgress& progress) {
        if (!counter_ && progress.opened) {
            counter_.emplace(console(), showing_.brief, block_size_of(showing_.mode), progress.source_bytes);
        }
        if (counter_) counter_->show(progress.blocks, progress.ciphering);
    }
    void finish() {
        if (counter_) counter_->finish();
    }

private:
    const FileShowing& showing_;
    std::optional<BlockCounter> counter_;
};

// The one place where a stop signal ends the run: the batch stops, the file
// in hand shows the count it reached, then the run ends (with the break
// line for Ctrl-C, silently for SIGTERM and SIGHUP). Nothing when no stop
// signal has arrived.
void stop_if_signalled(BatchScheduler& scheduler, std::size_t index, FileCounter* counter) {
    if (!break_pending()) return;
    const FileProgress reached = scheduler.stop(index);
    if (counter != nullptr) {
        counter->show(reached);
        counter->finish();
    }
    stop_on_break();
}

bool ended(Stage stage) { return stage == Stage::Done || stage == Stage::Failed || stage == Stage::Stopped; }

}  // namespace

CipheredFile present_file(BatchScheduler& scheduler, std::size_t index, const FileShowing& showing) {
    FileCounter counter(showing);
    FileProgress progress;
    do {
        progress = scheduler.watch(index, BlockCounter::REDRAW_INTERVAL);
        counter.show(progress);
        stop_if_signalled(scheduler, index, &counter);
    } while (!ended(progress.stage));
    counter.finish();
    // Only a stop signal stops a batch that is being presented.
    if (progress.stage == Stage::Stopped) stop_run(STATUS_BREAK);
    JobOutcome outcome = scheduler.take(index);
    if (progress.stage != Stage::Done) report_failure(outcome.failure);

    // A stop signal now leaves the destination's name as it was.
    stop_if_signalled(scheduler, index, nullptr);
    try {
        outcome.destination->commit(showing.to_device);
    } catch (const FileFailure& failure) {
        report_failure(failure);
    }
    outcome.ciphered.destination_on_device = showing.to_device && outcome.destination->replaced();
    return std::move(outcome.ciphered);
}

int present_batch(const BatchPlan& plan, const CommandSettings& settings, BatchScheduler& scheduler) {
    const int source_width = column_width(settings.input_spec);
    const int destination_width = column_width(settings.output_spec);
    const FileShowing showing{settings.brief, settings.mode, settings.erase_flag};
    std::uint64_t files = 0;
    std::uint64_t bytes = 0;  // bytes read from the sources
    bool all_erased = true;
    for (std::size_t index = 0; index < plan.size(); ++index) {
        stop_if_signalled(scheduler, index, nullptr);
        const std::string source = plan.source(index);
        std::string line = std::string(is_encryption(settings.direction) ? ENCRYPTING_LEAD : DECRYPTING_LEAD);
        append_column(line, source, source_width);
        line.append(FILE_LINE_TO);
        append_column(line, plan.destination(index), destination_width);
        if (!settings.brief) line.append(BLOCK_LEAD);
        print_text(line);
        console().flush();
        {
            // With /S the destination is on the device before its source goes.
            const CipheredFile ciphered = present_file(scheduler, index, showing);
            if (settings.erase_flag) {
                // A stop signal here leaves the source in place.
                stop_if_signalled(scheduler, index, nullptr);
                if (!erase_source(source, ciphered)) all_erased = false;
            }
            ++files;
            bytes += ciphered.bytes_read;
        }
        // Its source is closed and unlocked: a later file may take its inode.
        scheduler.retire(index);
    }
    stop_if_signalled(scheduler, plan.size(), nullptr);
    std::string totals(TOTALS_LEAD);
    totals.append(std::to_string(files)).append(TOTALS_BYTES).append(std::to_string(bytes));
    print_text(totals);
    return all_erased ? STATUS_OK : STATUS_NOT_ERASED;
}

CipheredFile cipher_file(const std::string& source, const std::string& destination, BlockPhase direction,
                         CipherMode mode, std::span<const std::uint8_t, 8> vector, bool brief, bool to_device) {
    try {
        JobSettings settings{direction, mode, {}, to_device, current_umask()};
        std::copy(vector.begin(), vector.end(), settings.vector.begin());
        BatchScheduler scheduler(
            1, [&](std::size_t) { return JobFiles{AT_FDCWD, source, AT_FDCWD, destination}; }, {FileOrder{}},
            settings);
        return present_file(scheduler, 0, {brief, mode, to_device});
    } catch (const std::bad_alloc&) {
        // The files are closed by now; end the run in order.
        report_and_stop(MSG_NOMEM);
    }
}

}  // namespace kobalt
