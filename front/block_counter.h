// The block count shown behind "   block: ".
//
// Into a file or a pipe the count is written once, when the file ends (after
// its last block, or before the message when an error or a break ends it
// early): at least five digits with leading zeros, more when the count is
// larger, and no backspaces, so that a log holds one short line per file.
//
// On a terminal the count is shown with the share of the file done and the
// throughput, "04390912   21%   98.4 MB/s", and redrawn in place at most every
// REDRAW_INTERVAL: it backs up over the text shown and blanks out whatever a
// shorter text leaves behind. finish() brings it to the exact final count.
// The throughput is the file's bytes over the file's own ciphering time, as
// its job measured it (not the time since its line appeared).
//
// In the 8-bit modes a block is one byte, so the count is a count of bytes.
#pragma once

#include <chrono>
#include <cstddef>
#include <cstdint>
#include <string>

#include "platform/clock.h"
#include "platform/console.h"

namespace kobalt {

class BlockCounter {
public:
    static constexpr std::chrono::milliseconds REDRAW_INTERVAL{100};

    // `brief` silences the counter altogether. `block_size` is the size of a
    // block in bytes; `source_bytes` the size the source is expected to have,
    // 0 when it is not known (the share done is then left out). When to
    // redraw is read from monotonic_clock().
    BlockCounter(Console& console, bool brief, std::size_t block_size, std::uint64_t source_bytes);

    // The file has `blocks` blocks ciphered in `ciphering` of its own time;
    // on a terminal redraws when it is time. A count below the one shown
    // (the file started again) is shown as well.
    void show(std::uint64_t blocks, std::chrono::nanoseconds ciphering);
    // Shows the count reached: on a terminal, redraws it if its text changed
    // since it was drawn; into a file or pipe, writes it the first time it is
    // called for a count above 0.
    void finish();
    std::uint64_t count() const { return count_; }

private:
    void draw(const std::string& text);
    std::string terminal_text() const;

    Console& console_;
    bool silent_;
    bool terminal_;
    std::size_t block_size_;
    std::uint64_t total_blocks_;  // 0 when unknown
    std::chrono::nanoseconds ciphering_{0};
    std::uint64_t count_ = 0;
    std::uint64_t shown_ = 0;  // the count in the file
    std::string shown_text_;   // the text on the screen
    bool drawn_ = false;
    std::chrono::nanoseconds last_draw_{0};
};

}  // namespace kobalt
