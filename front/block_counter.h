// The block count shown behind "   block: ".
//
// Into a file or a pipe the count is written once, when the file ends (after
// its last block, or before the message when an error or a break ends it
// early): at least five digits with leading zeros, more when the count is
// larger, and no backspaces, so that a log holds one short line per file.
//
// On a terminal the count is shown with the share of the file done and the
// throughput, "04390912   21%   98.4 MB/s", and redrawn at most every
// REDRAW_INTERVAL. Each draw rewrites the line whole: a carriage return, the
// file's line as printed before the count, the count's text, and a clear to
// the end of the line. Whatever else reached the terminal meanwhile (the
// echo of ^C or of a typed key) is overwritten, never left among the digits.
// finish() brings it to the exact final count. The throughput is the file's
// bytes over the file's own ciphering time, as its job measured it (not the
// time since its line appeared).
//
// A carriage return reaches back to the start of the terminal's row only.
// On a line wider than the terminal just the part on its last row is
// rewritten, and the count's text is kept within that row: the throughput
// and then the share are left out where they would not fit, and where even
// the count would not, the count takes a row of its own below the line.
// One cell stays free at the row's end: a character in the last column
// leaves the cursor waiting to wrap, and a clear would then erase it.
//
// In the 8-bit modes a block is one byte, so the count is a count of bytes.
#pragma once

#include <chrono>
#include <cstddef>
#include <cstdint>
#include <string>

#include "platform/clock.h"
#include "platform/console.h"
#include "report/report.h"

namespace kobalt {

// The line a counter stands on: what was printed on it before the count
// (after its line break), and how a terminal measures it.
struct ProgressLine {
    std::string text;
    TextMeasure measure = TextMeasure::Bytes;
};

class BlockCounter {
public:
    static constexpr std::chrono::milliseconds REDRAW_INTERVAL{100};

    // Whether finish() redraws a terminal's line when its text is unchanged.
    enum class Redraw {
        IfChanged,
        Always,  // after a stop: the terminal may have echoed ^C on the line
    };

    // `brief` silences the counter (a terminal's line is still redrawn by
    // finish(Redraw::Always)). `block_size` is the size of a block in bytes;
    // `source_bytes` the size the source is expected to have, 0 when it is
    // not known (the share done is then left out). `line` is the line the
    // count follows. When to redraw is read from monotonic_clock().
    BlockCounter(Console& console, bool brief, std::size_t block_size, std::uint64_t source_bytes,
                 ProgressLine line = {});

    // The file has `blocks` blocks ciphered in `ciphering` of its own time;
    // on a terminal redraws when it is time. A count below the one shown
    // (the file started again) is shown as well.
    void show(std::uint64_t blocks, std::chrono::nanoseconds ciphering);
    // Shows the count reached: on a terminal, redraws the line if its text
    // changed since it was drawn (or always); into a file or pipe, writes
    // the count the first time it is called for a count above 0.
    void finish(Redraw redraw = Redraw::IfChanged);
    std::uint64_t count() const { return count_; }

private:
    // Where on the terminal the count's text goes, fixed when the counter
    // starts (see the top of this file).
    struct Layout {
        std::size_t redrawn_from = 0;   // first byte of the line on the count's row
        std::size_t room = SIZE_MAX;    // cells for the count's text
        std::size_t own_row_blanks = 0; // blanks that end the line's row before the first draw
        bool own_row = false;           // the count starts a row of its own
    };
    Layout layout_for(unsigned columns, std::size_t count_cells) const;
    void draw(const std::string& text);
    std::string terminal_text() const;

    Console& console_;
    bool silent_;
    bool terminal_;
    std::size_t block_size_;
    std::uint64_t total_blocks_;  // 0 when unknown
    int count_digits_;
    ProgressLine line_;
    Layout layout_;
    std::chrono::nanoseconds ciphering_{0};
    std::uint64_t count_ = 0;
    std::uint64_t shown_ = 0;  // the count in the file
    std::string shown_text_;   // the text on the screen
    bool drawn_ = false;
    std::chrono::nanoseconds last_draw_{0};
};

}  // namespace kobalt
