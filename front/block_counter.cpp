#include "front/block_counter.h"

#include <algorithm>
#include <array>
#include <cstdio>
#include <cstring>
#include <utility>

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

BlockCounter::BlockCounter(Console& console, bool brief, std::size_t block_size, std::uint64_t source_bytes,
                           ProgressLine line)
    : console_(console),
      silent_(brief),
      terminal_(console.is_terminal()),
      block_size_(block_size),
      total_blocks_(source_bytes / block_size + (source_bytes % block_size != 0 ? 1 : 0)),
      count_digits_(std::max(MIN_DIGITS, digit_count(total_blocks_))),
      line_(std::move(line)) {
    if (terminal_) layout_ = layout_for(console_.columns(), silent_ ? 0 : static_cast<std::size_t>(count_digits_));
    // The presenter hands the progress line to the console before it waits
    // for the file: a batch of small files shown together is one write.
}

BlockCounter::Layout BlockCounter::layout_for(unsigned columns, std::size_t count_cells) const {
    Layout layout;
    if (columns == 0) return layout;  // width unknown: the line is taken to fit
    const std::size_t width = columns;
    const std::size_t line_cells = text_width(line_.text, line_.measure);
    const std::size_t used = line_cells % width;  // cells of the line on its last row
    if (line_cells > 0 && used == 0) {
        // The line ends its row exactly: the count starts the next.
        return {line_.text.size(), width - 1, 0, true};
    }
    const std::size_t room = width - 1 - std::min(used, width - 1);
    if (count_cells <= room) {
        layout.redrawn_from = bytes_within(line_.text, line_cells - used, line_.measure);
        layout.room = room;
        return layout;
    }
    return {line_.text.size(), width - 1, width - used, true};
}

void BlockCounter::show(std::uint64_t blocks, std::chrono::nanoseconds ciphering) {
    if (silent_) return;
    const bool changed = blocks != count_;
    count_ = blocks;
    ciphering_ = ciphering;
    if (!terminal_ || !changed) return;
    if (!drawn_ || monotonic_clock().now() - last_draw_ >= REDRAW_INTERVAL) draw(terminal_text());
}

void BlockCounter::finish(Redraw redraw) {
    if (terminal_ && redraw == Redraw::Always) {
        draw(silent_ || count_ == 0 ? std::string() : terminal_text());
        return;
    }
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
    // The count as wide as the final count will be, so that it keeps its
    // place; then the share and the throughput, as far as they fit.
    std::string text = padded(count_, count_digits_);
    std::array<char, 64> field{};
    if (total_blocks_ != 0) {
        const std::uint64_t percent = count_ >= total_blocks_ ? 100 : count_ * 100 / total_blocks_;
        std::snprintf(field.data(), field.size(), PROGRESS_PERCENT_FORMAT, static_cast<unsigned>(percent));
        if (text.size() + std::strlen(field.data()) > layout_.room) return text;
        text += field.data();
    }
    const auto elapsed = std::chrono::duration<double>(ciphering_).count();
    if (elapsed > 0) {
        const double bytes = static_cast<double>(count_) * static_cast<double>(block_size_);
        std::snprintf(field.data(), field.size(), PROGRESS_RATE_FORMAT, bytes / elapsed / 1e6);
        if (text.size() + std::strlen(field.data()) <= layout_.room) text += field.data();
    }
    return text;
}

void BlockCounter::draw(const std::string& text) {
    last_draw_ = monotonic_clock().now();
    // The whole line again from the first column of its row, so that
    // nothing echoed in between stays; then clear whatever a longer text
    // left behind.
    std::string out;
    if (layout_.own_row && !drawn_) {
        out.append(layout_.own_row_blanks, ' ');
    } else {
        out.append(LINE_START).append(line_.text, layout_.redrawn_from);
    }
    out.append(text).append(CLEAR_TO_LINE_END);
    console_.write(out);
    console_.flush();
    shown_text_ = text;
    drawn_ = true;
}

}  // namespace kobalt
