#include "files/batch_worker.h"

#include <algorithm>
#include <new>
#include <system_error>
#include <utility>

#include "report/messages.h"

namespace kobalt {
namespace {

// A file of at least this many chunks is worth a transfer thread.
constexpr std::uint64_t TRANSFER_CHUNKS = 4;

}  // namespace

BatchWorker::BatchWorker(BatchScheduler& scheduler, std::size_t jobs, bool transfer)
    : scheduler_(scheduler), jobs_(std::clamp<std::size_t>(jobs, 1, JOBS_PER_WORKER)), transfer_allowed_(transfer) {}

BatchWorker::~BatchWorker() {
    for (Place& place : places_) {
        if (place.job) place.job->stop();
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
    if (!place.job->open(place.buffer, scheduler_.chunk_size_, scheduler_.stop_token())) {
        settle(place);
        return;
    }
    if (jobs_ == 1 && transfer_allowed_ && place.job->at_least(TRANSFER_CHUNKS * scheduler_.chunk_size_)) {
        transferred_.active = begin_transfer(place);
    }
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
    for (std::size_t i = 0; i < jobs_; ++i) {
        Place& place = places_[i];
        if (!place.job) continue;
        // A stop signal stops the job at this chunk boundary, before the
        // presenter, who ends the run, has seen it.
        if (stop_wanted(stop) || scheduler_.withdrawn(*place.entry)) {
            place.job->stop();
            settle(place);
        } else {
            ++held;
        }
    }
    if (stop_wanted(stop)) return false;
    // Free places take the next files; a worker that holds none waits.
    if (!transferred_.active) {
        for (std::size_t i = 0; i < jobs_; ++i) {
            Place& place = places_[i];
            if (place.job) continue;
            place.entry = scheduler_.take_next(wait && held == 0);
            if (place.entry == nullptr) break;
            start(place);
            if (place.job) ++held;
        }
    }
    // A worker whose last file failed to start waits for the next one (a
    // file to run again alone, say) rather than leaving the batch.
    if (held == 0) return wait && !stop_wanted(stop);
    if (transferred_.active) {
        transfer_round(places_[0]);
    } else {
        interleaved_round();
    }
    return true;
}

// Reads a chunk of every job in hand, ciphers them all in one call, and
// writes each; a job that ends leaves its place.
void BatchWorker::interleaved_round() {
    const std::stop_token stop = scheduler_.stop_token();
    std::array<Chunk, JOBS_PER_WORKER> chunks;
    std::array<Chunk*, JOBS_PER_WORKER> in_hand{};
    std::size_t count = 0;
    for (std::size_t i = 0; i < jobs_; ++i) {
        Place& place = places_[i];
        if (!place.job) continue;
        const std::span<std::uint8_t> data(place.buffer.data(), place.job->read_size());
        chunks[i] = place.job->take_read(data, read_full(place.job->source(), data, stop));
        in_hand[count++] = &chunks[i];
    }
    cipher_chunks(std::span<Chunk* const>(in_hand.data(), count), scheduler_.settings_.mode);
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
