#include "files/secure_erase.h"

#include <algorithm>
#include <array>
#include <cstdint>
#include <fcntl.h>
#include <span>
#include <sys/stat.h>
#include <unistd.h>

#include "files/file_descriptor.h"
#include "files/files.h"
#include "report/report.h"

namespace kobalt {
namespace {

// Zero bytes written by the overwrite: 128 sectors per system call.
constexpr std::array<std::uint8_t, 128 * SECTOR_SIZE> ZERO_SECTORS{};

}  // namespace

std::optional<OverwrittenFile> overwrite_with_zeros(const std::string& path) {
    // No creation, no truncation; O_NONBLOCK keeps a FIFO from blocking the open.
    FileDescriptor file = FileDescriptor::open(path, O_WRONLY | O_NOFOLLOW | O_NOCTTY | O_NONBLOCK);
    if (!file.valid()) return std::nullopt;
    struct stat status {};
    if (::fstat(file.get(), &status) != 0) return std::nullopt;
    if (!S_ISREG(status.st_mode) || status.st_nlink != 1 || status.st_size < 0) return std::nullopt;

    const auto size = static_cast<std::uint64_t>(status.st_size);
    const std::uint64_t sectors = size / SECTOR_SIZE + (size % SECTOR_SIZE != 0 ? 1 : 0);
    for (std::uint64_t left = sectors * SECTOR_SIZE; left != 0;) {
        const auto piece = static_cast<std::size_t>(std::min<std::uint64_t>(left, ZERO_SECTORS.size()));
        if (write_all(file.get(), std::span(ZERO_SECTORS.data(), piece)).error != 0) return std::nullopt;
        left -= piece;
    }
    // The zeros must reach the device before the name goes.
    if (::fsync(file.get()) != 0) return std::nullopt;
    if (!file.close()) return std::nullopt;
    return OverwrittenFile{status.st_dev, status.st_ino};
}

bool delete_overwritten(const std::string& path, const OverwrittenFile& file) {
    struct stat status {};
    if (::lstat(path.c_str(), &status) != 0) return false;
    if (status.st_dev != file.device || status.st_ino != file.inode) return false;
    return ::unlink(path.c_str()) == 0;
}

int secure_erase(const std::string& path) {
    const std::optional<OverwrittenFile> overwritten = overwrite_with_zeros(path);
    if (!overwritten) return 0;  // a file not wholly overwritten is kept
    return delete_overwritten(path, *overwritten) ? 1 : 0;
}

void erase_source(const std::string& path) {
    const std::string shown = printable_name(path);
    const std::string line = secure_erase(path) == 1 ? "\n            " + shown + " secure erased"
                                                     : "\n            unable to erase " + shown;
    print_text(line);
}

}  // namespace kobalt
