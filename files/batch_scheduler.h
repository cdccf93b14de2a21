// The scheduler of a batch: which file runs when, on which worker, and what
// the presenter is told, so that the result is that of running the files
// one after another in plan order.
//
// Workers (threads, one per processor the process may use, never more than
// there are files) each move up to JOBS_PER_WORKER jobs at once, or, in the
// serial modes with enough files, as many as the engine ciphers best at once
// (preferred_chains(); see BatchWorker). A thread that cannot be started
// leaves the batch on the threads it has, down to none: the presenter's own
// thread then moves the jobs while it waits (watch()).
//
// The rules that keep the sequential result:
// - Files start in plan order. A file on the inode of an earlier file
//   starts once that file is retired (put in place, erased, its source
//   closed and unlocked); a file that must run alone (its destination is
//   written directly) starts once every earlier file is retired, and no
//   later file starts before it has ended.
// - A failure is judged only when the file ran with no other file in flight
//   (nothing earlier unfinished when it started, nothing later started).
//   Otherwise the later files are withdrawn (they leave nothing and start
//   again later), the earlier ones finish as usual, and the failed file is
//   run again alone: only a failure there reaches the presenter.
// - One stop source stops the batch: every job ends at its next chunk and
//   leaves nothing; what was finished stays finished.
// - Destinations are put in place in plan order (FileCommit::InOrder): the
//   worker that finishes the earliest file not yet in place puts it in place
//   (and erases its source), then every file after it that has finished,
//   until a file has not, a stop is wanted or a commit fails. So no later
//   destination is ever in place before an earlier one, and the presenter,
//   which only shows, is told in batches (news()) rather than woken per file.
//
// A large file that can be cut into ranges (files/file_ranges.h), taken by a
// worker that holds nothing else, is offered to the other workers: one that
// holds no job helps with its ranges before it starts another file. While
// such a file is offered, workers are started up to one per processor, even
// beyond the number of files.
#pragma once

#include <chrono>
#include <condition_variable>
#include <cstddef>
#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <stop_token>
#include <string>
#include <thread>
#include <vector>

#include "files/file_job.h"
#include "files/secure_erase.h"
#include "files/file_ranges.h"

namespace kobalt {

class BatchWorker;

// Jobs a worker moves at once unless the engine prefers more: as many as it
// interleaves chains of the table loop.
inline constexpr std::size_t JOBS_PER_WORKER = CHAIN_LANES;

// The order facts of one file, taken when the batch is planned.
struct FileOrder {
    static constexpr std::uint32_t NONE = UINT32_MAX;
    // The latest earlier file on the same inode (device and inode), or NONE.
    std::uint32_t after = NONE;
    // Runs with no other file in flight: its destination is written
    // directly (a device, a FIFO), so a failure cannot be undone by a rerun.
    bool alone = false;
    // Its size when planned: bounds how far the workers run ahead.
    std::uint64_t size = 0;
};

// Where the source and destination of a file are, built when it starts.
using NameSource = std::function<JobFiles(std::size_t index)>;

// Where a file stands, as the presenter sees it.
enum class Stage {
    Waiting,  // not started, or to be started again
    Running,
    Done,     // ready to be put in place
    Failed,   // failed where a failure is judged
    Stopped,  // the batch stopped
};

struct FileProgress {
    Stage stage = Stage::Waiting;
    bool opened = false;  // its source is open, its size known
    std::uint64_t blocks = 0;
    std::uint64_t source_bytes = 0;       // 0 when unknown
    std::chrono::nanoseconds ciphering{}; // the job's own time so far
};

// Who puts the destinations in place.
enum class FileCommit {
    ByPresenter,      // the presenter takes each outcome (take()), commits it and retire()s the file
    InOrder,          // the workers, in plan order
    InOrderThenErase, // the workers, in plan order, each followed by the erase of its source
};

// A file whose destination is in place: what the presenter shows of it.
struct FileResult {
    std::uint64_t blocks = 0;
    std::uint64_t source_bytes = 0;  // 0 when unknown
    std::uint64_t bytes_read = 0;
    std::chrono::nanoseconds ciphering{};
    bool erase_tried = false;  // InOrderThenErase: false when a stop came before the erase
    EraseOutcome erase;
};

// What has happened since the presenter last asked: the files put in place
// (in plan order, from the first not yet told), and where the first file not
// in place stands.
struct BatchNews {
    std::vector<FileResult> finished;
    FileProgress current;
};

class BatchScheduler {
public:
    BatchScheduler(std::size_t count, NameSource names, std::vector<FileOrder> order, const JobSettings& settings,
                   FileCommit commit = FileCommit::ByPresenter);
    // Stops the batch; every file not retired leaves nothing behind.
    ~BatchScheduler();
    BatchScheduler(const BatchScheduler&) = delete;
    BatchScheduler& operator=(const BatchScheduler&) = delete;

