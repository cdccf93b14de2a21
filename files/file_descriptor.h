// The few system calls on files that the file loop and the erase use, over a
// descriptor that closes itself.
#pragma once

#include <cstddef>
#include <cstdint>
#include <span>
#include <string>
#include <sys/types.h>

namespace kobalt {

// An open file descriptor, closed when the object goes away.
class FileDescriptor {
public:
    FileDescriptor() = default;
    explicit FileDescriptor(int fd) noexcept : fd_(fd) {}
    ~FileDescriptor() { reset(); }
    FileDescriptor(FileDescriptor&& other) noexcept;
    FileDescriptor& operator=(FileDescriptor&& other) noexcept;
    FileDescriptor(const FileDescriptor&) = delete;
    FileDescriptor& operator=(const FileDescriptor&) = delete;

    // open(2) with O_CLOEXEC added, retried on EINTR; invalid (errno set)
    // when the system refuses.
    static FileDescriptor open(const std::string& path, int flags, mode_t mode = 0);

    bool valid() const { return fd_ >= 0; }
    int get() const { return fd_; }
    // Closes now; false (errno set) when close(2) reports a failure.
    bool close();

private:
    void reset() noexcept;
    int fd_ = -1;
};

// Outcome of a transfer: bytes moved, and the errno of the failure that
// stopped it (0 when none did).
struct Transfer {
    std::size_t bytes = 0;
    int error = 0;
};

// Reads until `buffer` is full, the end of the file is reached or a read
// fails; short reads and EINTR are retried.
Transfer read_full(int fd, std::span<std::uint8_t> buffer);
// Writes all of `data`, continuing after partial writes and EINTR.
Transfer write_all(int fd, std::span<const std::uint8_t> data);

}  // namespace kobalt
