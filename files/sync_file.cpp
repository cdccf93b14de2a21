#include <cerrno>
#include <fcntl.h>
#include <filesystem>

#include "files/file_descriptor.h"
#include "platform/file_system.h"

namespace kobalt {

// A file that has nothing to force (EINVAL: a device or a file system
// without the call; EROFS) counts as done.
bool force_to_device(int fd) { return file_system().fsync(fd) == 0 || errno == EINVAL || errno == EROFS; }

bool force_folder_to_device(const std::string& path) {
    std::filesystem::path folder = std::filesystem::path(path).parent_path();
    if (folder.empty()) folder = ".";
    const FileDescriptor directory = FileDescriptor::open(folder.string(), O_RDONLY | O_DIRECTORY | O_NOCTTY);
    return directory.valid() && force_to_device(directory.get());
}

}  // namespace kobalt
