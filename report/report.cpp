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

}  // namespace

void print_text(std::string_view text) { console().write(text); }

std::string printable_name(std::string_view name) {
    std::string shown(name);
    for (char& c : shown) {
        const auto byte = static_cast<unsigned char>(c);
        if (byte < 0x20 || byte == 0x7F) c = '?';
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
