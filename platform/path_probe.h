// Asking the file system whether a name is taken.
#pragma once

#include <string>

namespace kobalt {

// True when something (file, folder, device, symbolic link, even a dangling
// one) exists at `path`. A final symbolic link is not followed.
bool path_exists(const std::string& path);

}  // namespace kobalt
