/*
 * Prints the program's fixed texts through print_text(): the banner and its subtitle on lines of
 * their own, each usage line as stored with no newline added, and the name and version on one
 * line.
 */
#include <string_view>

#include "front/front.h"
#include "kobalt_version.h"
#include "report/report.h"
#include "report/texts.h"

namespace kobalt {

void print_banner() {
    print_text("\n");
    print_text(PROGRAM_BANNER);
    print_text("\n");
    print_text(BANNER_SUBTITLE);
    print_text("\n");
}

void print_usage() {
    for (const std::string_view line : USAGE_LINES) print_text(line);
}

void print_version() {
    print_text(PROGRAM_NAME);
    print_text(" ");
    print_text(PROGRAM_VERSION);
    print_text("\n");
}

}  // namespace kobalt
