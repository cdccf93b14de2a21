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

int SystemFileSystem::open(const std::string& path, int flags, mode_t mode) {
    return ::open(path.c_str(), flags, mode);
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
int SystemFileSystem::lstat(const std::string& path, struct stat& status) { return ::lstat(path.c_str(), &status); }
int SystemFileSystem::stat(const std::string& path, struct stat& status) { return ::stat(path.c_str(), &status); }
int SystemFileSystem::fchmod(int fd, mode_t mode) { return ::fchmod(fd, mode); }
int SystemFileSystem::rename(const std::string& from, const std::string& to) {
    return ::rename(from.c_str(), to.c_str());
}
int SystemFileSystem::rename_no_replace(const std::string& from, const std::string& to) {
    return ::renameat2(AT_FDCWD, from.c_str(), AT_FDCWD, to.c_str(), RENAME_NOREPLACE);
}
int SystemFileSystem::link(const std::string& from, const std::string& to) {
    return ::link(from.c_str(), to.c_str());
}
int SystemFileSystem::open_anonymous(const std::string& folder, int flags, mode_t mode) {
    // Without the capability to link a descriptor directly, the file is
    // named through /proc: without /proc it could never be named.
    static const bool nameable = ::access("/proc/self/fd", X_OK) == 0;
    if (!nameable) {
        errno = EOPNOTSUPP;
        return -1;
    }
    return ::open(folder.c_str(), flags | O_TMPFILE, mode);
}
int SystemFileSystem::link_open_file(int fd, const std::string& path) {
    if (::linkat(fd, "", AT_FDCWD, path.c_str(), AT_EMPTY_PATH) == 0) return 0;
    // AT_EMPTY_PATH asks for a capability that an ordinary user lacks (ENOENT).
    if (errno != ENOENT && errno != EPERM) return -1;
    const std::string link = "/proc/self/fd/" + std::to_string(fd);
    return ::linkat(AT_FDCWD, link.c_str(), AT_FDCWD, path.c_str(), AT_SYMLINK_FOLLOW);
}
long SystemFileSystem::name_max(const std::string& folder) { return ::pathconf(folder.c_str(), _PC_NAME_MAX); }
int SystemFileSystem::fsync(int fd) { return ::fsync(fd); }
int SystemFileSystem::unlink(const std::string& path) { return ::unlink(path.c_str()); }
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
    const mode_t mask = ::umask(0077);
    ::umask(mask);
    return mask;
}

void open_standard_descriptors() {
    for (int fd = 0; fd <= 2; ++fd) {
        if (::fcntl(fd, F_GETFD) != -1) continue;
        // open() returns the lowest free number: this one.
        const int opened = ::open("/dev/null", fd == 0 ? O_RDONLY : O_WRONLY);
        if (opened >= 0 && opened != fd) ::close(opened);
    }
}

}  // namespace kobalt
