/*
 * Backs the FileSystem interface with Linux calls, most of them passing their arguments straight
 * to the system call and leaving its result and errno as they are; set_file_system() can put a
 * replacement in place. open_anonymous() makes an unnamed file with O_TMPFILE, and
 * link_open_file() later gives such a descriptor a name, going through /proc when AT_EMPTY_PATH is
 * refused. current_umask() and open_standard_descriptors() act on process-wide state.
 */
#include "platform/file_system.h"

#include <cerrno>
#include <cstdio>
#include <fcntl.h>
#include <mutex>
#include <sys/file.h>
#include <unistd.h>

namespace kobalt {
namespace {

FileSystem* current = nullptr;

}  // namespace

int SystemFileSystem::open_at(int folder, const std::string& name, int flags, mode_t mode) {
    return ::openat(folder, name.c_str(), flags, mode);
}
int SystemFileSystem::close(int fd) { return ::close(fd); }
ssize_t SystemFileSystem::read(int fd, void* buffer, std::size_t size) { return ::read(fd, buffer, size); }
ssize_t SystemFileSystem::write(int fd, const void* data, std::size_t size) { return ::write(fd, data, size); }
ssize_t SystemFileSystem::pread(int fd, void* buffer, std::size_t size, off_t offset) {
    return ::pread(fd, buffer, size, offset);
}
ssize_t SystemFileSystem::pwrite(int fd, const void* data, std::size_t size, off_t offset) {
    return ::pwrite(fd, data, size, offset);
}
off_t SystemFileSystem::seek(int fd, off_t offset) { return ::lseek(fd, offset, SEEK_SET); }
int SystemFileSystem::ftruncate(int fd, off_t length) { return ::ftruncate(fd, length); }
int SystemFileSystem::fstat(int fd, struct stat& status) { return ::fstat(fd, &status); }
int SystemFileSystem::stat_at(int folder, const std::string& name, struct stat& status, int flags) {
    return ::fstatat(folder, name.c_str(), &status, flags);
}
int SystemFileSystem::fchmod(int fd, mode_t mode) { return ::fchmod(fd, mode); }
int SystemFileSystem::rename_at(int from_folder, const std::string& from, int to_folder, const std::string& to,
                                unsigned flags) {
    // renameat2() is reached only when flags are given; flags 0 use the portable renameat().
    if (flags == 0) return ::renameat(from_folder, from.c_str(), to_folder, to.c_str());
    return ::renameat2(from_folder, from.c_str(), to_folder, to.c_str(), flags);
}
int SystemFileSystem::link_at(int from_folder, const std::string& from, int to_folder, const std::string& to) {
    return ::linkat(from_folder, from.c_str(), to_folder, to.c_str(), 0);
}
int SystemFileSystem::open_anonymous(int folder, const std::string& path, int flags, mode_t mode) {
    // Without the capability to link a descriptor directly, the file is
    // named through /proc: without /proc it could never be named.
    static const bool nameable = ::access("/proc/self/fd", X_OK) == 0;
    if (!nameable) {
        errno = EOPNOTSUPP;
        return -1;
    }
    // With an open folder descriptor the unnamed file is created in that folder through "."; with
    // AT_FDCWD, path names the folder.
    return ::openat(folder, folder == AT_FDCWD ? path.c_str() : ".", flags | O_TMPFILE, mode);
}
int SystemFileSystem::link_open_file(int fd, int folder, const std::string& name) {
    // An empty name with AT_EMPTY_PATH links the descriptor's own file under `name`.
    if (::linkat(fd, "", folder, name.c_str(), AT_EMPTY_PATH) == 0) return 0;
    // AT_EMPTY_PATH asks for a capability that an ordinary user lacks (ENOENT).
    if (errno != ENOENT && errno != EPERM) return -1;
    const std::string link = "/proc/self/fd/" + std::to_string(fd);
    // AT_SYMLINK_FOLLOW links the open file that /proc/self/fd/N leads to, not the /proc entry
    // itself; e.g. descriptor 7 is named through "/proc/self/fd/7".
    return ::linkat(AT_FDCWD, link.c_str(), folder, name.c_str(), AT_SYMLINK_FOLLOW);
}
long SystemFileSystem::name_max(int folder, const std::string& path) {
    // With AT_FDCWD the limit is asked for `path`; with an open folder its descriptor is asked and
    // `path` is unused.
    return folder == AT_FDCWD ? ::pathconf(path.c_str(), _PC_NAME_MAX) : ::fpathconf(folder, _PC_NAME_MAX);
}
int SystemFileSystem::fsync(int fd) { return ::fsync(fd); }
int SystemFileSystem::unlink_at(int folder, const std::string& name) { return ::unlinkat(folder, name.c_str(), 0); }
// LOCK_NB makes a lock held elsewhere fail at once instead of waiting.
int SystemFileSystem::lock(int fd) { return ::flock(fd, LOCK_EX | LOCK_NB); }
// Above the standard descriptors, which stay what the shell gave.
int SystemFileSystem::duplicate(int fd) { return ::fcntl(fd, F_DUPFD_CLOEXEC, STDERR_FILENO + 1); }
off_t SystemFileSystem::seek(int fd, off_t offset, int whence) { return ::lseek(fd, offset, whence); }

FileSystem& file_system() {
    static SystemFileSystem system;
    return current ? *current : system;
}

void set_file_system(FileSystem* replacement) { current = replacement; }

mode_t current_umask() {
    // Reading the mask sets it for a moment: one thread at a time.
    static std::mutex reading;
    const std::lock_guard guard(reading);
    // The mask set for that moment is 0077, so a file created meanwhile by another thread loses
    // group and other permissions rather than gaining any.
    const mode_t mask = ::umask(0077);
    ::umask(mask);
    return mask;
}

void open_standard_descriptors() {
    // Going upward from 0 means every lower number is already open, so a reopened closed
    // descriptor normally lands on exactly fd and later opens cannot take a standard number.
    for (int fd = 0; fd <= 2; ++fd) {
        if (::fcntl(fd, F_GETFD) != -1) continue;
        // open() returns the lowest free number: this one.
        const int opened = ::open("/dev/null", fd == 0 ? O_RDONLY : O_WRONLY);
        if (opened >= 0 && opened != fd) ::close(opened);
    }
}

}  // namespace kobalt
