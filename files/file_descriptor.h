// The few system calls on files that the file loop and the erase use, over a
// descriptor that closes itself. They go through file_system(); a call
// interrupted by a signal is retried unless a stop is wanted (see
// stop_wanted()), when it fails with EINTR so that the run can end.
#pragma once

#include <cstddef>
#include <cstdint>
#include <span>
#include <stop_token>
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
    // refuses or a stop is wanted (EINTR).
    static FileDescriptor open(const std::string& path, int flags, mode_t mode = 0,
                               const std::stop_token& stop = {});
    // The same for `name` in the open folder `folder` (or a path, with
    // AT_FDCWD).
    static FileDescriptor open_at(int folder, const std::string& name, int flags, mode_t mode = 0,
                                  const std::stop_token& stop = {});

    bool valid() const { return fd_ >= 0; }
    int get() const { return fd_; }
    // Closes now; false (errno set) when close(2) reports a failure.
    bool close();

private:
    void reset() noexcept;
    int fd_ = -1;
};

// True when `stop` has been requested (a batch that stops its jobs) or a
// stop signal has arrived: a blocked call is then given up, not retried.
bool stop_wanted(const std::stop_token& stop);

// Outcome of a transfer: bytes moved, and the errno of the failure that
// stopped it (0 when none did).
struct Transfer {
    std::size_t bytes = 0;
    int error = 0;
};

// Reads until `buffer` is full, the end of the file is reached or a read
// fails; short reads are continued.
Transfer read_full(int fd, std::span<std::uint8_t> buffer, const std::stop_token& stop = {});
// Writes all of `data`, continuing after partial writes.
Transfer write_all(int fd, std::span<const std::uint8_t> data, const std::stop_token& stop = {});
// The same at `offset` of a regular file (pread, pwrite), the file position
// left as it is.
Transfer read_full_at(int fd, std::span<std::uint8_t> buffer, std::uint64_t offset, const std::stop_token& stop = {});
Transfer write_all_at(int fd, std::span<const std::uint8_t> data, std::uint64_t offset,
                      const std::stop_token& stop = {});

// fsync(2); false (errno set) on failure.
bool force_to_device(int fd);
// Forces the folder that holds `name` in `folder` (the open folder itself,
// or with AT_FDCWD the folder of the path `name`) to the device (its
// entries: a new or removed name).
bool force_folder_to_device(int folder, const std::string& name);

}  // namespace kobalt
