/*
 * Prints a key line: the key itself when the console is a terminal, otherwise a fixed mask, a
 * newline and a note.
 */
#include "keys/key_line.h"

#include "platform/console.h"
#include "report/report.h"
#include "report/texts.h"

namespace kobalt {

void print_key_line(std::string_view lead, std::string_view key_text) {
    print_text(lead);
    if (console().is_terminal()) {
        print_text(key_text);
        print_text("\n");
        return;
    }
    print_text(MASKED_KEY);
    print_text("\n");
    print_text(MASKED_KEY_NOTE);
}

}  // namespace kobalt
