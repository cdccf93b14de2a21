/*
 * Hands the ranges of one file to workers and moves each range one chunk at a time. Under mutex_
 * it keeps three things: how far ranges have been handed out (next_), which holds are in hand
 * (in_hand_), and the lowest point where a range was left unfinished (gap_). step() calls take()
 * for a new range, then reads, ciphers and writes a chunk at hold.done, and release() and
 * show_progress() turn this into the job's count. leave() raises stopping_ so every other worker
 * leaves at its next step. close() waits until in_hand_ is empty, after which the job goes on
 * alone from written().
 */
#include "files/file_ranges.h"

#include <algorithm>
#include <array>

#include "files/file_descriptor.h"

namespace kobalt {

FileRanges::FileRanges(FileJob& job, std::size_t workers)
    : job_(job), size_(job.size()), block_size_(block_size_of(job.mode())) {
    // The reserved capacity is the limit take() checks, so pushes under the lock never reallocate;
    // at least one slot is kept, even for zero workers.
    in_hand_.reserve(std::max<std::size_t>(workers, 1));
}

bool FileRanges::take(Hold& hold) {
    const std::lock_guard lock(mutex_);
    if (closed_ || stopping_ || next_ >= size_ || in_hand_.size() == in_hand_.capacity()) return false;
    hold.held = true;
    hold.start = next_;
    // Ranges go out in file order: a 10 MiB file with 4 MiB ranges gives 0–4, 4–8 and 8–10 MiB,
    // the last cut at size_.
    hold.end = std::min<std::uint64_t>(next_ + RANGE_SIZE, size_);
    hold.done = next_;
    next_ = hold.end;
    in_hand_.push_back(&hold);
    if (next_ >= size_) wants_help_ = false;
    return true;
}

void FileRanges::release(Hold& hold, bool complete) {
    if (!hold.held) return;
    hold.held = false;
    in_hand_.erase(std::find(in_hand_.begin(), in_hand_.end(), &hold));
    // A range left short pulls gap_ down to its done, so nothing beyond it counts as written, not
    // even ranges finished above it.
    if (!complete) gap_ = std::min(gap_, hold.done);
    show_progress();
    if (in_hand_.empty()) all_left_.notify_all();
}

void FileRanges::show_progress() {
    // Below min(next_, gap_) every range was handed out and released complete, except those still
    // in hand, which count only up to their done.
    std::uint64_t written = std::min(next_, gap_);
    for (const Hold* hold : in_hand_) written = std::min(written, hold->done);
    job_.show_done(written);
}

FileRanges::Step FileRanges::step(Hold& hold, std::span<std::uint8_t> buffer, const std::stop_token& stop) {
    if (stop_wanted(stop) || stopping_) {
        leave(hold);
        return Step::Left;
    }
    if (!hold.held) {
        if (!take(hold)) return Step::Left;
        std::array<std::uint8_t, 8> before{};
        // A range's chain follows the 8 ciphertext bytes before it in the source; ECB and the
        // file's first range need none.
        if (hold.start != 0 && job_.chains_from_source()) {
            const Transfer read = read_full_at(job_.source(), before, hold.start - 8, stop);
            if (read.error != 0 || read.bytes != before.size()) {
                leave(hold);
                return Step::Left;
            }
        }
        job_.start_chain(hold.chain, hold.start, before);
    }
    const auto length = static_cast<std::size_t>(std::min<std::uint64_t>(RANGE_CHUNK_SIZE, hold.end - hold.done));
    const Transfer read = read_full_at(job_.source(), buffer.first(length), hold.done, stop);
    // A short read, meaning a file that shrank since it was opened, leaves like a failure; the job
    // meets it again one chunk at a time.
    if (read.error != 0 || read.bytes != length) {
        leave(hold);
        return Step::Left;
    }
    Chunk chunk;
    chunk.chain = &hold.chain;
    chunk.data = buffer;
    chunk.length = length;
    chunk.whole = length - length % block_size_;
    chunk.last = hold.done + length == size_;
    Chunk* const in_hand[] = {&chunk};
    cipher_chunks(in_hand, job_.mode());
    const Transfer written = write_all_at(job_.destination(), buffer.first(chunk.produced), hold.done, stop);
    if (written.error != 0) {
        leave(hold);
        return Step::Left;
    }
    const std::lock_guard lock(mutex_);
    // done only advances after the write, so progress never counts bytes not yet written.
    hold.done += length;
    if (hold.done == hold.end) {
        release(hold, true);
    } else {
        show_progress();
    }
    return Step::Moved;
}

void FileRanges::leave(Hold& hold) {
    const std::lock_guard lock(mutex_);
    if (!hold.held) return;
    // The others leave at their next chunk: the job goes on from the gap.
    stopping_ = true;
    wants_help_ = false;
    release(hold, false);
}

void FileRanges::close(Hold& own) {
    leave(own);
    std::unique_lock lock(mutex_);
    closed_ = true;
    wants_help_ = false;
    all_left_.wait(lock, [this] { return in_hand_.empty(); });
}

std::uint64_t FileRanges::written() const {
    const std::lock_guard lock(mutex_);
    return std::min(next_, gap_);
}

}  // namespace kobalt
