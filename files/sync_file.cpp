#include <cerrno>
#include <cstring>
#include <fcntl.h>
#include <filesystem>
#include <unistd.h>

#include "files/file_descriptor.h"
#include "files/files.h"
#include "report/messages.h"
#include "report/report.h"

namespace kobalt {
namespace {

// fsync(2); a file that has nothing to force (EINVAL: a device or a file
// system without the call) counts as done.
bool force_to_device(const FileDescriptor& file) {
    return ::fsync(file.get()) == 0 || errno == EINVAL || errno == EROFS;
}

}  // namespace

// A destination that may not be on the device must not outlive its source's
// erase: every failure ends the run before the erase.
void sync_file_and_folder(const std::string& path) {
    FileDescriptor file = FileDescriptor::open(path, O_RDONLY | O_NOCTTY | O_NONBLOCK);
    if (!file.valid() && errno == EACCES) file = FileDescriptor::open(path, O_WRONLY | O_NOCTTY | O_NONBLOCK);
    if (!file.valid() || !force_to_device(file)) report_error(MSG_WRIO, std::strerror(errno));

    std::filesystem::path folder = std::filesystem::path(path).parent_path();
    if (folder.empty()) folder = ".";
    const FileDescriptor directory = FileDescriptor::open(folder.string(), O_RDONLY | O_DIRECTORY);
    if (!directory.valid() || !force_to_device(directory)) report_error(MSG_WRIO, std::strerror(errno));
}

}  // namespace kobalt
