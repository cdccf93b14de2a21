// Console output: the only way kobalt writes to standard output.
#pragma once

#include <span>
#include <string>
#include <string_view>

namespace kobalt {

class Console {
public:
    virtual ~Console() = default;
    // Appends text; output may stay buffered until flush().
    virtual void write(std::string_view text) = 0;
    // Hands everything written so far to the operating system.
    virtual void flush() = 0;
    // True when the output goes to a terminal (progress may then overprint).
    virtual bool is_terminal() const = 0;
};

// The console in use: standard output unless a test has put another in place.
Console& console();
// Replaces the console (tests); nullptr restores standard output.
void set_console(Console* replacement);
// The whole buffer of the standard output console, in use or not (tests:
// what it still holds after a flush).
std::span<const char> standard_output_memory();

// Collects everything written, for tests.
class CaptureConsole final : public Console {
public:
    explicit CaptureConsole(bool terminal = false) : terminal_(terminal) {}
    void write(std::string_view text) override { text_.append(text); }
    void flush() override {}
    bool is_terminal() const override { return terminal_; }
    const std::string& text() const { return text_; }
    void clear() { text_.clear(); }

private:
    std::string text_;
    bool terminal_;
};

}  // namespace kobalt
