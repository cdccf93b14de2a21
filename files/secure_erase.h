// The two steps of secure_erase(), apart so that tests can look at the
// overwritten file before it is deleted.
#pragma once

#include <optional>
#include <string>
#include <sys/types.h>

namespace kobalt {

// Which file was overwritten, so that the delete takes that file and no other.
struct OverwrittenFile {
    dev_t device;
    ino_t inode;
};

// Overwrites the file at `path` from its first byte with zero bytes, in whole
// sectors (a 1-byte file grows to SECTOR_SIZE), and forces them to the device.
// Refuses (nothing written) a symbolic link, anything but a regular file and
// a file with other names (hard links), whose content would be lost under
// those names. Empty when the file was not wholly overwritten.
std::optional<OverwrittenFile> overwrite_with_zeros(const std::string& path);

// Deletes `path` if it still names the overwritten file; false otherwise or
// when the system refuses.
bool delete_overwritten(const std::string& path, const OverwrittenFile& file);

}  // namespace kobalt
