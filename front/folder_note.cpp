/*
 * Prints a note once when the output specification names an existing folder without a trailing
 * separator. It builds the note from fixed text parts around the printable name, and prints
 * nothing for standard output, an empty specification or one ending in a separator.
 */
#include "front/folder_note.h"

#include <string>
#include <sys/stat.h>

#include "front/front.h"
#include "platform/file_system.h"
#include "report/report.h"
#include "report/texts.h"

namespace kobalt {

void note_folder_destination(std::string_view output_spec) {
    // '-' is standard output even beside a folder of that name.
    if (output_spec.empty() || is_stream(output_spec) || output_spec.back() == '/' || output_spec.back() == '\\')
        return;
    struct stat status {};
    // A failed stat, such as on a missing path, or anything but a folder ends quietly without a
    // note.
    if (file_system().stat(std::string(output_spec), status) != 0 || !S_ISDIR(status.st_mode)) return;
    const std::string shown = printable_name(output_spec);
    std::string note(FOLDER_NOTE_LEAD);
    note.append(shown).append(FOLDER_NOTE_MIDDLE).append(shown).append("/").append(FOLDER_NOTE_TAIL);
    print_text(note);
}

}  // namespace kobalt
