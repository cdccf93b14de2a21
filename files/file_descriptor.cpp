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

namespace {

// Moves bytes with `call` (a read, a write) until `size` are moved, the end
// of the file is met (a read that gives nothing) or a call fails; short
// transfers are continued. A write that gives nothing fails with EIO.
template <typename Call>
Transfer transfer_all(std::size_t size, bool reading, const std::stop_token& stop, Call call) {
    Transfer done;
    while (done.bytes < size) {
        const ssize_t n = call(done.bytes);
        if (n > 0) {
            done.bytes += static_cast<std::size_t>(n);
        } else if (n == 0) {
            if (!reading) done.error = EIO;  // no progress and no reason given
            break;
        } else if (!retry_after(errno, stop)) {
            done.error = errno;
            break;
        }
    }
    return done;
}

}  // namespace

Transfer read_full(int fd, std::span<std::uint8_t> buffer, const std::stop_token& stop) {
    return transfer_all(buffer.size(), true, stop, [&](std::size_t done) {
        return file_system().read(fd, buffer.data() + done, buffer.size() - done);
    });
}

Transfer write_all(int fd, std::span<const std::uint8_t> data, const std::stop_token& stop) {
    return transfer_all(data.size(), false, stop, [&](std::size_t done) {
        return file_system().write(fd, data.data() + done, data.size() - done);
    });
}

Transfer read_full_at(int fd, std::span<std::uint8_t> buffer, std::uint64_t offset, const std::stop_token& stop) {
    return transfer_all(buffer.size(), true, stop, [&](std::size_t done) {
        return file_system().pread(fd, buffer.data() + done, buffer.size() - done, static_cast<off_t>(offset + done));
    });
}

Transfer write_all_at(int fd, std::span<const std::uint8_t> data, std::uint64_t offset, const std::stop_token& stop) {
    return transfer_all(data.size(), false, stop, [&](std::size_t done) {
        return file_system().pwrite(fd, data.data() + done, data.size() - done, static_cast<off_t>(offset + done));
    });
}

}  // namespace kobalt
