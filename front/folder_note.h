// The note for a destination typed as a folder's name without a trailing '/'.
#pragma once

#include <string_view>

namespace kobalt {

// A destination specification that names an existing folder (links
// followed) and does not end in '/' or '\' is a file name beside that
// folder, as the name rules say (`kobalt a.txt vault` writes vault.txt).
// That is seldom what was meant, so the run says so once, before it is
// planned, and says how to write into the folder: "Note: 'vault' is a
// folder, ...; write 'vault/' ...". Prints nothing otherwise.
void note_folder_destination(std::string_view output_spec);

}  // namespace kobalt
