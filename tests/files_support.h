// Helpers for the file loop and erase tests: an independent DES (libcrypto)
// applied to whole files, test files, and running a step in a child process
// (with dropped privileges, or to keep the break flag out of this process).
#pragma once

#include <cerrno>
#include <cstdint>
#include <filesystem>
#include <functional>
#include <map>
#include <mutex>
#include <optional>
#include <set>
#include <string>
#include <vector>

#include "des/des.h"
#include "platform/file_system.h"
#include "platform/threads.h"

namespace kobalt::test {

using Bytes = std::vector<std::uint8_t>;

inline constexpr DesKey FILE_TEST_KEY = {0x13, 0x34, 0x57, 0x79, 0x9B, 0xBC, 0xDF, 0xF1};
inline constexpr DesVector FILE_TEST_VECTOR = {0x12, 0x34, 0x56, 0x78, 0x90, 0xAB, 0xCD, 0xEF};

// libcrypto's output of `mode` over `input` from FILE_TEST_VECTOR with
// FILE_TEST_KEY. ECB and CBC take whole blocks only.
Bytes reference_cipher(CipherMode mode, bool encrypt, const Bytes& input);
// The source as encryption sees it: completed with 0x1A to whole blocks in
// the 64-bit modes.
Bytes with_fill(CipherMode mode, Bytes source);
// Seeded pseudo-random bytes.
Bytes random_bytes(std::size_t length, unsigned seed);

struct ChildOutcome {
    int status = -1;    // ProcessExit status, 0 when the step returned
    std::string text;   // what the step wrote to the console
};

// Runs `step` in a forked child under a capture console and returns how it
// ended. With `drop_privileges` the child first becomes user and group 65534.
ChildOutcome run_in_child(const std::function<void()>& step, bool drop_privileges = false);

// Lets every user into `folder` (for a child with dropped privileges).
void open_to_everyone(const std::filesystem::path& folder);

// build/kobalt as a child with dropped privileges can start it: the build
// folder may lie in a private home, so the binary is copied once per test
// process into a fresh folder (mode 0755) under the system's temporary folder,
// removed when the process ends. `problem` says why no such copy could be made
// (then `program` is empty).
struct SharedBinary {
    std::filesystem::path program;
    std::string problem;
};
const SharedBinary& binary_for_every_user();

// The system's file calls with chosen faults, in place for its lifetime.
// Each fault left at its default lets the call through. Safe to call from
// the workers of a batch.
class FaultyFileSystem final : public SystemFileSystem {
public:
    FaultyFileSystem() { set_file_system(this); }
    ~FaultyFileSystem() override { set_file_system(nullptr); }
    FaultyFileSystem(const FaultyFileSystem&) = delete;
    FaultyFileSystem& operator=(const FaultyFileSystem&) = delete;

    // Once this many bytes have been written (all writes counted), a write
    // takes what is left of the limit (a short write), then fails with
    // write_error; a write_error of 0 makes it return 0 (no progress).
    std::optional<std::size_t> write_limit;
    int write_error = ENOSPC;
    // A write into a destination (a file opened for writing) that reaches
    // past this offset writes up to it (a short write), then fails with
    // write_error, as a bad place on the device would: wherever the writes
    // come from, in order or not.
    std::optional<std::uint64_t> write_fails_at;
    int fsync_error = 0;   // every fsync fails with this
    // Every call that gives a file a name (rename, no-replace rename, link
    // of a file without a name) fails with this.
    int rename_error = 0;
    int unlink_error = 0;  // every unlink fails with this
    int lock_error = 0;    // every lock fails with this
    int rename_no_replace_error = 0;  // every no-replace rename fails with this (EINVAL: not offered)
    int link_error = 0;               // every link(2) fails with this (EPERM: no hard links)
    int anonymous_error = 0;          // every open_anonymous fails with this (EOPNOTSUPP: no O_TMPFILE)
    // File names directly in this folder are folded to lower case, as a
    // file system that ignores letter case would find them (exFAT, SMB).
    std::filesystem::path folding_folder;
    // Called before every write and every fsync with its descriptor.
    std::function<void(int fd)> before_write;
    std::function<void(int fd)> before_fsync;
    // Called once, after the first read that returned data.
    std::function<void()> after_first_read;
    // Every read of a file opened under this name fails with read_error;
    // with read_fails_at, only a read that reaches past that offset, after
    // the bytes before it.
    std::string failing_source;
    int read_error = EIO;
    std::optional<std::uint64_t> read_fails_at;

