// Messages, alarms and the process exit statuses.
//
// Every diagnostic is printed by report_message() or report_and_stop(). Its
// first character decides the class: 'F' (FATAL) sounds 100 Hz and ends the
// run with status 1, 'E' (ERROR) 300 Hz, 'W' (WARNING) 400 Hz, anything else
// is silent. A caller whose run must end there says so with report_and_stop()
// (or stop_run() once the reason is printed), whatever the class.
// Ending the run means throwing ProcessExit, which main() catches, so that
// destructors close files and the exit-time wipe runs on every path.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>

namespace kobalt {

// Process exit statuses, gathered in one place.
enum ExitStatus : int {
    STATUS_OK = 0,     // every file processed, totals printed
    STATUS_ERROR = 1,  // usage shown, FATAL or ERROR message
    STATUS_BREAK = 2,  // the user pressed Ctrl-C (the break key)
    STATUS_NOT_ERASED = 3,  // every file processed, but a source could not be erased (/S)
    // SIGTERM and SIGHUP end the run with 128 + the signal's number.
};

// Thrown by stop_run() to end the run; caught only in main().
struct ProcessExit {
    int status;
};

// Tone pitches and duration of the message classes.
inline constexpr unsigned FATAL_TONE_HZ = 100;
inline constexpr unsigned ERROR_TONE_HZ = 300;
inline constexpr unsigned WARNING_TONE_HZ = 400;
inline constexpr unsigned ALARM_TICKS = 2;

// Prints "\n<text>\n" and acts on the class; does not return for 'F'.
void report_message(std::string_view text);
// report_message(message + ". " + detail).
void report_error(std::string_view message, std::string_view detail);
// Prints and sounds `message` as report_message() does, then ends the run
// with STATUS_ERROR.
[[noreturn]] void report_and_stop(std::string_view message);
// report_and_stop(message + ". " + detail).
[[noreturn]] void report_and_stop(std::string_view message, std::string_view detail);
// Ends the run with `status`; whatever explains it has been printed already.
[[noreturn]] void stop_run(int status);
// Sounds the speaker at `hertz` until the tick count has advanced by `ticks`.
void beep(std::uint16_t hertz, std::uint16_t ticks);
// When a break (Ctrl-C) has arrived: prints "\n[[[ ctrl-BREAK abort ]]]\n"
// and ends the run with STATUS_BREAK. Called between blocks of work.
void stop_on_break();
// A file name as it may be shown: every control character becomes '?', so
// that a hostile name cannot send escape sequences to the terminal: C0
// (below 0x20), DEL (0x7F), and C1 both as UTF-8 (U+0080 to U+009F, two
// bytes, one '?') and as single bytes 0x80 to 0x9F that are not part of a
// well-formed UTF-8 character. Other UTF-8 is kept as it stands.
std::string printable_name(std::string_view name);
// How a name is measured for its column. Into a file or a pipe, and where
// the character type is not UTF-8, by its bytes; on a terminal that reads
// UTF-8, by the cells the terminal gives it: two for a wide East Asian
// character, none for a combining one.
enum class TextMeasure { Bytes, TerminalCells };
// The width of `text`, already made printable, by `measure`. A text that is
// not valid UTF-8 is measured in bytes; a character whose cells the
// character type does not know counts one.
std::size_t text_width(std::string_view text, TextMeasure measure);
// How many bytes of `text` fill at most `cells` cells, whole characters only.
std::size_t bytes_within(std::string_view text, std::size_t cells, TextMeasure measure);
// Appends the printable form of `name`, padded with blanks to `width` (as
// "%-*s": a longer name whole). By bytes the padding counts the name's own
// bytes, as it always has; by cells, the cells of its printable form.
void append_column(std::string& line, std::string_view name, std::size_t width, TextMeasure measure);
// Writes a text to the console unchanged (texts the system prints directly).
void print_text(std::string_view text);

}  // namespace kobalt