    // Waits up to `interval` for file `index` to move on (moving the jobs on
    // this thread when the batch has no worker thread), and tells where it
    // stands. `index` is the earliest file not yet retired.
    FileProgress watch(std::size_t index, std::chrono::milliseconds interval);
    // Stops the batch and waits until file `index` has settled (interrupting
    // blocked calls), and tells where it stands: the count it reached.
    FileProgress stop(std::size_t index);
    // The outcome of file `index` once watch() has shown it Done or Failed.
    JobOutcome take(std::size_t index);
    // The presenter is finished with file `index` (put in place, erased, its
    // source closed): later files may use what it held.
    void retire(std::size_t index);

    // FileCommit::InOrder: waits up to `interval` (less when every file is in
    // place, or the first file not in place has failed or stopped) and tells
    // the news. The first file not in place shows Done while it is being put
    // in place; Failed also when putting it in place failed (take() gives
    // the failure).
    BatchNews news(std::chrono::milliseconds interval);
    // Stops the batch, waits until the first file not in place has settled
    // and no file is being put in place, and tells the news.
    BatchNews stop_news();

    std::size_t worker_threads() const { return threads_.size(); }

private:
    friend class BatchWorker;
    struct Entry;

    // For workers: the next file to start, or nullptr (waiting for one when
    // `wait`, until one may start, a file's ranges are offered, or the
    // batch stops).
    Entry* take_next(bool wait);
    // For workers: whether a file taken alone may be cut into ranges (the
    // batch has worker threads and more than one processor).
    bool ranges_allowed() const { return range_workers_ > 1 && !own_worker_; }
    std::size_t range_workers() const { return range_workers_; }
    // For workers: offers the ranges of a file to the others, starting
    // workers up to one per processor; withdrawn once the ranges are closed.
    void offer(const std::shared_ptr<FileRanges>& ranges);
    void withdraw(const FileRanges& ranges);
    // For workers: ranges to help with, or nullptr.
    std::shared_ptr<FileRanges> offered();
    // For workers: `entry` could not even be given a job (no memory).
    void fail_start(Entry& entry, const FileFailure& failure);
    // For workers: the job of `entry` has ended (Done, Failed or Stopped)
    // with `outcome`, having removed whatever it leaves nothing of. A job
    // that was withdrawn meanwhile is dropped and its file waits again.
    void settle(Entry& entry, JobEnd end, JobOutcome outcome);
    JobFiles names_of(const Entry& entry) const;
    // For workers: the chunk size of the job of `entry`, just taken.
    std::size_t chunk_size_of(const Entry& entry) const;
    JobProgress& progress_of(Entry& entry);
    bool withdrawn(const Entry& entry) const;
    std::stop_token stop_token() const { return stop_.get_token(); }

    // Under mutex_:
    Entry* entry_at(std::size_t index);
    bool may_start(std::size_t index) const;
    bool settled(std::size_t index);
    void withdraw_after(std::size_t index);
    FileProgress progress_view(std::size_t index);

    void commit_in_order(std::unique_lock<std::mutex>& lock);
    std::optional<FileFailure> commit_file(std::size_t index, JobOutcome& outcome, FileResult& result);
    bool news_due() const;
    BatchNews take_news();

    bool help_wanted() const;  // under mutex_
    // Starts one more worker thread; false when it could not be started.
    bool start_worker();
    void worker_thread(BatchWorker& worker);
    void interrupt_workers();

    const std::size_t count_;
    const NameSource names_;
    const std::vector<FileOrder> order_;
    const JobSettings settings_;
    const FileCommit commit_;
    std::size_t chunk_size_ = CHUNK_SIZE;
    std::size_t jobs_per_worker_ = 1;
    std::size_t max_in_flight_ = 1;
    std::size_t few_in_flight_ = 1;
    std::uint64_t bytes_in_flight_ = 0;  // planned sizes of the files started and not retired
    std::size_t max_ahead_ = 1;  // files in flight that no worker holds
    bool transfer_threads_ = false;
    std::size_t range_workers_ = 1;  // the most workers a file's ranges may have
    bool more_workers_ = true;       // no start of a worker has failed

    std::stop_source stop_;
    mutable std::mutex mutex_;
    std::condition_variable_any changed_;  // a file changed stage, was retired or may start
    std::condition_variable_any news_;     // news the presenter must not wait for
    std::vector<FileResult> results_;      // files put in place, not yet told
    bool committing_ = false;              // a worker is putting files in place
    // The files in flight: file i in place i % size(), for retired_ <= i < started_.
    std::vector<std::unique_ptr<Entry>> window_;
    std::size_t retired_ = 0;  // files the presenter is finished with
    std::size_t started_ = 0;  // files started at least once
    std::uint64_t starts_ = 0; // starts of files, those started again included
    std::size_t next_ = 0;     // the next file to start
    std::size_t end_ = 0;      // no file from here on starts (a judged failure)
    std::size_t alone_ = SIZE_MAX;  // a file running alone: nothing after it starts
    std::size_t held_ = 0;     // jobs held by workers
    std::size_t running_ = 0;  // worker threads not yet ended
    std::shared_ptr<FileRanges> offered_;  // the ranges of a file, for workers that hold nothing

    std::vector<std::unique_ptr<BatchWorker>> workers_;
    std::unique_ptr<BatchWorker> own_worker_;  // moved by the presenter's thread, when no thread could start
    std::vector<std::jthread> threads_;
};

}  // namespace kobalt
