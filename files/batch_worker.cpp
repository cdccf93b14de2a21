#include "files/batch_worker.h"

#include <algorithm>
#include <new>
#include <system_error>
#include <utility>

#include "files/file_ranges.h"
#include "report/messages.h"

namespace kobalt {
namespace {

// A file of at least this many chunks is worth a transfer thread.
constexpr std::uint64_t TRANSFER_CHUNKS = 4;
// New files a round may take for each job carried on from the round before.
constexpr std::size_t NEW_PER_CARRIED = 8;

}  // namespace

BatchWorker::BatchWorker(BatchScheduler& scheduler, std::size_t jobs, bool transfer)
    : scheduler_(scheduler),
      jobs_(std::max<std::size_t>(jobs, 1)),
      transfer_allowed_(transfer),
      places_(jobs_),
      chunks_(jobs_),
      in_hand_(jobs_) {}

BatchWorker::~BatchWorker() {
    stop_helping();
    for (Place& place : places_) {
        if (place.job) stop_job(place);
        if (place.entry != nullptr) settle(place);
    }
}

void BatchWorker::settle(Place& place) {
    JobEnd end = JobEnd::Stopped;
    JobOutcome outcome;
    if (place.job) {
        end = place.job->end();
        outcome = place.job->take_outcome();
        place.job.reset();
    }
    if (transferred_.active && &place == &places_[0]) transferred_ = {};
    // A buffer grown beyond the batch's chunk (a file started alone) goes,
    // so that the places' buffers stay within the budget.
    if (place.buffer.capacity() > scheduler_.chunk_size_ + 8) ChunkBuffer().swap(place.buffer);
    scheduler_.settle(*std::exchange(place.entry, nullptr), end, std::move(outcome));
}

void BatchWorker::start(Place& place) {
    try {
        place.job = std::make_unique<FileJob>(scheduler_.names_of(*place.entry), scheduler_.settings_,
                                              scheduler_.progress_of(*place.entry));
    } catch (const std::bad_alloc&) {
        scheduler_.fail_start(*std::exchange(place.entry, nullptr), {MSG_NOMEM, 0});
        return;
    }
    if (!place.job->open(place.buffer, scheduler_.chunk_size_of(*place.entry), scheduler_.stop_token())) {
        settle(place);
        return;
    }
    if (begin_ranges(place)) return;
    if (jobs_ == 1 && transfer_allowed_ && place.job->at_least(TRANSFER_CHUNKS * scheduler_.chunk_size_)) {
        transferred_.active = begin_transfer(place);
    }
}

// A large file alone in hand, in a mode whose blocks are independent, is
// cut into ranges and offered to the other workers.
bool BatchWorker::begin_ranges(Place& place) {
    const bool alone = std::none_of(places_.begin(), places_.end(),
                                    [&](const Place& other) { return &other != &place && other.job; });
    if (!alone || !scheduler_.ranges_allowed() || !place.job->rangeable(RANGED_FILE_SIZE)) return false;
    try {
        if (place.buffer.size() < RANGE_CHUNK_SIZE) place.buffer.resize(RANGE_CHUNK_SIZE);
        place.ranges = std::make_shared<FileRanges>(*place.job, scheduler_.range_workers());
    } catch (const std::bad_alloc&) {
        return false;  // the file goes one chunk at a time
    }
    scheduler_.offer(place.ranges);
    return true;
}

// Closes the ranges of the job in `place`: once every worker has left them
// the job is this worker's alone. Gives where the file is written up to.
std::uint64_t BatchWorker::end_ranges(Place& place) {
    place.ranges->close(place.hold);
    scheduler_.withdraw(*place.ranges);
    const std::uint64_t written = place.ranges->written();
    place.ranges.reset();
    return written;
}

// Stops the job in `place` here, its ranges closed first: no other worker
// writes into what the stop removes.
void BatchWorker::stop_job(Place& place) {
    if (place.ranges) end_ranges(place);
    place.job->stop();
}

// One chunk of this worker's range of the job in `place`; once it has no
// range left, the job finishes (every range written), stops (a stop of the
// batch), or goes on one chunk at a time from the first byte not written.
void BatchWorker::ranged_round(Place& place) {
    const std::stop_token stop = scheduler_.stop_token();
    if (place.ranges->step(place.hold, place.buffer, stop) == FileRanges::Step::Moved) return;
    const std::uint64_t written = end_ranges(place);
    FileJob& job = *place.job;
    if (stop_wanted(stop)) {
        job.stop();
    } else if (written >= job.size()) {
        job.finish_ranges();
    } else {
        job.resume_at(written, stop);
    }
    if (job.end() != JobEnd::Running) settle(place);
}

// A worker that holds no job moves a chunk of the ranges on offer. False
// when it moved none.
bool BatchWorker::help() {
    if (!helping_) {
        helping_ = scheduler_.offered();
        if (!helping_) return false;
        try {
            ChunkBuffer& buffer = places_[0].buffer;
            if (buffer.size() < RANGE_CHUNK_SIZE) buffer.resize(RANGE_CHUNK_SIZE);
        } catch (const std::bad_alloc&) {
            helping_.reset();
            return false;
        }
    }
    if (helping_->step(help_hold_, places_[0].buffer, scheduler_.stop_token()) == FileRanges::Step::Moved) return true;
    helping_.reset();
    return false;
}

void BatchWorker::stop_helping() {
    if (!helping_) return;
    helping_->leave(help_hold_);
    helping_.reset();
}

bool BatchWorker::begin_transfer(Place& place) {
    if (transfer_failed_) return false;
    try {
        const std::size_t size = place.job->read_size();
        for (ChunkBuffer& buffer : more_) {
            if (buffer.size() < size) buffer.resize(size);
        }
        if (!transfer_) transfer_ = std::make_unique<TransferThread>(scheduler_.stop_token());
    } catch (const std::system_error&) {
        transfer_failed_ = true;  // the job goes on without: its reads and writes on this thread
        return false;
    } catch (const std::bad_alloc&) {
        transfer_failed_ = true;
        return false;
    }
    transferred_ = {};
    transferred_.active = true;
    transferred_.reading = true;
    return true;
}

bool BatchWorker::round(bool wait) {
    const std::stop_token stop = scheduler_.stop_token();
    std::size_t held = 0;
    Place* ranged = nullptr;
    for (std::size_t i = 0; i < jobs_; ++i) {
        Place& place = places_[i];
        if (!place.job) continue;
        // A stop signal stops the job at this chunk boundary, before the
        // presenter, who ends the run, has seen it.
        if (stop_wanted(stop) || scheduler_.withdrawn(*place.entry)) {
            stop_job(place);
            settle(place);
        } else {
            ++held;
            if (place.ranges) ranged = &place;
        }
    }
    if (stop_wanted(stop)) {
        stop_helping();
        return false;
    }
    if (helping_) {
        help();
        return true;
    }
    // Free places take the next files; a worker that holds none helps with
    // ranges on offer first, or waits. At most JOBS_PER_WORKER new ones a
    // round, or eight for each job carried on from the round before: a worker
    // of small files, each done within its round, hands each few on as soon
    // as they are done, and one of large files fills its places within a few
    // rounds.
    if (!transferred_.active && ranged == nullptr) {
        if (held == 0 && help()) return true;
        std::size_t taking = std::max(JOBS_PER_WORKER, NEW_PER_CARRIED * held);
        for (std::size_t i = 0; i < jobs_ && taking != 0; ++i) {
            Place& place = places_[i];
            if (place.job) continue;
            --taking;
            place.entry = scheduler_.take_next(wait && held == 0);
            if (place.entry == nullptr) break;
            start(place);
            if (!place.job) continue;
            ++held;
            if (place.ranges) {
                ranged = &place;
                break;
            }
        }
    }
    if (held == 0) return help() || (wait && !stop_wanted(stop));
    if (transferred_.active) {
        transfer_round(places_[0]);
    } else if (ranged != nullptr) {
        ranged_round(*ranged);
    } else {
        interleaved_round();
    }
    return true;
}

// Reads a chunk of every job in hand, ciphers them all in one call, and
// writes each; a job that ends leaves its place.
void BatchWorker::interleaved_round() {
    const std::stop_token stop = scheduler_.stop_token();
    std::vector<Chunk>& chunks = chunks_;
    std::size_t count = 0;
    for (std::size_t i = 0; i < jobs_; ++i) {
        Place& place = places_[i];
        if (!place.job) continue;
        const std::span<std::uint8_t> data(place.buffer.data(), place.job->read_size());
        chunks[i] = place.job->take_read(data, read_full(place.job->source(), data, stop));
        in_hand_[count++] = &chunks[i];
    }
    cipher_chunks(std::span<Chunk* const>(in_hand_.data(), count), scheduler_.settings_.mode);
    for (std::size_t i = 0; i < jobs_; ++i) {
        Place& place = places_[i];
        if (!place.job) continue;
        // Counted before the write, so that the count shown when a write
        // fails includes the failed block.
        place.job->count(chunks[i]);
        const Transfer written = write_all(place.job->destination(), chunks[i].data.first(chunks[i].produced), stop);
        place.job->take_write(chunks[i], written, stop);
        if (place.job->end() != JobEnd::Running) settle(place);
    }
}

// One chunk of a large file: the transfer thread writes the chunk ciphered
// before and reads the next one while this thread ciphers the current one.
// Results and the count shown when a write fails are those of
// interleaved_round().
void BatchWorker::transfer_round(Place& place) {
    const std::stop_token stop = scheduler_.stop_token();
    FileJob& job = *place.job;
    const std::size_t size = job.read_size();
    const std::array<std::uint8_t*, 3> buffers = {place.buffer.data(), more_[0].data(), more_[1].data()};
    Transferred& t = transferred_;
    if (t.reading) {
        t.read = read_full(job.source(), std::span(buffers[0], size), stop);
        t.current = 0;
        t.reading = false;
    }
    Chunk chunk = job.take_read(std::span(buffers[t.current], size), t.read);
    const std::size_t next = (t.current + 1) % buffers.size();
    const std::span<const std::uint8_t> writing =
        t.has_pending ? t.pending.data.first(t.pending.produced) : std::span<const std::uint8_t>();
    transfer_->start(job.destination(), writing, job.source(),
                     chunk.last ? std::span<std::uint8_t>() : std::span(buffers[next], size));
    Chunk* const in_hand[] = {&chunk};
    cipher_chunks(in_hand, scheduler_.settings_.mode);
    const TransferThread::Result result = transfer_->wait();
    if (t.has_pending) {
        job.take_write(t.pending, result.written, stop);
        if (job.end() != JobEnd::Running) {
            settle(place);
            return;
        }
    }
    job.count(chunk);
    if (chunk.last) {
        job.take_write(chunk, write_all(job.destination(), chunk.data.first(chunk.produced), stop), stop);
        settle(place);
        return;
    }
    t.pending = chunk;
    t.has_pending = true;
    t.read = result.read;
    t.current = next;
}

}  // namespace kobalt
