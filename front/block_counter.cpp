#include "front/block_counter.h"

#include <algorithm>
#include <array>
#include <cstdio>

#include "report/texts.h"

namespace kobalt {
namespace {

constexpr int MIN_DIGITS = 5;

int digit_count(std::uint64_t value) {
    int n = 1;
    while (value >= 10) {
        value /= 10;
        ++n;
    }
    return n;
}

// `value` with at least `width` digits, leading zeros added.
std::string padded(std::uint64_t value, int width) {
    std::string digits = std::to_string(value);
    if (static_cast<int>(digits.size()) < width) digits.insert(0, static_cast<std::size_t>(width) - digits.size(), '0');
    return digits;
}

}  // namespace

BlockCounter::BlockCounter(Console& console, bool brief, std::size_t block_size, std::uint64_t source_bytes)
    : console_(console),
      silent_(brief),
      terminal_(!brief && console.is_terminal()),
      block_size_(block_size),
      total_blocks_(source_bytes / block_size + (source_bytes % block_size != 0 ? 1 : 0)) {
    // The presenter hands the progress line to the console before it waits
    // for the file: a batch of small files shown together is one write.
}

void BlockCounter::show(std::uint64_t blocks, std::chrono::nanoseconds ciphering) {
    if (silent_) return;
    const bool changed = blocks != count_;
    count_ = blocks;
    ciphering_ = ciphering;
    if (!terminal_ || !changed) return;
    if (!drawn_ || monotonic_clock().now() - last_draw_ >= REDRAW_INTERVAL) draw(terminal_text());
}

void BlockCounter::finish() {
    if (silent_ || count_ == 0) return;
    if (terminal_) {
        const std::string text = terminal_text();
        if (text != shown_text_) draw(text);
        return;
    }
    if (shown_ != 0) return;
    console_.write(padded(count_, MIN_DIGITS));
    shown_ = count_;
}

std::string BlockCounter::terminal_text() const {
    // The count as wide as the final count will be, so that it keeps its place.
    std::string text = padded(count_, std::max(MIN_DIGITS, digit_count(total_blocks_)));
    std::array<char, 64> field{};
    if (total_blocks_ != 0) {
        const std::uint64_t percent = count_ >= total_blocks_ ? 100 : count_ * 100 / total_blocks_;
        std::snprintf(field.data(), field.size(), PROGRESS_PERCENT_FORMAT, static_cast<unsigned>(percent));
        text += field.data();
    }
    const auto elapsed = std::chrono::duration<double>(ciphering_).count();
    if (elapsed > 0) {
        const double bytes = static_cast<double>(count_) * static_cast<double>(block_size_);
        std::snprintf(field.data(), field.size(), PROGRESS_RATE_FORMAT, bytes / elapsed / 1e6);
        text += field.data();
    }
    return text;
}

void BlockCounter::draw(const std::string& text) {
    last_draw_ = monotonic_clock().now();
    // Back to where the previous text began, the new text, and blanks over
    // what is left of a longer previous text.
    const std::size_t shown_length = shown_text_.size();
    std::string out(shown_length, '\b');
    out += text;
    if (text.size() < shown_length) {
        const std::size_t rest = shown_length - text.size();
        out.append(rest, ' ').append(rest, '\b');
    }
    console_.write(out);
    console_.flush();
    shown_text_ = text;
    drawn_ = true;
}

}  // namespace kobalt
