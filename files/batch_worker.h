// A worker of a batch: up to JOBS_PER_WORKER jobs in hand, moved one chunk
// at a time. With several in hand, their chains are interleaved in one
// cipher_chunks() call; a large file alone in hand, with a processor to
// spare, has its reads and writes done by a transfer thread beside the
// cipher (three buffers turn: one written, one ciphered, one read into).
#pragma once

#include <array>
#include <cstddef>
#include <memory>

#include "files/batch_scheduler.h"
#include "files/file_job.h"
#include "files/transfer_thread.h"

namespace kobalt {

class BatchWorker {
public:
    // `jobs`: how many files to hold at once; `transfer`: whether a large
    // file alone in hand may have a transfer thread.
    BatchWorker(BatchScheduler& scheduler, std::size_t jobs, bool transfer);
    // Jobs still in hand leave nothing behind.
    ~BatchWorker();
    BatchWorker(const BatchWorker&) = delete;
    BatchWorker& operator=(const BatchWorker&) = delete;

    // One round: ends the jobs of a stopped batch and those withdrawn, takes
    // files into free places (waiting for one while it holds none, when
    // `wait`), and moves every job in hand by one chunk. False when it holds
    // no job afterwards and took none (with `wait`: the batch stopped).
    bool round(bool wait);

private:
    // A worker's place for one file at a time.
    struct Place {
        BatchScheduler::Entry* entry = nullptr;
        std::unique_ptr<FileJob> job;
        ChunkBuffer buffer;
    };
    // What the transfer of a large file carries from one round to the next.
    struct Transferred {
        bool active = false;
        bool reading = false;  // the first chunk is still to be read
        std::size_t current = 0;
        Transfer read;         // what the read of the current buffer gave
        Chunk pending;         // ciphered, being written
        bool has_pending = false;
    };

    void start(Place& place);
    void settle(Place& place);
    void interleaved_round();
    void transfer_round(Place& place);
    bool begin_transfer(Place& place);

    BatchScheduler& scheduler_;
    const std::size_t jobs_;
    const bool transfer_allowed_;
    std::array<Place, JOBS_PER_WORKER> places_;
    std::unique_ptr<TransferThread> transfer_;
    bool transfer_failed_ = false;  // its thread could not start: never again for this worker
    std::array<ChunkBuffer, 2> more_;
    Transferred transferred_;
};

}  // namespace kobalt
