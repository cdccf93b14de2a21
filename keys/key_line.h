// The lines that show a key (packed keyphrase, parity-adjusted key).
// Internal to the key handling files.
#pragma once

#include <string_view>

namespace kobalt {

// Prints "<lead><key>\n". On a terminal the key is shown as it stands: the
// user needs it to use the files elsewhere. Into a file or a pipe, where it
// would be stored in the clear, it is masked and a note says how to see it.
void print_key_line(std::string_view lead, std::string_view key_text);

}  // namespace kobalt
