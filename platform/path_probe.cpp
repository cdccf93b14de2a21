/*
 * Tests for a taken name with lstat, so dangling links count.
 */
#include "platform/path_probe.h"

#include <sys/stat.h>

namespace kobalt {

bool path_exists(const std::string& path) {
    struct stat status {};
    return ::lstat(path.c_str(), &status) == 0;
}

}  // namespace kobalt
