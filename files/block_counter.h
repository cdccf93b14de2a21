// The running block count shown behind "   block: ".
//
// Each count is printed with at least five digits and followed by as many
// backspaces as it has digits, so that the next count overwrites it in place
// ("00001\b\b\b\b\b", ..., "100000\b\b\b\b\b\b"). Into a pipe or a file every
// count is printed; on a terminal the count is redrawn at most every
// REDRAW_INTERVAL, and finish() brings it to the exact final value.
#pragma once

#include <array>
#include <chrono>
#include <cstdint>
#include <string>

#include "platform/console.h"

namespace kobalt {

class BlockCounter {
public:
    static constexpr std::chrono::milliseconds REDRAW_INTERVAL{50};

    // `brief` silences the counter altogether; counting goes on from `start`.
    BlockCounter(Console& console, bool brief, std::uint64_t start = 0);

    // Counts `blocks` more blocks and shows them, with one console call.
    void advance(std::uint64_t blocks);
    // Shows the current count if a terminal still displays an older one.
    void finish();
    std::uint64_t count() const { return count_; }

private:
    void draw();
    // Adds one to the digit string.
    void increment();

    Console& console_;
    bool silent_;
    bool terminal_;
    std::uint64_t count_ = 0;
    std::uint64_t shown_ = 0;
    bool drawn_ = false;
    std::chrono::steady_clock::time_point last_draw_{};
    // The count as decimal digits, right-aligned; the digits in use start at
    // first_ (at least five of them, leading zeros included).
    std::array<char, 20> digits_{};
    std::size_t first_ = 0;
    std::string text_;
};

}  // namespace kobalt
