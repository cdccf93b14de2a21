// The steps of erase_source(), apart so that tests can look at each.
#pragma once

#include <string>

#include "files/files.h"

namespace kobalt {

// Why the source at `path` may not be erased ("symbolic link", "other hard
// links", "changed since it was read", "destination is not a regular file",
// or the system's text); empty when it may.
std::string erase_refusal(const std::string& path, const CipheredFile& ciphered);

// Erases the source at `path` after erase_refusal() found nothing against
// it: the name is first moved to a hidden name in its folder (which proves
// that it can be removed, and keeps zeros from ever showing under the
// source's name), then the file is overwritten with zero bytes in whole
// sectors through that name, forced to the device and deleted. Returns the
// reason of a failure, empty on success. When the move fails nothing is
// written; after it, a failed overwrite still deletes the file.
std::string secure_erase(const std::string& path, const CipheredFile& ciphered);

}  // namespace kobalt
