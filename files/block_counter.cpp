#include "files/block_counter.h"

#include <algorithm>
#include <cstring>

namespace kobalt {
namespace {

constexpr std::size_t MIN_DIGITS = 5;

std::size_t digit_count(std::uint64_t value) {
    std::size_t n = 1;
    while (value >= 10) {
        value /= 10;
        ++n;
    }
    return n;
}

}  // namespace

BlockCounter::BlockCounter(Console& console, bool brief)
    : console_(console), silent_(brief), terminal_(!brief && console.is_terminal()) {
    digits_.fill('0');
    first_ = digits_.size() - MIN_DIGITS;
}

void BlockCounter::advance(std::uint64_t blocks) {
    if (silent_ || blocks == 0) return;
    if (terminal_) {
        count_ += blocks;
        const auto now = std::chrono::steady_clock::now();
        if (shown_ == 0 || now - last_draw_ >= REDRAW_INTERVAL) draw();
        return;
    }
    // Every count, one after the other: the digit string is incremented in
    // place, which is far cheaper than formatting each number.
    const std::size_t widest = std::max(MIN_DIGITS, digit_count(count_ + blocks));
    text_.resize(static_cast<std::size_t>(blocks) * 2 * widest);
    char* out = text_.data();
    char* const last_digit = digits_.data() + digits_.size() - 1;
    for (std::uint64_t i = 0; i < blocks; ++i) {
        char* digit = last_digit;
        while (*digit == '9') *digit-- = '0';
        ++*digit;
        const auto position = static_cast<std::size_t>(digit - digits_.data());
        if (position < first_) first_ = position;
        const std::size_t width = digits_.size() - first_;
        std::memcpy(out, digits_.data() + first_, width);
        std::memset(out + width, '\b', width);
        out += 2 * width;
    }
    count_ += blocks;
    text_.resize(static_cast<std::size_t>(out - text_.data()));
    console_.write(text_);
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
    last_draw_ = std::chrono::steady_clock::now();
}

}  // namespace kobalt
