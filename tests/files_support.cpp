#include "tests/files_support.h"

#include <algorithm>
#include <array>
#include <chrono>
#include <cctype>
#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <fcntl.h>
#include <filesystem>
#include <fstream>
#include <grp.h>
#include <random>
#include <stdexcept>
#include <sys/stat.h>
#include <sys/wait.h>
#include <thread>
#include <unistd.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <system_error>
#include <utility>

#include "report/report.h"
#include "tests/libcrypto_reference.h"
#include "tests/support.h"

namespace kobalt::test {

Bytes reference_cipher(CipherMode mode, bool encrypt, const Bytes& input) {
    return libcrypto_cipher(mode, encrypt, FILE_TEST_KEY, FILE_TEST_VECTOR, input);
}

// Pads with 0x1A up to the next whole block of the mode; a source that is already a multiple, the
// empty one included, comes back unchanged. With a block of 8, for example, 9 bytes gain 7 fill
// bytes and become 16.
Bytes with_fill(CipherMode mode, Bytes source) {
    const std::size_t block = block_size_of(mode);
    while (source.size() % block != 0) source.push_back(0x1A);
    return source;
}

// The same seed and length give the same bytes within one build, since mt19937 is fully set by its
// seed, so a test can make the data twice and compare.
Bytes random_bytes(std::size_t length, unsigned seed) {
    std::mt19937 generator(seed);
    std::uniform_int_distribution<int> byte(0, 255);
    Bytes bytes(length);
    for (auto& b : bytes) b = static_cast<std::uint8_t>(byte(generator));
    return bytes;
}

// Forks and runs step in the child under its own FakePlatform, then sends back over a pipe one
// line with the status (the ProcessExit status, 0 when step returned, 99 when it threw anything
// else) followed by the console text. The parent reads to end of file, then reaps the child; a
// child that did not exit with 0, such as 90 after a failed privilege drop or one killed by a
// signal, makes this throw, so the step's status arrives only through that first line.
ChildOutcome run_in_child(const std::function<void()>& step, bool drop_privileges) {
    int pipe_fds[2];
    if (::pipe(pipe_fds) != 0) throw std::runtime_error("pipe failed");
    const pid_t child = ::fork();
    if (child < 0) throw std::runtime_error("fork failed");
    if (child == 0) {
        ::close(pipe_fds[0]);
        // Only root drops: supplementary groups first, then gid, then uid, since once the uid is
        // no longer root the process could not change its groups. Any failure ends the child with
        // 90.
        if (drop_privileges && ::geteuid() == 0) {
            if (::setgroups(0, nullptr) != 0 || ::setgid(65534) != 0 || ::setuid(65534) != 0) ::_exit(90);
        }
        int status = 0;
        std::string text;
        {
            // Scoped to the block so the console text is copied out before the platform is
            // destroyed.
            FakePlatform platform;
            try {
                step();
            } catch (const ProcessExit& end) {
                status = end.status;
            } catch (const std::exception& e) {
                std::fprintf(stderr, "step in child process threw: %s\n", e.what());
                status = 99;
            } catch (...) {
                status = 99;
            }
            text = platform.console.text();
        }
        // One line with the status, then the console text.
        const std::string report = std::to_string(status) + "\n" + text;
        // Loops because a pipe write may take only part of a long report; a failed write just
        // leaves the report short.
        std::size_t done = 0;
        while (done < report.size()) {
            const ssize_t n = ::write(pipe_fds[1], report.data() + done, report.size() - done);
            if (n <= 0) break;
            done += static_cast<std::size_t>(n);
        }
        ::_exit(0);
    }
    ::close(pipe_fds[1]);
    std::string received;
    char buffer[4096];
    // A read interrupted by a signal is retried; 0 means every writer closed its end, which
    // happens when the child exits.
    for (;;) {
        const ssize_t n = ::read(pipe_fds[0], buffer, sizeof buffer);
        if (n < 0 && errno == EINTR) continue;
        if (n <= 0) break;
        received.append(buffer, static_cast<std::size_t>(n));
    }
    ::close(pipe_fds[0]);
    int wait_status = 0;
    // Retried on EINTR so the child is always reaped and its real exit status checked.
    while (::waitpid(child, &wait_status, 0) < 0 && errno == EINTR) {
    }
    if (!WIFEXITED(wait_status) || WEXITSTATUS(wait_status) != 0) throw std::runtime_error("child step failed");
    const std::size_t line_end = received.find('\n');
    if (line_end == std::string::npos) throw std::runtime_error("child sent no status");
    // For "3\n\nERROR: X\n" this gives status 3 and text "\nERROR: X\n": everything after the
    // first newline, possibly empty, is the console text exactly as the child held it.
    return {std::stoi(received.substr(0, line_end)), received.substr(line_end + 1)};
}

// Gives the device and inode of the folder holding name, resolved against folder as the at-calls
// do: a name without a folder part stands for folder itself, or for the working folder with
// AT_FDCWD, while "a/b.txt" looks up "a" inside folder. Symbolic links on the way are followed.
// nullopt when that folder cannot be stat'ed.
std::optional<std::pair<dev_t, ino_t>> folder_holding(int folder, const std::string& name) {
    const std::filesystem::path parent = std::filesystem::path(name).parent_path();
    struct stat status {};
    const int result = parent.empty() ? (folder == AT_FDCWD ? ::stat(".", &status) : ::fstat(folder, &status))
                                      : ::fstatat(folder, parent.c_str(), &status, 0);
    if (result != 0) return std::nullopt;
    return std::pair{status.st_dev, status.st_ino};
}

namespace {

// Whether `name` in `folder` is the file at `path`: the same last name in
// the same folder.
bool names_file(int folder, const std::string& name, const std::string& path) {
    // Last names are compared first, so the same name in another folder and another name in the
    // same folder both fail; a hard link under a different name is not matched.
    if (std::filesystem::path(name).filename() != std::filesystem::path(path).filename()) return false;
    const auto holder = folder_holding(folder, name);
    return holder && holder == folder_holding(AT_FDCWD, path);
}

}  // namespace

// Only when folding_folder is set and name lies directly in that very folder, compared by device
// and inode, is the last name lower-cased: "Data.TXT" is then looked up as "data.txt", with the
// folder part kept as given. Every other name comes back untouched. The open, stat, rename, link
// and unlink calls pass their names through here; open_anonymous does not.
std::string FaultyFileSystem::found(int folder, const std::string& name) const {
    if (folding_folder.empty()) return name;
    const auto holder = folder_holding(folder, name);
    struct stat folding {};
    if (!holder || ::stat(folding_folder.c_str(), &folding) != 0 ||
        *holder != std::pair{folding.st_dev, folding.st_ino}) {
        return name;
    }
    const std::filesystem::path path(name);
    std::string folded = path.filename().string();
    std::transform(folded.begin(), folded.end(), folded.begin(),
                   [](unsigned char c) { return static_cast<char>(std::tolower(c)); });
    return (path.parent_path() / folded).string();
}

// Opens first, then classifies the descriptor under the mutex: any open for writing is a
// destination, one that names failing_source is marked to fail its reads, and a plain read-only
// open (not a folder, not O_PATH) is recorded as a source with a "+name" event. The classification
// uses the name as given, not the folded one.
int FaultyFileSystem::open_at(int folder, const std::string& name, int flags, mode_t mode) {
    const int fd = SystemFileSystem::open_at(folder, found(folder, name), flags, mode);
    const bool failing = fd >= 0 && !failing_source.empty() && names_file(folder, name, failing_source);
    const std::lock_guard lock(mutex_);
    if (fd >= 0 && (flags & O_ACCMODE) != O_RDONLY) destinations_.insert(fd);
    if (failing) failing_descriptors_.insert(fd);
    if (fd >= 0 && (flags & O_ACCMODE) == O_RDONLY && (flags & (O_DIRECTORY | O_PATH)) == 0) {
        const std::string filename = std::filesystem::path(name).filename().string();
        sources_[fd] = filename;
        source_events_.push_back("+" + filename);
    }
    return fd;
}

// The descriptor is forgotten before the real close, so a number that a later open reuses starts
// unmarked; a closing source adds "-name", and source_events then shows the order of opens and
// closes.
int FaultyFileSystem::close(int fd) {
    {
        const std::lock_guard lock(mutex_);
        failing_descriptors_.erase(fd);
        destinations_.erase(fd);
        if (const auto source = sources_.find(fd); source != sources_.end()) {
            source_events_.push_back("-" + source->second);
            sources_.erase(source);
        }
    }
    return SystemFileSystem::close(fd);
}

std::vector<std::string> FaultyFileSystem::source_events() const {
    const std::lock_guard lock(mutex_);
    return source_events_;
}

// For a descriptor marked failing, every read fails with read_error when read_fails_at is unset,
// and otherwise reads at or past it fail while one that would cross it is shortened: with
// read_fails_at 100, a 4096-byte read at 0 asks for 100 bytes and the next one fails. The position
// is the pread offset, or the descriptor's current offset when offset is -1.
ssize_t FaultyFileSystem::faulty_read(int fd, std::size_t size, off_t offset,
                                      const std::function<ssize_t(std::size_t)>& call) {
    std::function<void()> first;
    {
        const std::lock_guard lock(mutex_);
        if (failing_descriptors_.contains(fd)) {
            const auto position = static_cast<std::uint64_t>(offset >= 0 ? offset : ::lseek(fd, 0, SEEK_CUR));
            if (!read_fails_at || position >= *read_fails_at) {
                errno = read_error;
                return -1;
            }
            size = static_cast<std::size_t>(std::min<std::uint64_t>(size, *read_fails_at - position));
        }
    }
    const ssize_t n = call(size);
    if (n > 0) {
        const std::lock_guard lock(mutex_);
        // after_first_read is swapped out under the mutex, so it runs once, on the first read of
        // any descriptor that returned data, and outside the lock, after that data is already in
        // the caller's buffer.
        first = std::exchange(after_first_read, nullptr);
    }
    if (first) first();
    return n;
}

// Applies two caps: write_limit bounds the bytes of all descriptors together (written counts
// them), and write_fails_at bounds the end offset within each destination. A write left with
// nothing to do returns 0 when write_error is 0, which the caller sees as no progress, and fails
// with write_error otherwise. With write_limit 4100, a first 4096-byte write goes through whole,
// the second is cut to 4 bytes, and the third is left with 0.
ssize_t FaultyFileSystem::faulty_write(int fd, std::size_t size, off_t offset,
                                       const std::function<ssize_t(std::size_t)>& call) {
    // before_write sees every write, including those about to be cut to nothing.
    if (before_write) before_write(fd);
    const std::lock_guard lock(mutex_);
    // Each write is cut to the limit, so while write_limit stays the same, written never exceeds
    // it and this subtraction cannot wrap.
    if (write_limit && written + size > *write_limit) size = *write_limit - written;
    if (write_fails_at && destinations_.contains(fd)) {
        const auto position = static_cast<std::uint64_t>(offset >= 0 ? offset : ::lseek(fd, 0, SEEK_CUR));
        if (position + size > *write_fails_at) {
            size = position < *write_fails_at ? static_cast<std::size_t>(*write_fails_at - position) : 0;
        }
    }
    if (size == 0) {
        if (write_error == 0) return 0;
        errno = write_error;
        return -1;
    }
    const ssize_t n = call(size);
    if (n > 0) written += static_cast<std::size_t>(n);
    return n;
}

// read and write pass offset -1, which the fault checks take as the descriptor's current offset.
ssize_t FaultyFileSystem::read(int fd, void* buffer, std::size_t size) {
    return faulty_read(fd, size, -1, [&](std::size_t allowed) { return SystemFileSystem::read(fd, buffer, allowed); });
}

ssize_t FaultyFileSystem::pread(int fd, void* buffer, std::size_t size, off_t offset) {
    return faulty_read(fd, size, offset,
                       [&](std::size_t allowed) { return SystemFileSystem::pread(fd, buffer, allowed, offset); });
}

ssize_t FaultyFileSystem::write(int fd, const void* data, std::size_t size) {
    return faulty_write(fd, size, -1, [&](std::size_t allowed) { return SystemFileSystem::write(fd, data, allowed); });
}

ssize_t FaultyFileSystem::pwrite(int fd, const void* data, std::size_t size, off_t offset) {
    return faulty_write(fd, size, offset,
                        [&](std::size_t allowed) { return SystemFileSystem::pwrite(fd, data, allowed, offset); });
}

int FaultyFileSystem::stat_at(int folder, const std::string& name, struct stat& status, int flags) {
    return SystemFileSystem::stat_at(folder, found(folder, name), status, flags);
}

// rename_error fails every rename; otherwise rename_no_replace_error fails only renames made with
// RENAME_NOREPLACE, so a test can refuse that form while a plain rename still works.
int FaultyFileSystem::rename_at(int from_folder, const std::string& from, int to_folder, const std::string& to,
                                unsigned flags) {
    const int error = rename_error != 0 ? rename_error : (flags & RENAME_NOREPLACE) != 0 ? rename_no_replace_error : 0;
    if (error != 0) {
        errno = error;
        return -1;
    }
    return SystemFileSystem::rename_at(from_folder, found(from_folder, from), to_folder, found(to_folder, to), flags);
}

int FaultyFileSystem::link_at(int from_folder, const std::string& from, int to_folder, const std::string& to) {
    if (link_error == 0) {
        return SystemFileSystem::link_at(from_folder, found(from_folder, from), to_folder, found(to_folder, to));
    }
    errno = link_error;
    return -1;
}

// An anonymous file that opens always counts as a destination, whatever its flags, so
// write_fails_at applies to it.
int FaultyFileSystem::open_anonymous(int folder, const std::string& path, int flags, mode_t mode) {
    if (anonymous_error != 0) {
        errno = anonymous_error;
        return -1;
    }
    const int fd = SystemFileSystem::open_anonymous(folder, path, flags, mode);
    const std::lock_guard lock(mutex_);
    if (fd >= 0) destinations_.insert(fd);
    return fd;
}

// Shares rename_error with rename_at, so one setting fails both ways of giving a file its name:
// renaming it and linking the open file.
int FaultyFileSystem::link_open_file(int fd, int folder, const std::string& name) {
    if (rename_error != 0) {
        errno = rename_error;
        return -1;
    }
    return SystemFileSystem::link_open_file(fd, folder, found(folder, name));
}

// before_fsync runs even when the sync is then made to fail.
int FaultyFileSystem::fsync(int fd) {
    if (before_fsync) before_fsync(fd);
    if (fsync_error == 0) return SystemFileSystem::fsync(fd);
    errno = fsync_error;
    return -1;
}

int FaultyFileSystem::unlink_at(int folder, const std::string& name) {
    if (unlink_error == 0) return SystemFileSystem::unlink_at(folder, found(folder, name));
    errno = unlink_error;
    return -1;
}

int FaultyFileSystem::lock(int fd) {
    if (lock_error == 0) return SystemFileSystem::lock(fd);
    errno = lock_error;
    return -1;
}

// Charges each regular file found directly in device (lstat skips symbolic links, subfolders are
// not entered) at its size rounded up to whole blocks. It throws when these already exceed budget,
// and installs itself only after that check, so a failed construction leaves the installed file
// system as it was.
BudgetFileSystem::BudgetFileSystem(std::uint64_t budget, const std::filesystem::path& device) : budget_(budget) {
    if (::stat(device.c_str(), &device_) != 0) throw std::runtime_error("no such device folder");
    for (const auto& entry : std::filesystem::directory_iterator(device)) {
        struct stat status {};
        if (::lstat(entry.path().c_str(), &status) != 0 || !S_ISREG(status.st_mode)) continue;
        charged_[status.st_ino] = blocks_for(static_cast<std::uint64_t>(status.st_size));
        used_ += charged_[status.st_ino];
    }
    if (used_ > budget_) throw std::runtime_error("the device is over its budget already");
    set_file_system(this);
}

std::uint64_t BudgetFileSystem::used() const {
    const std::lock_guard lock(mutex_);
    return used_;
}

// Only names whose holding folder is device itself, by device and inode, count; files in its
// subfolders do not.
bool BudgetFileSystem::on_device(int folder, const std::string& name) const {
    return folder_holding(folder, name) == std::pair{device_.st_dev, device_.st_ino};
}

// emplace charges an inode only the first time it is seen, so opening the same file again adds
// nothing; the charge is its size at that moment, in whole blocks.
void BudgetFileSystem::charge_opened(int fd) {
    struct stat status {};
    if (::fstat(fd, &status) != 0 || !S_ISREG(status.st_mode)) return;
    const std::lock_guard lock(mutex_);
    if (charged_.emplace(status.st_ino, blocks_for(static_cast<std::uint64_t>(status.st_size))).second) {
        used_ += charged_[status.st_ino];
    }
}

// Rounds up to a whole number of DEVICE_BLOCK and returns bytes, not a count of blocks: with a
// block of 4096, 1 and 4096 both give 4096, 4097 gives 8192, and 0 gives 0.
std::uint64_t BudgetFileSystem::blocks_for(std::uint64_t bytes) {
    return (bytes + DEVICE_BLOCK - 1) / DEVICE_BLOCK * DEVICE_BLOCK;
}

std::uint64_t BudgetFileSystem::charge_of(ino_t inode) const {
    const auto charge = charged_.find(inode);
    return charge == charged_.end() ? 0 : charge->second;
}

int BudgetFileSystem::open_at(int folder, const std::string& name, int flags, mode_t mode) {
    const int fd = SystemFileSystem::open_at(folder, name, flags, mode);
    if (fd >= 0 && (flags & (O_DIRECTORY | O_PATH)) == 0 && on_device(folder, name)) charge_opened(fd);
    return fd;
}

// With AT_FDCWD the folder is path, so path + "/x" names something inside it; with a folder
// descriptor, a bare "x" resolves to that descriptor's folder.
int BudgetFileSystem::open_anonymous(int folder, const std::string& path, int flags, mode_t mode) {
    const int fd = SystemFileSystem::open_anonymous(folder, path, flags, mode);
    // The folder itself: a name in it stands for it.
    if (fd >= 0 && on_device(folder, folder == AT_FDCWD ? path + "/x" : std::string("x"))) charge_opened(fd);
    return fd;
}

int BudgetFileSystem::close(int fd) {
    // A file without a name (never named, or unlinked) goes with its last
    // descriptor; its blocks were given back at the unlink, if there was one.
    struct stat status {};
    // st_nlink of 0 means no name is left; a file that still has a name keeps its charge after
    // close.
    if (::fstat(fd, &status) == 0 && status.st_nlink == 0) {
        const std::lock_guard lock(mutex_);
        if (const auto charge = charged_.find(status.st_ino); charge != charged_.end()) {
            used_ -= charge->second;
            charged_.erase(charge);
        }
    }
    return SystemFileSystem::close(fd);
}

// Runs with mutex_ already held by write or pwrite; files that are not charged pass straight
// through. When the blocks up to the write's end would take used_ past budget, the write is cut to
// end where the room runs out, and one starting at or past that point fails with ENOSPC. With
// budget 8192 and used 4096, all of it this file's: room is 8192, a 6000-byte write at 4096 is cut
// to 4096 bytes, and the next write fails.
ssize_t BudgetFileSystem::charged_write(int fd, std::size_t size, std::uint64_t position,
                                        const std::function<ssize_t(std::size_t)>& call) {
    struct stat status {};
    if (::fstat(fd, &status) != 0 || !charged_.contains(status.st_ino)) return call(size);
    const std::uint64_t before = charge_of(status.st_ino);
    const std::uint64_t end = position + size;
    if (blocks_for(end) > before && used_ + (blocks_for(end) - before) > budget_) {
        // What fits in the blocks left, then nothing.
        const std::uint64_t room = budget_ - used_ + before;
        if (room <= position) {
            errno = ENOSPC;
            return -1;
        }
        size = static_cast<std::size_t>(room - position);
    }
    const ssize_t n = call(size);
    if (n > 0) {
        // The charge only grows here: rewriting inside blocks already charged costs nothing, and
        // shrinking is left to ftruncate, unlink, rename and close.
        const std::uint64_t after = std::max(before, blocks_for(position + static_cast<std::uint64_t>(n)));
        used_ += after - before;
        charged_[status.st_ino] = after;
    }
    return n;
}

ssize_t BudgetFileSystem::write(int fd, const void* data, std::size_t size) {
    const std::lock_guard lock(mutex_);
    // write has no offset of its own, so the charge is worked out from the descriptor's current
    // position.
    const auto position = static_cast<std::uint64_t>(::lseek(fd, 0, SEEK_CUR));
    return charged_write(fd, size, position,
                         [&](std::size_t allowed) { return SystemFileSystem::write(fd, data, allowed); });
}

ssize_t BudgetFileSystem::pwrite(int fd, const void* data, std::size_t size, off_t offset) {
    const std::lock_guard lock(mutex_);
    return charged_write(fd, size, static_cast<std::uint64_t>(offset),
                         [&](std::size_t allowed) { return SystemFileSystem::pwrite(fd, data, allowed, offset); });
}

// Gives back the blocks past the new length; growing a file by truncation is not charged, since
// after never exceeds before.
int BudgetFileSystem::ftruncate(int fd, off_t length) {
    const std::lock_guard lock(mutex_);
    struct stat status {};
    const bool charged = ::fstat(fd, &status) == 0 && charged_.contains(status.st_ino);
    const int result = SystemFileSystem::ftruncate(fd, length);
    if (result == 0 && charged) {
        const std::uint64_t before = charge_of(status.st_ino);
        const std::uint64_t after = std::min(before, blocks_for(static_cast<std::uint64_t>(length)));
        used_ -= before - after;
        charged_[status.st_ino] = after;
    }
    return result;
}

// A file that the rename replaces stops being charged when that was its last name (nlink 1),
// unless it is the moved file itself. Both are looked up before the rename, because afterwards the
// target name points at the moved file.
int BudgetFileSystem::rename_at(int from_folder, const std::string& from, int to_folder, const std::string& to,
                                unsigned flags) {
    struct stat replaced {};
    const bool replaces = on_device(to_folder, to) &&
                          ::fstatat(to_folder, to.c_str(), &replaced, AT_SYMLINK_NOFOLLOW) == 0 &&
                          replaced.st_nlink == 1;
    struct stat moved {};
    ::fstatat(from_folder, from.c_str(), &moved, AT_SYMLINK_NOFOLLOW);
    const int result = SystemFileSystem::rename_at(from_folder, from, to_folder, to, flags);
    if (result == 0 && replaces && replaced.st_ino != moved.st_ino) {
        const std::lock_guard lock(mutex_);
        used_ -= charge_of(replaced.st_ino);
        charged_.erase(replaced.st_ino);
    }
    return result;
}

// Only removing the last name frees the charge; unlinking one of several links leaves the file
// charged. A file unlinked while open is uncharged here, so its close finds nothing more to give
// back.
int BudgetFileSystem::unlink_at(int folder, const std::string& name) {
    struct stat status {};
    const bool frees = on_device(folder, name) &&
                       ::fstatat(folder, name.c_str(), &status, AT_SYMLINK_NOFOLLOW) == 0 && status.st_nlink == 1;
    const int result = SystemFileSystem::unlink_at(folder, name);
    if (result == 0 && frees) {
        const std::lock_guard lock(mutex_);
        used_ -= charge_of(status.st_ino);
        charged_.erase(status.st_ino);
    }
    return result;
}

// Installs itself as the thread starter at once; fails decides, from the use and the count of
// attempts for that use (starting at 1), whether a start throws.
FailingThreads::FailingThreads(std::function<bool(ThreadUse use, int attempt)> fails) : fails_(std::move(fails)) {
    set_thread_starter(this);
}

// The attempt is counted even when refused, so a predicate returning attempt == 1 refuses only the
// first try. Refusal throws std::system_error with EAGAIN, the error std::thread reports when no
// thread can be made.
std::jthread FailingThreads::start(ThreadUse use, std::function<void()> body) {
    {
        const std::lock_guard lock(mutex_);
        if (fails_(use, ++attempts_[use])) {
            throw std::system_error(EAGAIN, std::generic_category(), "a thread that cannot start");
        }
    }
    return std::jthread(std::move(body));
}

int FailingThreads::attempts(ThreadUse use) const {
    const std::lock_guard lock(mutex_);
    const auto found = attempts_.find(use);
    return found == attempts_.end() ? 0 : found->second;
}

// Lists only names starting ".kobalt-" directly in folder, not below it; the failure tests expect
// the list to be empty after every run.
std::vector<std::string> temporaries_in(const std::filesystem::path& folder) {
    std::vector<std::string> names;
    for (const auto& entry : std::filesystem::directory_iterator(folder)) {
        const std::string name = entry.path().filename().string();
        if (name.starts_with(".kobalt-")) names.push_back(name);
    }
    return names;
}

// Polls /proc/locks every 10 ms, up to 3000 times, about 30 seconds, for a FLOCK line with the
// file's inode. The inode is matched as ":4567 ", so neither 14567 nor 45678 matches 4567. False
// when the file cannot be stat'ed or no such lock appears in time.
bool wait_for_lock(const std::filesystem::path& path) {
    struct stat status {};
    if (::stat(path.c_str(), &status) != 0) return false;
    // A line of /proc/locks: "1: FLOCK  ADVISORY  WRITE 123 fd:01:4567 0 EOF".
    std::string inode(":");
    inode.append(std::to_string(status.st_ino)).append(" ");
    for (int i = 0; i < 3000; ++i) {
        std::ifstream locks("/proc/locks");
        for (std::string line; std::getline(locks, line);) {
            if (line.find("FLOCK") != std::string::npos && line.find(inode) != std::string::npos) return true;
        }
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
    return false;
}

// Tries an O_TMPFILE open in folder and closes it at once; false means an unnamed file cannot be
// made there, whether the file system or the kernel refuses it.
bool anonymous_files_in(const std::filesystem::path& folder) {
    const int fd = ::open(folder.c_str(), O_TMPFILE | O_WRONLY | O_CLOEXEC, 0600);
    if (fd < 0) return false;
    ::close(fd);
    return true;
}

namespace {

// The tools live in the system folders, which an ordinary PATH may lack.
const std::string TOOL_PATH = "PATH=\"$PATH:/usr/sbin:/sbin\" ";

// Wraps in single quotes and writes each ' as '\'' (close, escaped quote, reopen), so any path
// reaches the shell as one word: it's becomes 'it'\''s'.
std::string shell_quoted(const std::string& text) {
    std::string result = "'";
    for (const char c : text) {
        if (c == '\'') {
            result += "'\\''";
        } else {
            result += c;
        }
    }
    return result + "'";
}

// Each line of /proc/filesystems ends with a tab and a name, sometimes after "nodev"; matching the
// tab as well keeps "xfs" from matching a longer name that ends in xfs.
bool kernel_knows(const std::string& file_system) {
    std::ifstream known("/proc/filesystems");
    for (std::string line; std::getline(known, line);) {
        if (line.ends_with("\t" + file_system)) return true;
    }
    return false;
}

}  // namespace

// As non-root nothing is made. Otherwise the image is sized to 320 MiB for XFS or 64 MiB for
// exFAT, formatted, attached to the first free loop device (losetup prints its name; trailing
// newlines and spaces are trimmed) and mounted. The first step that fails stops construction with
// mounted_ false and its reason in failure_, and the destructor still undoes what was done.
LoopMount::LoopMount(Kind kind, const std::filesystem::path& image_folder,
                     const std::filesystem::path& mount_point)
    : kind_(kind), image_(image_folder / "filesystem.img"), mount_point_(mount_point) {
    if (::geteuid() != 0) {
        failure_ = "mounting a file system needs root";
        return;
    }
    std::filesystem::create_directories(mount_point_);
    {
        std::ofstream create(image_);
    }
    std::error_code error;
    std::filesystem::resize_file(image_, kind_ == Kind::Xfs ? (320u << 20) : (64u << 20), error);
    if (error) {
        failure_ = "cannot make the image: " + error.message();
        return;
    }
    const std::string make = kind_ == Kind::Xfs ? "mkfs.xfs -q " : "mkfs.exfat ";
    if (!run(make + shell_quoted(image_.string()) + " >/dev/null")) return;
    std::string device;
    if (!run("losetup -f --show " + shell_quoted(image_.string()), &device)) return;
    while (!device.empty() && (device.back() == '\n' || device.back() == ' ')) device.pop_back();
    loop_device_ = device;
    mounted_ = mount();
}

// Unmounts first, then detaches the loop device, each only if that step was reached.
LoopMount::~LoopMount() {
    unmount();
    if (!loop_device_.empty()) run("losetup -d " + shell_quoted(loop_device_));
}

// exFAT is mounted through FUSE, so it needs /dev/fuse and the kernel's fuseblk type rather than
// an exfat entry.
bool LoopMount::system_can_mount() const {
    if (::geteuid() != 0 || !std::filesystem::exists("/dev/loop-control")) return false;
    return kind_ == Kind::Xfs ? kernel_knows("xfs") : std::filesystem::exists("/dev/fuse") && kernel_knows("fuseblk");
}

// Shuts the XFS file system down with xfs_io, as a crash would, then mounts it again. Returns
// false when it was not mounted or the shutdown command failed, without trying to remount.
bool LoopMount::crash_and_remount() {
    if (!mounted_ || !run("xfs_io -x -c 'shutdown -f' " + shell_quoted(mount_point_.string()))) return false;
    unmount();
    mounted_ = mount();
    return mounted_;
}

// Runs command through the shell with the system tool folders added to PATH and stderr merged into
// stdout. On success, output receives everything the command said; on failure, failure_ holds the
// command and what it said. Any nonzero pclose status, from an exit code or a signal, counts as
// failure.
bool LoopMount::run(const std::string& command, std::string* output) {
    const std::string line = TOOL_PATH + command + " 2>&1";
    std::FILE* pipe = ::popen(line.c_str(), "r");
    if (pipe == nullptr) {
        failure_ = "cannot run: " + command;
        return false;
    }
    std::string said;
    std::array<char, 512> buffer{};
    while (std::fgets(buffer.data(), static_cast<int>(buffer.size()), pipe) != nullptr) said += buffer.data();
    const int status = ::pclose(pipe);
    if (status == 0) {
        if (output != nullptr) *output = said;
        return true;
    }
    failure_ = "'" + command + "' failed: " + said;
    return false;
}

// XFS goes through the plain mount command, exFAT through its FUSE helper.
bool LoopMount::mount() {
    const std::string helper = kind_ == Kind::Xfs ? "mount " : "mount.exfat-fuse ";
    return run(helper + shell_quoted(loop_device_) + " " + shell_quoted(mount_point_.string()) + " >/dev/null");
}

// mounted_ is cleared even when umount fails, so a later unmount or the destructor does not repeat
// it.
void LoopMount::unmount() {
    if (mounted_) run("umount " + shell_quoted(mount_point_.string()));
    mounted_ = false;
}

// Sets read, write and search for owner, group and others, so the ordinary user a child drops to
// can enter the folder and create files in it.
void open_to_everyone(const std::filesystem::path& folder) {
    std::filesystem::permissions(folder, std::filesystem::perms::all);
}

namespace {

// The folder of the copy, removed with everything in it at the end of the
// test process (forked children leave through _exit and keep it).
class SharedBinaryFolder {
public:
    // Makes a uniquely named folder under the temporary folder with mkdtemp, copies KOBALT_BINARY
    // into it, and lets everyone read and run both. Each failure stops with the reason in
    // binary.problem and binary.program left unset; the folder made so far is still removed by the
    // destructor.
    SharedBinaryFolder() {
        namespace fs = std::filesystem;
        constexpr fs::perms OPEN = fs::perms::owner_all | fs::perms::group_read | fs::perms::group_exec |
                                   fs::perms::others_read | fs::perms::others_exec;
        std::error_code error;
        const fs::path temporary = fs::temp_directory_path(error);
        if (error) {
            binary.problem = "no temporary folder: " + error.message();
            return;
        }
        std::string pattern = (temporary / "kobalt-binary-XXXXXX").string();
        if (::mkdtemp(pattern.data()) == nullptr) {
            binary.problem = "cannot make a folder in " + temporary.string();
            return;
        }
        folder_ = pattern;
        const fs::path program = folder_ / "kobalt";
        fs::permissions(folder_, OPEN, error);
        if (!error) fs::copy_file(KOBALT_BINARY, program, error);
        if (!error) fs::permissions(program, OPEN, error);
        if (error) {
            binary.problem = "cannot copy " + std::string(KOBALT_BINARY) + " to " + program.string() + ": " +
                             error.message();
            return;
        }
        // Only a run as root hands the child to another user, who must pass
        // every folder on the way.
        if (::geteuid() == 0) {
            // Walks every folder above the copy up to the root; each must let other users search
            // it (S_IXOTH), or the dropped user could not reach the program. For
            // /tmp/kobalt-binary-ab12cd that checks /tmp, then /.
            for (fs::path above = folder_.parent_path(); !above.empty(); above = above.parent_path()) {
                struct stat status {};
                if (::stat(above.c_str(), &status) != 0 || (status.st_mode & S_IXOTH) == 0) {
                    binary.problem = "user 65534 cannot reach " + program.string() + ": " + above.string() +
                                     " is closed to other users (set TMPDIR to a folder open to them)";
                    return;
                }
                // The parent of "/" is "/" itself, so the walk must stop here.
                if (above == above.root_path()) break;
            }
        }
        binary.program = program;
    }
    ~SharedBinaryFolder() {
        std::error_code ignored;
        if (!folder_.empty()) std::filesystem::remove_all(folder_, ignored);
    }
    SharedBinaryFolder(const SharedBinaryFolder&) = delete;
    SharedBinaryFolder& operator=(const SharedBinaryFolder&) = delete;

    SharedBinary binary;

private:
    std::filesystem::path folder_;
};

}  // namespace

// A function-local static: the folder is made on the first call only, and later calls, even after
// a failure, return that same result without trying again.
const SharedBinary& binary_for_every_user() {
    static const SharedBinaryFolder shared;
    return shared.binary;
}

}  // namespace kobalt::test
