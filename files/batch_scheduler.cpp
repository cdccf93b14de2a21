#include "files/batch_scheduler.h"

#include <algorithm>
#include <iterator>
#include <atomic>
#include <new>
#include <sys/resource.h>
#include <system_error>
#include <utility>

#include "files/batch_worker.h"
#include "platform/clock.h"
#include "report/messages.h"
#include "platform/processors.h"
#include "platform/signals.h"
#include "platform/threads.h"

namespace kobalt {
namespace {

// The chunk buffers of all workers together stay within BUFFER_BUDGET,
// which bounds the number of workers. With JOBS_PER_WORKER files per worker
// every chunk is CHUNK_SIZE. Workers that hold more files (as many as fill a
// slice of the bitsliced engine) share the budget in smaller chunks, no
// smaller than LEAST_CHUNK; but a file that starts with no earlier file
// unfinished, the only kind whose failure is judged, still steps by
// CHUNK_SIZE (one such file at a time), so that where a failure falls in a
// file never depends on the worker count or on how many files a worker holds.
constexpr std::size_t BUFFER_BUDGET = 16u << 20;
constexpr std::size_t MOST_WORKERS = BUFFER_BUDGET / (JOBS_PER_WORKER * CHUNK_SIZE);
constexpr std::size_t SHARED_BUDGET = BUFFER_BUDGET - CHUNK_SIZE;
constexpr std::size_t LEAST_CHUNK = 4096;
// Files started but not yet retired, per job place of every worker: room
// for workers to run ahead of a slow file (or of the file being put in
// place), FEW_FILES_PER_PLACE of any size and up to FILES_PER_PLACE while
// their planned sizes together stay within IN_FLIGHT_BYTES. A batch of small
// files needs the room: with too little, a worker waits for each file that
// the other puts in place.
constexpr std::size_t FEW_FILES_PER_PLACE = 4;
constexpr std::size_t FILES_PER_PLACE = 64;
constexpr std::uint64_t IN_FLIGHT_BYTES = 64u << 20;
// Files put in place and not yet told that wake the presenter before its
// next look is due: what waits for it stays small in a batch of many small
// files.
constexpr std::size_t NEWS_BACKLOG = 512;
// How long a stop waits before it interrupts a call that blocks (a FIFO
// nobody reads), and then again between interruptions.
constexpr std::chrono::milliseconds INTERRUPT_INTERVAL{100};

// Two descriptors for each file in flight, well within the process's limit.
std::size_t files_the_descriptors_allow() {
    rlimit limit{};
    if (::getrlimit(RLIMIT_NOFILE, &limit) != 0 || limit.rlim_cur == RLIM_INFINITY) return 1024;
    return limit.rlim_cur > 64 ? static_cast<std::size_t>((limit.rlim_cur - 32) / 4) : 1;
}

bool ended(Stage stage) { return stage == Stage::Done || stage == Stage::Failed || stage == Stage::Stopped; }

}  // namespace

// One file from the moment it is first started until the presenter retires
// it. Everything but `withdrawn` and `progress` is read and written under
// the scheduler's mutex.
struct BatchScheduler::Entry {
    std::size_t index = 0;
    Stage stage = Stage::Waiting;
    bool again_alone = false;    // failed beside other files: runs again alone
    bool started_alone = false;  // nothing earlier was unfinished when it started
    std::uint64_t start = 0;     // the scheduler's count of starts, its own included
    std::atomic<bool> withdrawn{false};
    JobProgress progress;
    JobOutcome outcome;  // Done, Failed
};

BatchScheduler::BatchScheduler(std::size_t count, NameSource names, std::vector<FileOrder> order,
                               const JobSettings& settings, FileCommit commit)
    : count_(count),
      names_(std::move(names)),
      order_(std::move(order)),
      settings_(settings),
      commit_(commit),
      end_(count) {
    if (count_ == 0) return;
    const std::size_t processors = available_processors();
    const std::size_t workers = std::max<std::size_t>(1, std::min({processors, count_, MOST_WORKERS}));
    // A fair share of the files for each worker, so that none takes all,
    // within the descriptors (half of the files in flight held by workers,
    // the others run ahead) and the budget, and as many as the engine
    // prefers to cipher at once.
    const std::size_t fair = (count_ + workers - 1) / workers;
    const std::size_t share =
        std::min({fair, files_the_descriptors_allow() / (2 * workers), SHARED_BUDGET / (workers * LEAST_CHUNK)});
    jobs_per_worker_ =
        preferred_chains(settings_.mode, is_encryption(settings_.direction), std::max<std::size_t>(share, 1));
    if (jobs_per_worker_ > JOBS_PER_WORKER) {
        chunk_size_ = std::min(CHUNK_SIZE, SHARED_BUDGET / (workers * jobs_per_worker_) / LEAST_CHUNK * LEAST_CHUNK);
    } else {
        jobs_per_worker_ = std::clamp<std::size_t>(fair, 1, JOBS_PER_WORKER);
    }
    // A processor to spare lends each worker's large files a transfer thread.
    transfer_threads_ = workers < processors;

    // Files in flight: FILES_PER_PLACE for each of JOBS_PER_WORKER places of
    // every worker (FEW_FILES_PER_PLACE beyond IN_FLIGHT_BYTES), and, for
    // workers that hold more, all of their places; of those, at most the
    // first count finished ahead of the first not yet in place.
    const auto ahead_for = [this](std::size_t movers, std::size_t per_place) {
        return movers * std::min(jobs_per_worker_, JOBS_PER_WORKER) * per_place;
    };
    const auto in_flight_for = [this, ahead_for](std::size_t movers, std::size_t per_place) {
        const std::size_t places = jobs_per_worker_ > JOBS_PER_WORKER ? movers * jobs_per_worker_ : 0;
        return std::max<std::size_t>(
            1, std::min(places + ahead_for(movers, per_place), files_the_descriptors_allow()));
    };
    max_in_flight_ = in_flight_for(workers, FILES_PER_PLACE);
    max_ahead_ = ahead_for(workers, FILES_PER_PLACE);
    // The places of the files in flight, made once: starting a file takes
    // no memory.
    window_.resize(max_in_flight_);
    for (auto& entry : window_) entry = std::make_unique<Entry>();
    range_workers_ = std::max<std::size_t>(1, std::min<std::size_t>(processors, MOST_WORKERS));
    workers_.reserve(range_workers_);
    threads_.reserve(range_workers_);
    while (threads_.size() < workers && start_worker()) {
    }
    if (threads_.empty()) own_worker_ = std::make_unique<BatchWorker>(*this, jobs_per_worker_, transfer_threads_);
    const std::lock_guard lock(mutex_);
    const std::size_t movers = std::max<std::size_t>(1, threads_.size());
    max_in_flight_ = in_flight_for(movers, FILES_PER_PLACE);
    few_in_flight_ = in_flight_for(movers, FEW_FILES_PER_PLACE);
    max_ahead_ = ahead_for(movers, FILES_PER_PLACE);
    changed_.notify_all();
}

bool BatchScheduler::start_worker() {
    const std::lock_guard lock(mutex_);
    // Never beyond the room reserved: a thread once started is always kept.
    if (!more_workers_ || threads_.size() >= range_workers_) return false;
    bool counted = false;
    try {
        workers_.push_back(std::make_unique<BatchWorker>(*this, jobs_per_worker_, transfer_threads_));
        BatchWorker& worker = *workers_.back();
        ++running_;
        counted = true;
        threads_.push_back(start_thread(ThreadUse::Worker, [this, &worker] { worker_thread(worker); }));
        return true;
    } catch (const std::system_error&) {
        // Fewer workers than processors: the batch goes on with those it has.
    } catch (const std::bad_alloc&) {
    }
    if (counted) --running_;
    if (workers_.size() > threads_.size()) workers_.pop_back();
    more_workers_ = false;
    return false;
}

BatchScheduler::~BatchScheduler() {
    stop_.request_stop();
    {
        std::unique_lock lock(mutex_);
        changed_.notify_all();
        // A worker blocked in a call (a FIFO nobody reads) is interrupted
        // until it ends.
        while (!changed_.wait_for(lock, INTERRUPT_INTERVAL, [this] { return running_ == 0; })) {
            interrupt_workers();
        }
    }
    threads_.clear();
    workers_.clear();
    own_worker_.reset();
    // The files still in flight remove their temporaries and close their sources.
    window_.clear();
}

void BatchScheduler::worker_thread(BatchWorker& worker) {
    block_stop_signals_in_this_thread();
    try {
        while (worker.round(true)) {
        }
    } catch (...) {
        // Nothing a round throws is expected; the batch goes on without
        // this worker, whose jobs leave nothing.
    }
    worker.stop_helping();
    const std::lock_guard lock(mutex_);
    --running_;
    changed_.notify_all();
}

void BatchScheduler::interrupt_workers() {
    for (std::jthread& thread : threads_) interrupt_thread(thread.native_handle());
}

BatchScheduler::Entry* BatchScheduler::entry_at(std::size_t index) {
    if (index < retired_ || index >= started_) return nullptr;
    return window_[index % window_.size()].get();
}

bool BatchScheduler::may_start(std::size_t index) const {
    if (stop_wanted(stop_.get_token()) || index >= end_ || index - retired_ >= max_in_flight_) return false;
    // A file started again is counted already.
    const std::uint64_t adds = index >= started_ ? order_[index].size : 0;
    if (index - retired_ >= few_in_flight_ && bytes_in_flight_ + adds > IN_FLIGHT_BYTES) return false;
    // Finished files wait to be put in place: workers run no further ahead.
    if (index - retired_ >= held_ + max_ahead_) return false;
    // Nothing starts after a file that runs alone until it has ended.
    if (alone_ < index) return false;
    const FileOrder& order = order_[index];
    // The earlier file on the same inode must be finished and unlocked.
    if (order.after != FileOrder::NONE && retired_ <= order.after) return false;
    const bool again_alone = index < started_ && window_[index % window_.size()]->again_alone;
    if (order.alone || again_alone) return retired_ == index && held_ == 0;
    return true;
}

BatchScheduler::Entry* BatchScheduler::take_next(bool wait) {
    std::unique_lock lock(mutex_);
    for (;;) {
        if (stop_wanted(stop_.get_token())) return nullptr;
        if (may_start(next_)) break;
        if (!wait || help_wanted()) return nullptr;
        changed_.wait(lock, stop_.get_token(), [this] { return may_start(next_) || help_wanted(); });
    }
    const std::size_t index = next_++;
    Entry& entry = *window_[index % window_.size()];
    if (index == started_) {
        // First start of this file: its place was left by a retired one.
        entry.index = index;
        entry.again_alone = false;
        entry.outcome = JobOutcome();
        bytes_in_flight_ += order_[index].size;
        ++started_;
    }
    entry.stage = Stage::Running;
    entry.started_alone = retired_ == index;
    entry.start = ++starts_;
    entry.withdrawn = false;
    entry.progress.reset();
    if (order_[index].alone || entry.again_alone) alone_ = index;
    ++held_;
    return &entry;
}

bool BatchScheduler::help_wanted() const { return offered_ && offered_->wants_help(); }

void BatchScheduler::offer(const std::shared_ptr<FileRanges>& ranges) {
    {
        const std::lock_guard lock(mutex_);
        offered_ = ranges;
        changed_.notify_all();
    }
    // Workers that hold nothing help at once; more start while processors
    // are left (and take later files too once the ranges are gone).
    while (ranges->wants_help() && start_worker()) {
    }
}

void BatchScheduler::withdraw(const FileRanges& ranges) {
    const std::lock_guard lock(mutex_);
    if (offered_.get() == &ranges) offered_.reset();
}

std::shared_ptr<FileRanges> BatchScheduler::offered() {
    const std::lock_guard lock(mutex_);
    return help_wanted() ? offered_ : nullptr;
}

JobFiles BatchScheduler::names_of(const Entry& entry) const { return names_(entry.index); }

std::size_t BatchScheduler::chunk_size_of(const Entry& entry) const {
    return entry.started_alone ? CHUNK_SIZE : chunk_size_;
}

JobProgress& BatchScheduler::progress_of(Entry& entry) { return entry.progress; }

bool BatchScheduler::withdrawn(const Entry& entry) const { return entry.withdrawn.load(); }

void BatchScheduler::fail_start(Entry& entry, const FileFailure& failure) {
    JobOutcome outcome;
    outcome.failure = failure;
    settle(entry, JobEnd::Failed, std::move(outcome));
}

void BatchScheduler::settle(Entry& entry, JobEnd end, JobOutcome outcome) {
    std::unique_lock lock(mutex_);
    --held_;
    if (alone_ == entry.index) alone_ = SIZE_MAX;
    changed_.notify_all();
    if (entry.withdrawn) {
        // Dropped here, under the lock, so that nothing started alone later
        // meets what it held.
        outcome = JobOutcome();
        entry.withdrawn = false;
        entry.stage = Stage::Waiting;
        return;
    }
    switch (end) {
    case JobEnd::Done:
        entry.outcome = std::move(outcome);
        entry.stage = Stage::Done;
        if (commit_ != FileCommit::ByPresenter) commit_in_order(lock);
        return;
    case JobEnd::Stopped:
    case JobEnd::Running:
        outcome = JobOutcome();
        entry.stage = Stage::Stopped;
        news_.notify_all();
        return;
    case JobEnd::Failed:
        break;
    }
    // Judged only when nothing else was in flight while the file ran:
    // nothing earlier unfinished when it started, nothing started since.
    if (entry.started_alone && entry.start == starts_) {
        entry.outcome = std::move(outcome);
        entry.stage = Stage::Failed;
        end_ = std::min(end_, entry.index + 1);
        news_.notify_all();
        return;
    }
    entry.stage = Stage::Waiting;
    entry.again_alone = true;
    withdraw_after(entry.index);
    next_ = std::min(next_, entry.index);
}

void BatchScheduler::commit_in_order(std::unique_lock<std::mutex>& lock) {
    // One worker at a time puts files in place; it goes on to the files
    // that others finish meanwhile.
    if (committing_) return;
    committing_ = true;
    while (retired_ < started_ && !stop_wanted(stop_.get_token())) {
        Entry& entry = *window_[retired_ % window_.size()];
        if (entry.stage != Stage::Done) break;
        const std::size_t index = retired_;
        JobOutcome outcome = std::move(entry.outcome);
        FileResult result;
        result.blocks = entry.progress.blocks.load();
        result.source_bytes = entry.progress.source_bytes.load();
        result.ciphering = entry.progress.ciphering_time(monotonic_clock().now());
        lock.unlock();
        std::optional<FileFailure> failure;
        try {
            failure = commit_file(index, outcome, result);
        } catch (const std::bad_alloc&) {
            failure = FileFailure{MSG_NOMEM, 0};
        }
        // The source is closed and unlocked before a later file may take its inode.
        outcome = JobOutcome();
        lock.lock();
        if (failure) {
            entry.outcome.failure = *failure;
            entry.stage = Stage::Failed;
            end_ = std::min(end_, index + 1);
            news_.notify_all();
            break;
        }
        results_.push_back(std::move(result));
        if (results_.size() == NEWS_BACKLOG) news_.notify_all();
        bytes_in_flight_ -= order_[index].size;
        ++retired_;
        changed_.notify_all();
        if (retired_ == count_) news_.notify_all();
    }
    committing_ = false;
    changed_.notify_all();
}

std::optional<FileFailure> BatchScheduler::commit_file(std::size_t index, JobOutcome& outcome, FileResult& result) {
    try {
        outcome.destination->commit(settings_.to_device);
    } catch (const FileFailure& failure) {
        return failure;
    }
    CipheredFile& ciphered = outcome.ciphered;
    ciphered.destination_on_device = settings_.to_device && outcome.destination->replaced();
    result.bytes_read = ciphered.bytes_read;
    // A stop now leaves the source in place.
    if (commit_ == FileCommit::InOrderThenErase && !stop_wanted(stop_.get_token())) {
        const JobFiles files = names_(index);
        result.erase = erase_file(files.source_folder, files.source, ciphered);
        result.erase_tried = true;
    }
    return std::nullopt;
}

void BatchScheduler::withdraw_after(std::size_t index) {
    for (std::size_t i = index + 1; i < started_; ++i) {
        Entry& later = *window_[i % window_.size()];
        if (later.stage == Stage::Running) {
            later.withdrawn = true;
        } else {
            // A finished file's temporary is removed and its source closed now.
            later.outcome = JobOutcome();
            later.stage = Stage::Waiting;
        }
    }
}

bool BatchScheduler::settled(std::size_t index) {
    const Entry* entry = entry_at(index);
    return entry != nullptr && ended(entry->stage);
}

FileProgress BatchScheduler::progress_view(std::size_t index) {
    const Entry* entry = entry_at(index);
    if (entry == nullptr) return {};
    const JobProgress& progress = entry->progress;
    return {entry->stage, progress.started.load() >= 0, progress.blocks.load(), progress.source_bytes.load(),
            progress.ciphering_time(monotonic_clock().now())};
}

FileProgress BatchScheduler::watch(std::size_t index, std::chrono::milliseconds interval) {
    if (own_worker_) {
        // No worker thread: the jobs move here, between the presenter's looks.
        const auto deadline = monotonic_clock().now() + interval;
        for (;;) {
            const bool moved = own_worker_->round(false);
            const std::lock_guard lock(mutex_);
            if (!moved || settled(index) || monotonic_clock().now() >= deadline) return progress_view(index);
        }
    }
    std::unique_lock lock(mutex_);
    changed_.wait_for(lock, interval, [this, index] { return settled(index); });
    return progress_view(index);
}

FileProgress BatchScheduler::stop(std::size_t index) {
    stop_.request_stop();
    if (own_worker_) {
        own_worker_->round(false);  // ends the jobs in hand
        const std::lock_guard lock(mutex_);
        return progress_view(index);
    }
    std::unique_lock lock(mutex_);
    changed_.notify_all();
    const auto still_running = [this, index] {
        const Entry* entry = entry_at(index);
        return entry != nullptr && entry->stage == Stage::Running;
    };
    // A job ends at its next chunk; one blocked in a call is interrupted.
    while (!changed_.wait_for(lock, INTERRUPT_INTERVAL, [&] { return !still_running(); })) interrupt_workers();
    return progress_view(index);
}

JobOutcome BatchScheduler::take(std::size_t index) {
    const std::lock_guard lock(mutex_);
    Entry* entry = entry_at(index);
    return entry != nullptr ? std::move(entry->outcome) : JobOutcome();
}

void BatchScheduler::retire(std::size_t index) {
    const std::lock_guard lock(mutex_);
    if (index != retired_ || index >= started_) return;
    window_[index % window_.size()]->outcome = JobOutcome();
    bytes_in_flight_ -= order_[index].size;
    ++retired_;
    changed_.notify_all();
}

bool BatchScheduler::news_due() const {
    if (retired_ == count_ || stop_.stop_requested() || results_.size() >= NEWS_BACKLOG) return true;
    const std::size_t index = retired_;
    if (index >= started_) return false;
    const Stage stage = window_[index % window_.size()]->stage;
    return stage == Stage::Failed || stage == Stage::Stopped;
}

BatchNews BatchScheduler::take_news() {
    BatchNews news;
    // Moved out at their size; results_ keeps its room for the next ones.
    news.finished.assign(std::make_move_iterator(results_.begin()), std::make_move_iterator(results_.end()));
    results_.clear();
    news.current = progress_view(retired_);
    return news;
}

BatchNews BatchScheduler::news(std::chrono::milliseconds interval) {
    if (own_worker_) {
        // No worker thread: the jobs move here, between the presenter's looks.
        const auto deadline = monotonic_clock().now() + interval;
        for (;;) {
            const bool moved = own_worker_->round(false);
            const std::lock_guard lock(mutex_);
            if (!moved || news_due() || monotonic_clock().now() >= deadline) return take_news();
        }
    }
    std::unique_lock lock(mutex_);
    news_.wait_for(lock, interval, [this] { return news_due(); });
    return take_news();
}

BatchNews BatchScheduler::stop_news() {
    stop_.request_stop();
    if (own_worker_) {
        own_worker_->round(false);  // ends the jobs in hand
        const std::lock_guard lock(mutex_);
        return take_news();
    }
    std::unique_lock lock(mutex_);
    changed_.notify_all();
    const auto settled = [this] {
        const Entry* entry = entry_at(retired_);
        return !committing_ && (entry == nullptr || entry->stage != Stage::Running);
    };
    // A job ends at its next chunk; one blocked in a call is interrupted.
    while (!changed_.wait_for(lock, INTERRUPT_INTERVAL, settled)) interrupt_workers();
    return take_news();
}

}  // namespace kobalt
