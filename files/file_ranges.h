// One large file cut into ranges that several workers cipher at once, in
// the modes whose DES inputs are all known in advance (ECB both ways; CBC,
// CFB and CFB8 decryption). Each worker takes the next range in file order
// and moves it one chunk at a time: a read at the chunk's offset, the
// cipher on the range's own chain (started from the 8 source bytes before
// the range), a write at the same offset of the one destination temporary.
// Nothing is handed from thread to thread.
//
// The rules that keep the result of one worker going through the file:
// - The file's count shows the blocks of the longest start of the file
//   that is written: it only grows, and ends on the exact count.
// - A failure of any read or write (or a read short of the size the file
//   had when opened) is not judged here: no range is handed out any more,
//   each worker leaves its range at its next chunk boundary, and the job
//   goes on one chunk at a time from the first byte not written (see
//   FileJob::resume_at()), where a failure is what one worker would have
//   met. A worker that leaves for any other reason (a stop) leaves the same
//   way.
// - The source's check for changes, its lock, and the destination's
//   completion stay the job's, once per file.
#pragma once

#include <atomic>
#include <condition_variable>
#include <cstddef>
#include <cstdint>
#include <mutex>
#include <span>
#include <stop_token>
#include <vector>

#include "des/des.h"
#include "files/file_job.h"

namespace kobalt {

// Bytes a worker takes at a time: whole chunks of RANGE_CHUNK_SIZE, so that
// where ranges stop is a chunk boundary of the file.
inline constexpr std::size_t RANGE_SIZE = 4u << 20;
// Bytes read, ciphered and written at a time within a range: a multiple of
// CHUNK_SIZE, so that one chunk at a time can take over at any of them.
inline constexpr std::size_t RANGE_CHUNK_SIZE = CHUNK_SIZE;
// A file is worth cutting into ranges from this size on.
inline constexpr std::uint64_t RANGED_FILE_SIZE = 2 * std::uint64_t{RANGE_SIZE};

class FileRanges {
public:
    // A worker's range in hand.
    struct Hold {
        bool held = false;
        std::uint64_t start = 0;
        std::uint64_t end = 0;
        std::uint64_t done = 0;  // written up to here
        DesChain chain;
    };

    // `job` is open and rangeable(); it outlives the ranges' use (close()).
    // At most `workers` hold a range at once. Throws std::bad_alloc.
    FileRanges(FileJob& job, std::size_t workers);
    FileRanges(const FileRanges&) = delete;
    FileRanges& operator=(const FileRanges&) = delete;

    enum class Step {
        Moved,  // a chunk was ciphered and written
        Left,   // nothing more for this worker: no range left, a failure, a stop
    };
    // Moves `hold` on by one chunk (taking the next range when it holds
    // none) through `buffer` (at least RANGE_CHUNK_SIZE bytes).
    Step step(Hold& hold, std::span<std::uint8_t> buffer, const std::stop_token& stop);
    // Leaves `hold` where it stands; no range is handed out any more.
    void leave(Hold& hold);
    // Leaves `own`, hands out no range any more, and waits until every
    // worker has left its range: then the job is the caller's alone.
    void close(Hold& own);

    // True while a range is left to hand out.
    bool wants_help() const { return wants_help_.load(); }
    // After close(): where the file is written up to (its size when all is done).
    std::uint64_t written() const;

private:
    bool take(Hold& hold);
    // Under mutex_: removes `hold` from those in hand, at `done`.
    void release(Hold& hold, bool complete);
    void show_progress();

    FileJob& job_;
    const std::uint64_t size_;
    const std::size_t block_size_;
    std::atomic<bool> wants_help_{true};
    std::atomic<bool> stopping_{false};  // a worker left early: the others leave too

    mutable std::mutex mutex_;
    std::condition_variable all_left_;
    std::uint64_t next_ = 0;           // the start of the next range to hand out
    std::uint64_t gap_ = UINT64_MAX;   // the lowest point where a range was left unfinished
    std::vector<const Hold*> in_hand_;
    bool closed_ = false;
};

}  // namespace kobalt
