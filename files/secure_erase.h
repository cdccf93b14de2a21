// The steps of erase_source(), apart so that tests can look at each.
#pragma once

#include <string>

#include "files/files.h"

namespace kobalt {

// Why the source `name` in the open folder `folder` (or the path `name`,
// with AT_FDCWD) may not be erased ("symbolic link", "other hard links",
// "changed since it was read", "destination is not a regular file", or the
// system's text); empty when it may.
std::string erase_refusal(int folder, const std::string& name, const CipheredFile& ciphered);

// How secure_erase() ended.
enum class EraseResult {
    Erased,          // overwritten, forced to the device, no name left
    Kept,            // nothing written: the file stays under its name
    NotOverwritten,  // no name left, but a write of the zeros failed
    NotForced,       // no name left and zeros written, but not forced to the device
};

struct EraseOutcome {
    EraseResult result = EraseResult::Kept;
    std::string reason;  // the failure, empty when Erased
};

// Erases the source `name` in `folder` after erase_refusal() found nothing against
// it: the name is first moved to a hidden name in its folder (which proves
// that it can be removed), the hidden name is removed, and only then is the
// file overwritten with zero bytes in whole sectors through the open file
// and forced to the device. So no name ever shows zeros in place of the
// source, and a kill during the overwrite leaves no name holding its bytes.
// When the move or the removal fails nothing is written and the source keeps
// its name.
EraseOutcome secure_erase(int folder, const std::string& name, const CipheredFile& ciphered);

// erase_refusal(), then secure_erase() when nothing stands against it.
EraseOutcome erase_file(int folder, const std::string& name, const CipheredFile& ciphered);

// Prints the result line of an erase of the source shown as `path`.
void print_erase_line(const std::string& path, const EraseOutcome& outcome);

}  // namespace kobalt