    std::size_t written = 0;
    // Every source opened for reading and every close of one, in order:
    // "+name" and "-name" (the name without its folder).
    std::vector<std::string> source_events() const;

    int open_at(int folder, const std::string& name, int flags, mode_t mode) override;
    int close(int fd) override;
    ssize_t read(int fd, void* buffer, std::size_t size) override;
    ssize_t write(int fd, const void* data, std::size_t size) override;
    ssize_t pread(int fd, void* buffer, std::size_t size, off_t offset) override;
    ssize_t pwrite(int fd, const void* data, std::size_t size, off_t offset) override;
    int stat_at(int folder, const std::string& name, struct stat& status, int flags) override;
    int rename_at(int from_folder, const std::string& from, int to_folder, const std::string& to,
                  unsigned flags) override;
    int link_at(int from_folder, const std::string& from, int to_folder, const std::string& to) override;
    int open_anonymous(int folder, const std::string& path, int flags, mode_t mode) override;
    int link_open_file(int fd, int folder, const std::string& name) override;
    int fsync(int fd) override;
    int unlink_at(int folder, const std::string& name) override;
    int lock(int fd) override;

private:
    // `name` in `folder` as the file system finds it (see folding_folder).
    std::string found(int folder, const std::string& name) const;
    // The read and the write of `size` bytes at `offset` (-1: the file's
    // position) with the faults above; `call` does what is let through.
    ssize_t faulty_read(int fd, std::size_t size, off_t offset, const std::function<ssize_t(std::size_t)>& call);
    ssize_t faulty_write(int fd, std::size_t size, off_t offset, const std::function<ssize_t(std::size_t)>& call);

    mutable std::mutex mutex_;
    std::set<int> destinations_;  // descriptors open for writing
    std::set<int> failing_descriptors_;
    std::map<int, std::string> sources_;  // open descriptors of sources, with their names
    std::vector<std::string> source_events_;
};

// A device of `budget` bytes shared by every file of the folder `device`
// (relative names are taken from the current folder when they are used).
// Like tmpfs or ext4 it gives room in whole blocks of DEVICE_BLOCK bytes, so
// that overwriting a file up to the end of its last block takes no more: the
// files in it at the start are charged their blocks, a write that would pass
// the budget writes what fits and then fails with ENOSPC, and a file
// unlinked or renamed over (or a file without a name, closed) gives its
// blocks back, and so do the blocks a truncation cuts off. A write at an
// offset is charged every block up to its end, as if the file had no holes. Safe to call from the workers of a batch. In place for its
// lifetime.
class BudgetFileSystem final : public SystemFileSystem {
public:
    static constexpr std::uint64_t DEVICE_BLOCK = 4096;

    BudgetFileSystem(std::uint64_t budget, const std::filesystem::path& device);
    ~BudgetFileSystem() override { set_file_system(nullptr); }
    BudgetFileSystem(const BudgetFileSystem&) = delete;
    BudgetFileSystem& operator=(const BudgetFileSystem&) = delete;

    std::uint64_t used() const;

    int open_at(int folder, const std::string& name, int flags, mode_t mode) override;
    int open_anonymous(int folder, const std::string& path, int flags, mode_t mode) override;
    int close(int fd) override;
    ssize_t write(int fd, const void* data, std::size_t size) override;
    ssize_t pwrite(int fd, const void* data, std::size_t size, off_t offset) override;
    int ftruncate(int fd, off_t length) override;
    int rename_at(int from_folder, const std::string& from, int to_folder, const std::string& to,
                  unsigned flags) override;
    int unlink_at(int folder, const std::string& name) override;

private:
    // A write of `size` bytes at `position` within the budget; `call` writes.
    ssize_t charged_write(int fd, std::size_t size, std::uint64_t position,
                          const std::function<ssize_t(std::size_t)>& call);
    bool on_device(int folder, const std::string& name) const;
    void charge_opened(int fd);
    static std::uint64_t blocks_for(std::uint64_t bytes);
    std::uint64_t charge_of(ino_t inode) const;

