#include "files/block_counter.h"

#include <algorithm>
#include <cstring>

namespace kobalt {
namespace {

constexpr std::size_t MIN_DIGITS = 5;
// Bytes copied per entry on the fast path: counts of up to eight digits.
constexpr std::size_t ENTRY_ROOM = 16;

std::size_t digit_count(std::uint64_t value) {
    std::size_t n = 1;
    while (value >= 10) {
        value /= 10;
        ++n;
    }
    return n;
}

}  // namespace

BlockCounter::BlockCounter(Console& console, bool brief, std::uint64_t start)
    : console_(console), silent_(brief), terminal_(!brief && console.is_terminal()), count_(start), shown_(start) {
    digits_.fill('0');
    const std::string digits = std::to_string(start);
    std::copy(digits.begin(), digits.end(), digits_.end() - static_cast<std::ptrdiff_t>(digits.size()));
    first_ = digits_.size() - std::max(MIN_DIGITS, digits.size());
}

void BlockCounter::advance(std::uint64_t blocks) {
    if (silent_ || blocks == 0) return;
    if (terminal_) {
        count_ += blocks;
        const auto now = std::chrono::steady_clock::now();
        if (!drawn_ || now - last_draw_ >= REDRAW_INTERVAL) draw();
        return;
    }
    // Every count, one after the other. The digit string is incremented in
    // place, and within a run of counts that differ in the last digit only,
    // each entry is one fixed-size copy of a template and its last digit.
    const std::size_t widest = std::max(MIN_DIGITS, digit_count(count_ + blocks));
    text_.resize(static_cast<std::size_t>(blocks) * 2 * widest + ENTRY_ROOM);
    char* out = text_.data();
    for (std::uint64_t left = blocks; left != 0;) {
        increment();
        const std::size_t width = digits_.size() - first_;
        if (2 * width > ENTRY_ROOM) {
            std::memcpy(out, digits_.data() + first_, width);
            std::memset(out + width, '\b', width);
            out += 2 * width;
            left -= 1;
            continue;
        }
        std::array<char, ENTRY_ROOM> entry;
        std::memcpy(entry.data(), digits_.data() + first_, width);
        std::memset(entry.data() + width, '\b', width);
        char& last = digits_.back();
        const std::uint64_t run = std::min<std::uint64_t>(left - 1, static_cast<std::uint64_t>('9' - last));
        // Stores only, so that nothing waits for a byte just written.
        for (std::uint64_t i = 0;; ++i) {
            std::memcpy(out, entry.data(), ENTRY_ROOM);  // the room behind is overwritten next
            out[width - 1] = static_cast<char>(last + i);
            out += 2 * width;
            if (i == run) break;
        }
        last = static_cast<char>(last + run);
        left -= run + 1;
    }
    count_ += blocks;
    text_.resize(static_cast<std::size_t>(out - text_.data()));
    console_.write(text_);
}

void BlockCounter::increment() {
    char* digit = &digits_.back();
    while (*digit == '9') *digit-- = '0';
    ++*digit;
    const auto position = static_cast<std::size_t>(digit - digits_.data());
    if (position < first_) first_ = position;
}

void BlockCounter::finish() {
    if (terminal_ && shown_ != count_) draw();
}

void BlockCounter::draw() {
    std::string digits = std::to_string(count_);
    if (digits.size() < MIN_DIGITS) digits.insert(0, MIN_DIGITS - digits.size(), '0');
    text_.assign(digits).append(digits.size(), '\b');
    console_.write(text_);
    console_.flush();
    shown_ = count_;
    drawn_ = true;
    last_draw_ = std::chrono::steady_clock::now();
}

}  // namespace kobalt
