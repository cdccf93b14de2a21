// Console output: the only way kobalt prints, to standard output (or to
// standard error when standard output carries a file's bytes).
#pragma once

#include <span>
#include <string>
#include <string_view>

namespace kobalt {

class Console {
public:
    virtual ~Console() = default;
    // Appends text; output may stay buffered until flush().
    void write(std::string_view text) {
        if (text.empty()) return;
        put(text);
        line_open_ = text.back() != '\n';
    }
    // Ends the last line with a line break unless it has one already, so that
    // whatever comes next (the shell prompt) starts on a fresh line.
    void end_line() {
        if (line_open_) write("\n");
    }
    // Hands everything written so far to the operating system.
    virtual void flush() = 0;
    // True when the output goes to a terminal (progress may then overprint).
    virtual bool is_terminal() const = 0;
    // The terminal's width in cells as it is now; 0 when not known.
    virtual unsigned columns() const { return 0; }

protected:
    // Appends text to the output.
    virtual void put(std::string_view text) = 0;

private:
    bool line_open_ = false;
};

// The console in use: standard output unless a test has put another in place.
Console& console();
// Points the standard console at `descriptor`: STDERR_FILENO for a run whose
// standard output carries a file's bytes, STDOUT_FILENO again. Meant to be
// called before anything is printed; whatever is buffered is written out to
// the old descriptor first. The terminal test follows the new descriptor.
void set_console_descriptor(int descriptor);
// True when standard output is a terminal, wherever the console writes.
bool standard_output_is_terminal();
// Replaces the console (tests); nullptr restores standard output.
void set_console(Console* replacement);
// The whole buffer of the standard output console, in use or not (tests:
// what it still holds after a flush).
std::span<const char> standard_output_memory();

// Collects everything written, for tests.
class CaptureConsole final : public Console {
public:
    explicit CaptureConsole(bool terminal = false, unsigned columns = 0) : terminal_(terminal), columns_(columns) {}
    void flush() override {}
    bool is_terminal() const override { return terminal_; }
    unsigned columns() const override { return columns_; }
    const std::string& text() const { return text_; }
    void clear() { text_.clear(); }

private:
    void put(std::string_view text) override { text_.append(text); }

    std::string text_;
    bool terminal_;
    unsigned columns_;
};

}  // namespace kobalt
