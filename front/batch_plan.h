// The plan of a batch run: every source the search finds and its derived
// destination, fixed and checked before the first file is touched.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "des/des.h"
#include "files/files.h"

namespace kobalt {

struct PlannedFile {
    std::string source;       // the source specification's drive and directory, then the found name
    std::string destination;  // the mapped name, as it will be created
    std::uint64_t size = 0;   // the source's size when it was found
    // Whether anything existed under the destination's name when planned.
    DestinationName destination_name = DestinationName::Free;
};

// Searches once for the sources of `input_spec` and maps each to its
// destination under `output_spec`; an output specification without
// wildcards that names a character device or a FIFO is every file's
// destination as it stands. Ends the run, before any file is touched, when
// nothing matches (INPOP; "not a regular file" when the name without
// wildcards exists), when a destination is its own source (CIPIT), is
// another source of the run (OUTSRC) or is the destination of an earlier
// source (OUTDUP, except a device or FIFO), when its name is too long for its
// folder (OUTOP), and when ECB or CBC decryption (`direction`, `mode`) meets
// a length that is not a multiple of 8 (INLEN).
std::vector<PlannedFile> plan_batch(std::string_view input_spec, std::string_view output_spec,
                                    BlockPhase direction, CipherMode mode);

// The destination name as created: a mapped name ending in '.' stands for a
// name without extension, so the dot goes (unless the found name itself
// ends in '.').
std::string created_name(std::string mapped, std::string_view found_name);

// Column width of the names of a specification: its drive and directory
// length plus 12.
int column_width(std::string_view specification);

}  // namespace kobalt
