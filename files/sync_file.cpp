#include <cerrno>
#include <fcntl.h>
#include <filesystem>

#include "files/file_descriptor.h"
#include "platform/file_system.h"

namespace kobalt {

// A file that has nothing to force (EINVAL: a device or a file system
// without the call; EROFS) counts as done.
bool force_to_device(int fd) { return file_system().fsync(fd) == 0 || errno == EINVAL || errno == EROFS; }

bool force_folder_to_device(int folder, const std::string& name) {
    std::string path = ".";
    if (folder == AT_FDCWD) {
        const std::filesystem::path parent = std::filesystem::path(name).parent_path();
        if (!parent.empty()) path = parent.string();
    }
    // A folder handle of the batch may be opened for its path only.
    const FileDescriptor directory = FileDescriptor::open_at(folder, path, O_RDONLY | O_DIRECTORY | O_NOCTTY);
    return directory.valid() && force_to_device(directory.get());
}

}  // namespace kobalt
