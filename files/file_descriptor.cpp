#include "files/file_descriptor.h"

#include <cerrno>
#include <fcntl.h>
#include <utility>

#include "platform/file_system.h"
#include "platform/signals.h"

namespace kobalt {
namespace {

thread_local const std::atomic<bool>* thread_stop = nullptr;

bool stopping() { return break_pending() || (thread_stop != nullptr && thread_stop->load()); }

// An interrupted call is tried again unless a stop signal is pending (or the
// thread's batch stops): then the caller gets EINTR and ends the run.
bool retry_after(int error) { return error == EINTR && !stopping(); }

}  // namespace

void set_thread_stop_flag(const std::atomic<bool>* flag) { thread_stop = flag; }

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
        if (stopping()) {
            errno = EINTR;
            return FileDescriptor();
        }
        const int fd = file_system().open(path, flags | O_CLOEXEC, mode);
        if (fd >= 0 || !retry_after(errno)) return FileDescriptor(fd);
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

Transfer read_full(int fd, std::span<std::uint8_t> buffer) {
    Transfer done;
    while (done.bytes < buffer.size()) {
        const ssize_t n = file_system().read(fd, buffer.data() + done.bytes, buffer.size() - done.bytes);
        if (n > 0) {
            done.bytes += static_cast<std::size_t>(n);
        } else if (n == 0) {
            break;  // end of file
        } else if (!retry_after(errno)) {
            done.error = errno;
            break;
        }
    }
    return done;
}

Transfer write_all(int fd, std::span<const std::uint8_t> data) {
    Transfer done;
    while (done.bytes < data.size()) {
        const ssize_t n = file_system().write(fd, data.data() + done.bytes, data.size() - done.bytes);
        if (n > 0) {
            done.bytes += static_cast<std::size_t>(n);
        } else if (n == 0) {
            done.error = EIO;  // no progress and no reason given
            break;
        } else if (!retry_after(errno)) {
            done.error = errno;
            break;
        }
    }
    return done;
}

}  // namespace kobalt
