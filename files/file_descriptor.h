// The few system calls on files that the file loop and the erase use, over a
// descriptor that closes itself. They go through file_system(); a call
// interrupted by a signal is retried unless a stop signal is pending, when it
// fails with EINTR so that the run can end.
#pragma once

#include <atomic>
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

    // open(2) with O_CLOEXEC added; invalid (errno set) when the system
    // refuses or a stop signal is pending (EINTR).
    static FileDescriptor open(const std::string& path, int flags, mode_t mode = 0);

    bool valid() const { return fd_ >= 0; }
    int get() const { return fd_; }
    // Closes now; false (errno set) when close(2) reports a failure.
    bool close();

private:
    void reset() noexcept;
    int fd_ = -1;
};

// An interrupted call in the calling thread also fails with EINTR once
// `*flag` is true (a batch stopping its workers); nullptr: no such flag.
void set_thread_stop_flag(const std::atomic<bool>* flag);

// Outcome of a transfer: bytes moved, and the errno of the failure that
// stopped it (0 when none did).
struct Transfer {
    std::size_t bytes = 0;
    int error = 0;
};

// Reads until `buffer` is full, the end of the file is reached or a read
// fails; short reads are continued.
Transfer read_full(int fd, std::span<std::uint8_t> buffer);
// Writes all of `data`, continuing after partial writes.
Transfer write_all(int fd, std::span<const std::uint8_t> data);

// fsync(2); false (errno set) on failure.
bool force_to_device(int fd);
// Forces the folder that holds `path` to the device (its entries: a new or
// removed name).
bool force_folder_to_device(const std::string& path);

}  // namespace kobalt