    const std::uint64_t budget_;
    struct stat device_ {};
    mutable std::mutex mutex_;
    std::uint64_t used_ = 0;
    std::map<ino_t, std::uint64_t> charged_;  // bytes of the blocks of each file on the device
};

// Starts threads as the system does, except those that `fails` picks: the
// `attempt`th start (counted from 1 for each use) then throws
// std::system_error (EAGAIN), as a start without room for a stack does. In
// place for its lifetime.
class FailingThreads final : public ThreadStarter {
public:
    explicit FailingThreads(std::function<bool(ThreadUse use, int attempt)> fails);
    ~FailingThreads() override { set_thread_starter(nullptr); }
    FailingThreads(const FailingThreads&) = delete;
    FailingThreads& operator=(const FailingThreads&) = delete;

    std::jthread start(ThreadUse use, std::function<void()> body) override;
    int attempts(ThreadUse use) const;

private:
    std::function<bool(ThreadUse, int)> fails_;
    mutable std::mutex mutex_;
    std::map<ThreadUse, int> attempts_;
};

// The device and inode of the folder that holds `name` in the open folder
// `folder` (or the path `name`, with AT_FDCWD); nothing when it cannot be
// found. The fakes use it to tell where a file named by an *_at call lies.
std::optional<std::pair<dev_t, ino_t>> folder_holding(int folder, const std::string& name);

// The names in `folder` that begin with ".kobalt-" (temporaries left behind).
std::vector<std::string> temporaries_in(const std::filesystem::path& folder);

// Waits until some process holds a lock (flock) on the file at `path`, as
// /proc/locks shows it: a run of the binary has opened that source. False
// when none appears within 30 seconds.
bool wait_for_lock(const std::filesystem::path& path);

// True when `folder` can hold a file without a name (O_TMPFILE).
bool anonymous_files_in(const std::filesystem::path& folder);

// A real file system made in a sparse image in `image_folder` and mounted
// through a loop device on `mount_point` (exFAT through FUSE), for runs that
// need its behaviour; unmounted and its loop device freed when the object
// goes away. Needs root.
class LoopMount {
public:
    enum class Kind {
        Xfs,    // 320 MiB, reflinks on: xfsprogs
        Exfat,  // 64 MiB, letter case ignored: exfatprogs and exfat-fuse
    };
    LoopMount(Kind kind, const std::filesystem::path& image_folder, const std::filesystem::path& mount_point);
    ~LoopMount();
    LoopMount(const LoopMount&) = delete;
    LoopMount& operator=(const LoopMount&) = delete;

    bool mounted() const { return mounted_; }
    // Why it is not mounted; empty when it is.
    const std::string& failure() const { return failure_; }
    // True when this system could mount it (root, loop devices, the kernel's
    // file system or FUSE): a failure then is a missing tool or a fault.
    bool system_can_mount() const;
    // Shuts the file system down as a crash would, after its log has gone
    // to the device (xfs_io shutdown -f), then unmounts it and mounts it
    // again. False when a step fails.
    bool crash_and_remount();

private:
    bool run(const std::string& command, std::string* output = nullptr);
    bool mount();
    void unmount();

    Kind kind_;
    std::filesystem::path image_;
    std::filesystem::path mount_point_;
    std::string loop_device_;
    bool mounted_ = false;
    std::string failure_;
};

// Leaves a test whose file system could not be mounted: skipped on a system
// that cannot mount (not root, no loop devices, no FUSE), and where it could,
// skipped on a developer's machine and failed under CI (a missing tool).
#define KOBALT_SKIP_WITHOUT_MOUNT(loop_mount)                                   \
    do {                                                                        \
        if (!(loop_mount).mounted()) {                                          \
            if (!(loop_mount).system_can_mount()) GTEST_SKIP() << (loop_mount).failure(); \
            KOBALT_SKIP_WITHOUT_TOOL((loop_mount).failure());                   \
        }                                                                       \
    } while (false)

}  // namespace kobalt::test
