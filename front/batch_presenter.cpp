#include "front/batch_presenter.h"

#include <algorithm>
#include <cstring>
#include <new>
#include <optional>
#include <string>
#include <string_view>

#include "files/secure_erase.h"
#include "front/block_counter.h"
#include "platform/console.h"
#include "platform/file_system.h"
#include "platform/locale.h"
#include "platform/signals.h"
#include "report/messages.h"
#include "report/report.h"
#include "report/texts.h"

namespace kobalt {
namespace {

// Reports `failure` and ends the run.
[[noreturn]] void report_failure(const FileFailure& failure) {
    if (!failure.detail.empty()) report_and_stop(failure.message, failure.detail);
    if (failure.error != 0) report_and_stop(failure.message, std::strerror(failure.error));
    report_and_stop(failure.message);
}

// The counter of one file, drawn once its source is open and its size known.
class FileCounter {
public:
    explicit FileCounter(const FileShowing& showing) : showing_(showing) {}
    void show(const FileProgress& progress) {
        if (!counter_ && progress.opened) {
            counter_.emplace(console(), showing_.brief, block_size_of(showing_.mode), progress.source_bytes,
                             showing_.line);
        }
        if (counter_) counter_->show(progress.blocks, progress.ciphering);
    }
    void finish(BlockCounter::Redraw redraw = BlockCounter::Redraw::IfChanged) {
        if (counter_) counter_->finish(redraw);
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
        // On a terminal the line is redrawn whole, over a ^C echoed on it,
        // and the break line starts below it.
        counter->finish(BlockCounter::Redraw::Always);
    }
    stop_on_break();
}

bool ended(Stage stage) { return stage == Stage::Done || stage == Stage::Failed || stage == Stage::Stopped; }

// Ends the run as a break does when a stop signal has arrived (the break
// line for Ctrl-C, silently for SIGTERM and SIGHUP); the run was stopped
// either way.
void stop_run_on_break() {
    if (!break_pending()) return;
    stop_on_break();
    stop_run(STATUS_BREAK);
}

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
    const auto source_width = static_cast<std::size_t>(column_width(settings.input_spec));
    const auto destination_width = static_cast<std::size_t>(column_width(settings.output_spec));
    // Columns by the cells a UTF-8 terminal shows; elsewhere by bytes.
    const TextMeasure measure =
        console().is_terminal() && utf8_character_type() ? TextMeasure::TerminalCells : TextMeasure::Bytes;
    FileShowing showing{settings.brief, settings.mode, settings.erase_flag, {{}, measure}};
    // Prints the line of file `index`; its counter, made after, redraws it.
    const auto print_line = [&](std::size_t index) {
        std::string line = std::string(is_encryption(settings.direction) ? ENCRYPTING_LEAD : DECRYPTING_LEAD);
        append_column(line, plan.source(index), source_width, measure);
        line.append(FILE_LINE_TO);
        append_column(line, plan.destination(index), destination_width, measure);
        if (!settings.brief) line.append(BLOCK_LEAD);
        print_text(line);
        showing.line.text.assign(line, line.rfind('\n') + 1);
    };
    std::uint64_t files = 0;
    std::uint64_t bytes = 0;  // bytes read from the sources
    bool all_erased = true;
    // The first file not yet shown whole: its line, once shown, and its counter.
    std::size_t index = 0;
    bool line_shown = false;
    std::optional<FileCounter> counter;
    stop_run_on_break();
    if (!plan.empty()) {
        print_line(0);
        console().flush();
        line_shown = true;
        counter.emplace(showing);
    }
    // The workers put the files in place; this thread wakes when told (a
    // failure, a stop, the end) or when the counter is due, and shows what
    // happened since, in plan order.
    while (index < plan.size()) {
        const bool signalled = break_pending();
        BatchNews news = signalled ? scheduler.stop_news() : scheduler.news(BlockCounter::REDRAW_INTERVAL);
        for (const FileResult& done : news.finished) {
            if (!line_shown) print_line(index);
            if (!counter) counter.emplace(showing);
            counter->show({Stage::Done, true, done.blocks, done.source_bytes, done.ciphering});
            counter->finish();
            if (settings.erase_flag) {
                // A stop signal came between the rename and the erase: the
                // source stays, and the run ends here.
                if (!done.erase_tried) stop_run_on_break();
                print_erase_line(plan.source(index), done.erase);
                if (done.erase.result != EraseResult::Erased) all_erased = false;
            }
            ++files;
            bytes += done.bytes_read;
            ++index;
            line_shown = false;
            counter.reset();
        }
        if (index == plan.size()) break;
        const FileProgress& current = news.current;
        if (signalled) {
            // The file in hand shows the count it reached; one not yet shown
            // is not begun.
            if (line_shown) {
                counter->show(current);
                // On a terminal the line is redrawn whole, over a ^C echoed
                // on it, and the break line starts below it.
                counter->finish(BlockCounter::Redraw::Always);
            }
            stop_run_on_break();
        }
        if (!line_shown) {
            print_line(index);
            line_shown = true;
            counter.emplace(showing);
        }
        // A stop signal that came after the look above has stopped the
        // file: the next look stops the batch and shows what was finished.
        if (current.stage == Stage::Stopped && break_pending()) continue;
        counter->show(current);
        if (current.stage == Stage::Failed || current.stage == Stage::Stopped) {
            counter->finish();
            // Only a stop signal stops a batch that is being presented.
            if (current.stage == Stage::Stopped) stop_run(STATUS_BREAK);
            report_failure(scheduler.take(index).failure);
        }
        console().flush();
    }
    stop_run_on_break();
    std::string totals(TOTALS_LEAD);
    totals.append(std::to_string(files)).append(TOTALS_BYTES).append(std::to_string(bytes));
    print_text(totals);
    return all_erased ? STATUS_OK : STATUS_NOT_ERASED;
}

CipheredFile cipher_file(const std::string& source, const std::string& destination, BlockPhase direction,
                         CipherMode mode, std::span<const std::uint8_t, 8> vector, bool brief, bool to_device) {
    try {
        JobSettings settings{direction, mode, {}, to_device};
        settings.umask = current_umask();
        std::copy(vector.begin(), vector.end(), settings.vector.begin());
        BatchScheduler scheduler(
            1, [&](std::size_t) { return JobFiles{AT_FDCWD, source, AT_FDCWD, destination}; }, {FileOrder{}},
            settings);
        return present_file(scheduler, 0, {brief, mode, to_device, {}});
    } catch (const std::bad_alloc&) {
        // The files are closed by now; end the run in order.
        report_and_stop(MSG_NOMEM);
    }
}

}  // namespace kobalt
