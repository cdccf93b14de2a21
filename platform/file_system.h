// The file operations of the file loop and the erase: a thin interface over
// the system calls, so that tests can make any one of them fail.
#pragma once

#include <cstddef>
#include <fcntl.h>
#include <string>
#include <sys/stat.h>
#include <sys/types.h>

namespace kobalt {

// Each operation behaves as its system call: -1 with errno set on failure.
// Descriptors are plain numbers owned by the caller.
//
// Names are taken in a folder: `folder` is the descriptor of an open folder
// (opened once for a whole batch, so that no call walks the folder's path
// again) and `name` is a name in it; with AT_FDCWD `name` is a path, used as
// given. The path forms below are the *_at calls with AT_FDCWD.
class FileSystem {
public:
    virtual ~FileSystem() = default;
    // openat(2).
    virtual int open_at(int folder, const std::string& name, int flags, mode_t mode) = 0;
    virtual int close(int fd) = 0;
    virtual ssize_t read(int fd, void* buffer, std::size_t size) = 0;
    virtual ssize_t write(int fd, const void* data, std::size_t size) = 0;
    // pread(2) and pwrite(2): at `offset`, the file position left as it is.
    virtual ssize_t pread(int fd, void* buffer, std::size_t size, off_t offset) = 0;
    virtual ssize_t pwrite(int fd, const void* data, std::size_t size, off_t offset) = 0;
    // lseek(2) to `offset` from the start of the file.
    virtual off_t seek(int fd, off_t offset) = 0;
    virtual int ftruncate(int fd, off_t length) = 0;
    virtual int fstat(int fd, struct stat& status) = 0;
    // fstatat(2): a final symbolic link followed unless `flags` holds
    // AT_SYMLINK_NOFOLLOW.
    virtual int stat_at(int folder, const std::string& name, struct stat& status, int flags) = 0;
    virtual int fchmod(int fd, mode_t mode) = 0;
    // renameat2(2): replaces `to` when it exists, unless `flags` holds
    // RENAME_NOREPLACE: then EEXIST when `to` exists, and EINVAL (or ENOSYS)
    // when the file system does not offer the flag.
    virtual int rename_at(int from_folder, const std::string& from, int to_folder, const std::string& to,
                          unsigned flags) = 0;
    // linkat(2): a second name, never replacing one (EEXIST); EPERM or
    // EOPNOTSUPP on a file system without hard links.
    virtual int link_at(int from_folder, const std::string& from, int to_folder, const std::string& to) = 0;
    // A file without a name in `folder` (openat(2) of the folder itself with
    // O_TMPFILE added to `flags`; with AT_FDCWD, `path` names the folder),
    // for link_open_file() to name once it is complete. EOPNOTSUPP, EISDIR
    // or EINVAL when the file system, the kernel or the process (no /proc)
    // cannot do this.
    virtual int open_anonymous(int folder, const std::string& path, int flags, mode_t mode) = 0;
    // Gives the file open_anonymous() returned the name `name` in `folder`;
    // never replaces (EEXIST).
    virtual int link_open_file(int fd, int folder, const std::string& name) = 0;
    // The longest file name that `folder` can hold, in bytes; -1 when the
    // system does not say. With AT_FDCWD, `path` names the folder.
    virtual long name_max(int folder, const std::string& path) = 0;
    virtual int fsync(int fd) = 0;
    // unlinkat(2) of a file.
    virtual int unlink_at(int folder, const std::string& name) = 0;
    // An exclusive advisory lock, taken without waiting (EWOULDBLOCK when
    // another open file holds it).
    virtual int lock(int fd) = 0;
    // fcntl(F_DUPFD_CLOEXEC): another descriptor of the open file `fd`
    // (standard input or output as a run's source or destination).
    virtual int duplicate(int fd) = 0;
    // lseek(2).
    virtual off_t seek(int fd, off_t offset, int whence) = 0;

    // The path forms.
    int open(const std::string& path, int flags, mode_t mode) { return open_at(AT_FDCWD, path, flags, mode); }
    int stat(const std::string& path, struct stat& status) { return stat_at(AT_FDCWD, path, status, 0); }
    int lstat(const std::string& path, struct stat& status) {
        return stat_at(AT_FDCWD, path, status, AT_SYMLINK_NOFOLLOW);
    }
    int rename(const std::string& from, const std::string& to) { return rename_at(AT_FDCWD, from, AT_FDCWD, to, 0); }
    int unlink(const std::string& path) { return unlink_at(AT_FDCWD, path); }
};

// The operating system's file calls; tests derive from it to fail a few.
class SystemFileSystem : public FileSystem {
public:
    int open_at(int folder, const std::string& name, int flags, mode_t mode) override;
    int close(int fd) override;
    ssize_t read(int fd, void* buffer, std::size_t size) override;
    ssize_t write(int fd, const void* data, std::size_t size) override;
    ssize_t pread(int fd, void* buffer, std::size_t size, off_t offset) override;
    ssize_t pwrite(int fd, const void* data, std::size_t size, off_t offset) override;
    off_t seek(int fd, off_t offset) override;
    int ftruncate(int fd, off_t length) override;
    int fstat(int fd, struct stat& status) override;
    int stat_at(int folder, const std::string& name, struct stat& status, int flags) override;
    int fchmod(int fd, mode_t mode) override;
    int rename_at(int from_folder, const std::string& from, int to_folder, const std::string& to,
                  unsigned flags) override;
    int link_at(int from_folder, const std::string& from, int to_folder, const std::string& to) override;
    int open_anonymous(int folder, const std::string& path, int flags, mode_t mode) override;
    int link_open_file(int fd, int folder, const std::string& name) override;
    long name_max(int folder, const std::string& path) override;
    int fsync(int fd) override;
    int unlink_at(int folder, const std::string& name) override;
    int lock(int fd) override;
    int duplicate(int fd) override;
    off_t seek(int fd, off_t offset, int whence) override;
};

// The file system in use: the operating system's unless a test has put
// another in place.
FileSystem& file_system();
// Replaces the file system (tests); nullptr restores the operating system's.
void set_file_system(FileSystem* replacement);

// The process's file-creation mask, read without changing it for good. A
// batch reads it once.
mode_t current_umask();

// Opens /dev/null on each of the descriptors 0, 1 and 2 that is closed, so
// that no file of the run can take one of their numbers.
void open_standard_descriptors();

}  // namespace kobalt
