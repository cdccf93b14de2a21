#include "report/report.h"

#include <string>

#include "platform/console.h"

namespace kobalt {
namespace {

// Prints "\n<text>\n" and sounds the tone of its class; returns the class
// letter.
char announce(std::string_view text) {
    std::string line;
    line.reserve(text.size() + 2);
    line.append("\n").append(text).append("\n");
    console().write(line);
    console().flush();

    const char first = text.empty() ? '\0' : text.front();
    switch (first) {
    case 'W':
        beep(WARNING_TONE_HZ, ALARM_TICKS);
        break;
    case 'E':
        beep(ERROR_TONE_HZ, ALARM_TICKS);
        break;
    case 'F':
        beep(FATAL_TONE_HZ, ALARM_TICKS);
        break;
    default:
        break;
    }
    return first;
}

// message + ". " + detail; the joined text has no length limit: nothing is cut.
std::string joined_text(std::string_view message, std::string_view detail) {
    std::string joined;
    joined.reserve(message.size() + 2 + detail.size());
    joined.append(message).append(". ").append(detail);
    return joined;
}

// The length of the well-formed UTF-8 character at the start of `text`
// (shortest form, no surrogate, at most U+10FFFF); 1 for ASCII and for a
// byte that starts none.
std::size_t utf8_length(std::string_view text) {
    const auto byte = [&](std::size_t i) { return static_cast<unsigned char>(text[i]); };
    const auto continues = [&](std::size_t i) { return i < text.size() && (byte(i) & 0xC0) == 0x80; };
    const unsigned char lead = byte(0);
    if (lead >= 0xC2 && lead <= 0xDF && continues(1)) return 2;
    if (lead >= 0xE0 && lead <= 0xEF && continues(1) && continues(2)) {
        if (lead == 0xE0 && byte(1) < 0xA0) return 1;  // overlong
        if (lead == 0xED && byte(1) >= 0xA0) return 1;  // surrogate
        return 3;
    }
    if (lead >= 0xF0 && lead <= 0xF4 && continues(1) && continues(2) && continues(3)) {
        if (lead == 0xF0 && byte(1) < 0x90) return 1;  // overlong
        if (lead == 0xF4 && byte(1) >= 0x90) return 1;  // beyond U+10FFFF
        return 4;
    }
    return 1;
}

}  // namespace

void print_text(std::string_view text) { console().write(text); }

std::string printable_name(std::string_view name) {
    std::string shown;
    shown.reserve(name.size());
    for (std::size_t at = 0; at < name.size();) {
        const std::size_t length = utf8_length(name.substr(at));
        if (length > 1) {
            // U+0080 to U+009F: the C1 controls as a UTF-8 terminal reads them.
            const bool c1 = length == 2 && static_cast<unsigned char>(name[at]) == 0xC2 &&
                            static_cast<unsigned char>(name[at + 1]) < 0xA0;
            if (c1) {
                shown.push_back('?');
            } else {
                shown.append(name.substr(at, length));
            }
            at += length;
            continue;
        }
        // A single byte: C0, DEL and the C1 bytes of 8-bit terminals.
        const auto byte = static_cast<unsigned char>(name[at]);
        shown.push_back(byte < 0x20 || (byte >= 0x7F && byte < 0xA0) ? '?' : name[at]);
        ++at;
    }
    return shown;
}

void stop_run(int status) { throw ProcessExit{status}; }

void report_message(std::string_view text) {
    if (announce(text) == 'F') stop_run(STATUS_ERROR);
}

void report_error(std::string_view message, std::string_view detail) {
    report_message(joined_text(message, detail));
}

void report_and_stop(std::string_view message) {
    announce(message);
    stop_run(STATUS_ERROR);
}

void report_and_stop(std::string_view message, std::string_view detail) {
    report_and_stop(joined_text(message, detail));
}

}  // namespace kobalt
