// A batch of files ciphered on several workers, shown and finished in order.
//
// Workers (threads, one per processor the process may use, never more than
// there are files) each advance up to CHAIN_LANES files at once through
// cipher_chains(): they read, cipher and write each file's data into its own
// hidden temporary (DestinationFile) and print nothing. The thread that owns
// the console takes the files in plan order with next(): it shows the block
// counter of the earliest unfinished file, then reports its failure or
// renames its destination into place. Files after the first failure (or a
// stop signal) are never renamed: their temporaries are removed.
#pragma once

#include <atomic>
#include <condition_variable>
#include <cstddef>
#include <cstdint>
#include <deque>
#include <memory>
#include <mutex>
#include <span>
#include <string>
#include <thread>
#include <vector>

#include "des/des.h"
#include "files/files.h"

namespace kobalt {

struct BatchFile {
    std::string source;
    std::string destination;
    // Started only once every earlier file is finished: a destination
    // written directly (a device, a FIFO) or a source with other names.
    bool alone = false;
    DestinationName planned = DestinationName::Unplanned;
};

class CipherBatch {
public:
    // Starts the workers. `brief` silences the block counters; with
    // `to_device` every destination is forced to the device (for /S).
    CipherBatch(std::vector<BatchFile> files, BlockPhase direction, CipherMode mode, const DesVector& vector,
                bool brief, bool to_device);
    // Stops the workers; every file that next() has not returned leaves
    // nothing behind.
    ~CipherBatch();
    CipherBatch(const CipherBatch&) = delete;
    CipherBatch& operator=(const CipherBatch&) = delete;

    // The next file in plan order: shows its block counter while it is
    // worked on and returns once its destination is in place. A failure of
    // the file is reported and ends the run (ProcessExit), as a stop signal
    // does.
    CipheredFile next();

    std::size_t workers() const { return threads_.size(); }

private:
    struct Slot;
    struct Lane;

    Slot* take(bool wait);
    void work(std::size_t chunk, std::size_t lanes);
    bool start(Lane& lane, std::size_t chunk);
    void cipher_round(std::span<Lane> lanes);
    void cipher_piped(Lane& lane);
    void finish(Lane& lane);
    void fail(Lane& lane, const FileFailure& failure);
    void mark(Slot& slot, int stage);

    const std::vector<BatchFile> files_;
    const BlockPhase direction_;
    const CipherMode mode_;
    const DesVector vector_;
    const bool brief_;
    const bool to_device_;

    std::mutex mutex_;
    std::condition_variable progress_;  // a slot changed stage
    std::condition_variable room_;      // a file may be taken
    std::deque<std::unique_ptr<Slot>> in_flight_;  // files first_, first_ + 1, ...
    std::size_t first_ = 0;       // the earliest file not yet returned by next()
    std::size_t next_ = 0;        // the next file to hand to a worker
    std::size_t stop_at_;         // no file after this one is started
    std::size_t max_in_flight_ = 1;
    bool pipe_large_files_ = false;
    std::size_t running_ = 0;     // workers not yet ended
    bool cancel_ = false;
    std::atomic<bool> stopping_{false};
    std::vector<std::thread> threads_;
};

}  // namespace kobalt
