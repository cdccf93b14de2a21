// A worker of a batch: up to as many jobs in hand as the scheduler gives it
// places, moved one chunk at a time. With several in hand, their chains go
// through one cipher_chunks() call (interleaved, or bitsliced side by
// side); a large file alone in hand, with a processor to spare, has its
// reads and writes done by a transfer thread beside the cipher (three
// buffers turn: one written, one ciphered, one read into).
// A large file alone in hand in a mode whose blocks are independent is cut
// into ranges instead (files/file_ranges.h), which this worker and those
// that hold nothing cipher at once.
#pragma once

#include <array>
#include <cstddef>
#include <memory>
#include <vector>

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
    // `wait`), and moves every job in hand by one chunk; a worker that holds
    // none moves a chunk of another worker's ranges instead. False when it
    // holds no job afterwards, took none and helped none (with `wait`: the
    // batch stopped).
    bool round(bool wait);
    // Leaves the ranges it helps with, if any (its thread ends).
    void stop_helping();

private:
    // A worker's place for one file at a time.
    struct Place {
        BatchScheduler::Entry* entry = nullptr;
        std::unique_ptr<FileJob> job;
        ChunkBuffer buffer;
        std::shared_ptr<FileRanges> ranges;  // the job's ranges, while they run
        FileRanges::Hold hold;               // this worker's range of them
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
    bool begin_ranges(Place& place);
    void ranged_round(Place& place);
    std::uint64_t end_ranges(Place& place);
    void stop_job(Place& place);
    bool help();
    void settle(Place& place);
    void interleaved_round();
    void transfer_round(Place& place);
    bool begin_transfer(Place& place);

    BatchScheduler& scheduler_;
    const std::size_t jobs_;
    const bool transfer_allowed_;
    std::vector<Place> places_;
    // A round's chunks, one per place.
    std::vector<Chunk> chunks_;
    std::vector<Chunk*> in_hand_;
    std::unique_ptr<TransferThread> transfer_;
    bool transfer_failed_ = false;  // its thread could not start: never again for this worker
    std::array<ChunkBuffer, 2> more_;
    Transferred transferred_;
    std::shared_ptr<FileRanges> helping_;  // another worker's ranges, while this one holds no job
    FileRanges::Hold help_hold_;
};

}  // namespace kobalt
