#include "files/file_descriptor.h"

#include <cerrno>
#include <fcntl.h>
#include <utility>

#include "platform/file_system.h"
#include "platform/signals.h"

namespace kobalt {
namespace {

// An interrupted call is tried again unless a stop is wanted: then the
// caller gets EINTR and ends its work.
bool retry_after(int error, const std::stop_token& stop) { return error == EINTR && !stop_wanted(stop); }

}  // namespace

bool stop_wanted(const std::stop_token& stop) { return stop.stop_requested() || break_pending(); }

FileDescriptor::FileDescriptor(FileDescriptor&& other) noexcept : fd_(std::exchange(other.fd_, -1)) {}

FileDescriptor& FileDescriptor::operator=(FileDescriptor&& other) noexcept {
    if (this != &other) {
        reset();
        fd_ = std::exchange(other.fd_, -1);
    }
    return *this;
}

FileDescriptor FileDescriptor::open(const std::string& path, int flags, mode_t mode, const std::stop_token& stop) {
    return open_at(AT_FDCWD, path, flags, mode, stop);
}

FileDescriptor FileDescriptor::open_at(int folder, const std::string& name, int flags, mode_t mode,
                                       const std::stop_token& stop) {
    for (;;) {
        if (stop_wanted(stop)) {
            errno = EINTR;
            return FileDescriptor();
        }
        const int fd = file_system().open_at(folder, name, flags | O_CLOEXEC, mode);
        if (fd >= 0 || !retry_after(errno, stop)) return FileDescriptor(fd);
    }
}

bool FileDescriptor::close() {
    if (fd_ < 0) return true;
    // Linux releases the descriptor even when close() fails: never retry.
    const int result = file_system().close(std::exchange(fd_, -1));
    return result == 0;
}

void FileDescriptor::reset() noexcept {
    if (fd_ >= 0) file_system().close(std::exchange(fd_, -1));
}

Transfer read_full(int fd, std::span<std::uint8_t> buffer, const std::stop_token& stop) {
    Transfer done;
    while (done.bytes < buffer.size()) {
        const ssize_t n = file_system().read(fd, buffer.data() + done.bytes, buffer.size() - done.bytes);
        if (n > 0) {
            done.bytes += static_cast<std::size_t>(n);
        } else if (n == 0) {
            break;  // end of file
        } else if (!retry_after(errno, stop)) {
            done.error = errno;
            break;
        }
    }
    return done;
}

Transfer write_all(int fd, std::span<const std::uint8_t> data, const std::stop_token& stop) {
    Transfer done;
    while (done.bytes < data.size()) {
        const ssize_t n = file_system().write(fd, data.data() + done.bytes, data.size() - done.bytes);
        if (n > 0) {
            done.bytes += static_cast<std::size_t>(n);
        } else if (n == 0) {
            done.error = EIO;  // no progress and no reason given
            break;
        } else if (!retry_after(errno, stop)) {
            done.error = errno;
            break;
        }
    }
    return done;
}

}  // namespace kobalt
