#include "files/file_descriptor.h"

#include <cerrno>
#include <fcntl.h>
#include <unistd.h>
#include <utility>

namespace kobalt {

FileDescriptor::FileDescriptor(FileDescriptor&& other) noexcept : fd_(std::exchange(other.fd_, -1)) {}

FileDescriptor& FileDescriptor::operator=(FileDescriptor&& other) noexcept {
    if (this != &other) {
        reset();
        fd_ = std::exchange(other.fd_, -1);
    }
    return *this;
}

FileDescriptor FileDescriptor::open(const std::string& path, int flags, mode_t mode) {
    for (;;) {
        const int fd = ::open(path.c_str(), flags | O_CLOEXEC, mode);
        if (fd >= 0 || errno != EINTR) return FileDescriptor(fd);
    }
}

bool FileDescriptor::close() {
    if (fd_ < 0) return true;
    // Linux releases the descriptor even when close() fails: never retry.
    const int result = ::close(std::exchange(fd_, -1));
    return result == 0;
}

void FileDescriptor::reset() noexcept {
    if (fd_ >= 0) ::close(std::exchange(fd_, -1));
}

Transfer read_full(int fd, std::span<std::uint8_t> buffer) {
    Transfer done;
    while (done.bytes < buffer.size()) {
        const ssize_t n = ::read(fd, buffer.data() + done.bytes, buffer.size() - done.bytes);
        if (n > 0) {
            done.bytes += static_cast<std::size_t>(n);
        } else if (n == 0) {
            break;  // end of file
        } else if (errno != EINTR) {
            done.error = errno;
            break;
        }
    }
    return done;
}

Transfer write_all(int fd, std::span<const std::uint8_t> data) {
    Transfer done;
    while (done.bytes < data.size()) {
        const ssize_t n = ::write(fd, data.data() + done.bytes, data.size() - done.bytes);
        if (n > 0) {
            done.bytes += static_cast<std::size_t>(n);
        } else if (n == 0) {
            done.error = EIO;  // no progress and no reason given
            break;
        } else if (errno != EINTR) {
            done.error = errno;
            break;
        }
    }
    return done;
}

}  // namespace kobalt
