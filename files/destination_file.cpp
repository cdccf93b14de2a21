#include "files/destination_file.h"

#include <array>
#include <cerrno>
#include <fcntl.h>
#include <filesystem>
#include <random>

#include "files/files.h"
#include "platform/file_system.h"
#include "report/messages.h"
#include "report/report.h"

namespace kobalt {
namespace {

// Reported by whoever owns the console (see FileFailure).
[[noreturn]] void end_with_error(std::string_view message, int error) { throw FileFailure{message, error}; }

bool same_file(const struct stat& a, const struct stat& b) { return a.st_dev == b.st_dev && a.st_ino == b.st_ino; }

// A name that exists and may not be written is refused, as it would be if
// it were opened for writing (the folder might still allow a rename).
void check_writable(const std::string& destination) {
    FileDescriptor probe = FileDescriptor::open(destination, O_WRONLY | O_NOFOLLOW | O_NOCTTY | O_NONBLOCK);
    if (!probe.valid()) end_with_error(MSG_OUTOP, errno);
}

}  // namespace

std::string hidden_name_beside(const std::string& path) {
    // One generator per thread: the workers of a batch create temporaries at once.
    thread_local std::mt19937_64 generator{std::random_device{}()};
    static constexpr std::array<char, 16> DIGITS = {'0', '1', '2', '3', '4', '5', '6', '7',
                                                    '8', '9', 'a', 'b', 'c', 'd', 'e', 'f'};
    std::string name = ".kobalt-";
    for (std::uint64_t value = generator(), i = 0; i < 16; ++i, value >>= 4) name.push_back(DIGITS[value & 15]);
    name += ".tmp";
    const std::filesystem::path folder = std::filesystem::path(path).parent_path();
    return folder.empty() ? name : (folder / name).string();
}

DestinationFile::DestinationFile(const std::string& destination, const struct stat& source, mode_t permissions)
    : destination_(destination), permissions_(permissions) {
    FileSystem& files = file_system();
    struct stat target {};
    if (files.stat(destination, target) == 0 && same_file(target, source)) throw FileFailure{MSG_CIPIT, 0};

    struct stat existing {};
    const bool exists = files.lstat(destination, existing) == 0;
    if (exists && !S_ISREG(existing.st_mode) && !S_ISLNK(existing.st_mode)) {
        file_ = FileDescriptor::open(destination, O_WRONLY | O_NOCTTY);
        if (!file_.valid()) end_with_error(MSG_OUTOP, errno);
        return;
    }
    if (exists && S_ISREG(existing.st_mode)) check_writable(destination);

    // Owner-only while written; a few tries in case a name is taken.
    for (int attempt = 0; attempt < 16 && !file_.valid(); ++attempt) {
        temporary_ = hidden_name_beside(destination);
        file_ = FileDescriptor::open(temporary_, O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_NOCTTY, 0600);
        if (!file_.valid() && errno != EEXIST) break;
    }
    if (!file_.valid()) {
        temporary_.clear();
        end_with_error(MSG_OUTOP, errno);
    }
    // Another run that meets this file leaves it alone; a file system
    // without locks does not stop the run.
    files.lock(file_.get());
}

DestinationFile::~DestinationFile() {
    file_.close();
    if (!temporary_.empty() && !replaced_) file_system().unlink(temporary_);
}

void DestinationFile::complete(bool to_device) {
    if (completed_) return;
    completed_ = true;
    if (temporary_.empty()) {
        if (!file_.close()) end_with_error(MSG_WRIO, errno);
        return;
    }
    FileSystem& files = file_system();
    if (files.fchmod(file_.get(), permissions_ & ~current_umask()) != 0) end_with_error(MSG_WRIO, errno);
    if (to_device && !force_to_device(file_.get())) end_with_error(MSG_WRIO, errno);
    // Some file systems report a failed write only when the file is closed.
    if (!file_.close()) end_with_error(MSG_WRIO, errno);
}

void DestinationFile::commit(bool to_device) {
    complete(to_device);
    if (temporary_.empty()) return;
    FileSystem& files = file_system();
    if (files.rename(temporary_, destination_) != 0) end_with_error(MSG_WRIO, errno);
    replaced_ = true;
    if (to_device && !force_folder_to_device(destination_)) end_with_error(MSG_WRIO, errno);
}

}  // namespace kobalt
