#include "files/destination_file.h"

#include <array>
#include <cerrno>
#include <cstdio>
#include <fcntl.h>
#include <filesystem>
#include <random>
#include <unistd.h>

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
void check_writable(int folder, const std::string& destination) {
    FileDescriptor probe =
        FileDescriptor::open_at(folder, destination, O_WRONLY | O_NOFOLLOW | O_NOCTTY | O_NONBLOCK);
    if (!probe.valid()) end_with_error(MSG_OUTOP, errno);
}

std::string folder_of(const std::string& path) {
    const std::filesystem::path folder = std::filesystem::path(path).parent_path();
    return folder.empty() ? std::string(".") : folder.string();
}

// The system, the file system or the process cannot do what was asked, as
// opposed to failing at it.
bool not_offered(int error) {
    return error == EOPNOTSUPP || error == ENOTSUP || error == EINVAL || error == ENOSYS || error == EISDIR;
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

DestinationFile::DestinationFile(int folder, std::string name, const struct stat& source, mode_t permissions,
                                 DestinationName planned)
    : folder_(folder), destination_(std::move(name)), permissions_(permissions) {
    FileSystem& files = file_system();
    if (planned != DestinationName::Free) {
        struct stat existing {};
        const bool exists = files.stat_at(folder_, destination_, existing, AT_SYMLINK_NOFOLLOW) == 0;
        if (exists) {
            // A link is looked through for what it leads to.
            struct stat target = existing;
            const bool leads = !S_ISLNK(existing.st_mode) || files.stat_at(folder_, destination_, target, 0) == 0;
            if (leads && same_file(target, source)) throw FileFailure{MSG_CIPIT, 0};
        }
        if (exists && !S_ISREG(existing.st_mode) && !S_ISLNK(existing.st_mode)) {
            file_ = FileDescriptor::open_at(folder_, destination_, O_WRONLY | O_NOCTTY);
            if (!file_.valid()) end_with_error(MSG_OUTOP, errno);
            direct_ = true;
            return;
        }
        may_replace_ = planned == DestinationName::Existing || exists;
        // A file that took a free name since the plan is left to commit(),
        // so that the file fails the same way whenever its turn comes.
        if (may_replace_ && exists && S_ISREG(existing.st_mode)) check_writable(folder_, destination_);
    }

    file_ = FileDescriptor(files.open_anonymous(folder_, folder_of(destination_), O_WRONLY | O_CLOEXEC, 0600));
    if (file_.valid()) {
        // No other run can meet a file without a name: no lock is needed.
        anonymous_ = true;
        return;
    }
    if (!not_offered(errno)) end_with_error(MSG_OUTOP, errno);
    open_temporary();
    // Another run that meets this file leaves it alone; a file system
    // without locks does not stop the run.
    files.lock(file_.get());
}

DestinationFile::DestinationFile(StandardOutput, const struct stat& source)
    : destination_("-"), permissions_(0), direct_(true) {
    FileSystem& files = file_system();
    file_ = FileDescriptor(files.duplicate(STDOUT_FILENO));
    if (!file_.valid()) end_with_error(MSG_OUTOP, errno);
    // `kobalt a.txt - >>a.txt` would read what it appends.
    struct stat target {};
    if (files.fstat(file_.get(), target) != 0) end_with_error(MSG_OUTOP, errno);
    if (S_ISREG(target.st_mode) && S_ISREG(source.st_mode) && same_file(target, source)) {
        throw FileFailure{MSG_CIPIT, 0};
    }
}

void DestinationFile::open_temporary() {
    // Owner-only while written; a few tries in case a name is taken.
    for (int attempt = 0; attempt < 16 && !file_.valid(); ++attempt) {
        temporary_ = hidden_name_beside(destination_);
        file_ = FileDescriptor::open_at(folder_, temporary_, O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_NOCTTY,
                                        0600);
        if (!file_.valid() && errno != EEXIST) break;
    }
    if (!file_.valid()) {
        temporary_.clear();
        end_with_error(MSG_OUTOP, errno);
    }
}

DestinationFile::~DestinationFile() {
    file_.close();
    if (!temporary_.empty() && !replaced_) file_system().unlink_at(folder_, temporary_);
}

void DestinationFile::complete(bool to_device) {
    if (completed_) return;
    completed_ = true;
    if (direct_) {
        if (!file_.close()) end_with_error(MSG_WRIO, errno);
        return;
    }
    FileSystem& files = file_system();
    if (files.fchmod(file_.get(), permissions_) != 0) end_with_error(MSG_WRIO, errno);
    // A file that replaces another is on the device before it takes the
    // name: after a crash the name holds the old file or the new one.
    if ((to_device || may_replace_) && !force_to_device(file_.get())) end_with_error(MSG_WRIO, errno);
    // A file without a name must stay open until it has one. Some file
    // systems report a failed write only when the file is closed.
    if (!anonymous_ && !file_.close()) end_with_error(MSG_WRIO, errno);
}

void DestinationFile::commit(bool to_device) {
    complete(to_device);
    if (direct_) return;
    FileSystem& files = file_system();
    if (anonymous_) {
        name_anonymous_file();
    } else if (may_replace_) {
        if (files.rename_at(folder_, temporary_, folder_, destination_, 0) != 0) end_with_error(MSG_WRIO, errno);
    } else {
        rename_without_replacing();
    }
    replaced_ = true;
    if (anonymous_ && !file_.close()) end_with_error(MSG_WRIO, errno);
    if (to_device && !force_folder_to_device(folder_, destination_)) end_with_error(MSG_WRIO, errno);
}

void DestinationFile::name_anonymous_file() {
    FileSystem& files = file_system();
    if (!may_replace_) {
        if (files.link_open_file(file_.get(), folder_, destination_) == 0) return;
        end_with_error(errno == EEXIST ? MSG_OUTTAKEN : MSG_WRIO, errno == EEXIST ? 0 : errno);
    }
    // No call names a file over another: a hidden name first, for the
    // moment of one rename.
    for (int attempt = 0; attempt < 16 && temporary_.empty(); ++attempt) {
        const std::string hidden = hidden_name_beside(destination_);
        if (files.link_open_file(file_.get(), folder_, hidden) == 0) {
            temporary_ = hidden;
        } else if (errno != EEXIST) {
            break;
        }
    }
    if (temporary_.empty()) end_with_error(MSG_WRIO, errno);
    if (files.rename_at(folder_, temporary_, folder_, destination_, 0) != 0) end_with_error(MSG_WRIO, errno);
}

void DestinationFile::rename_without_replacing() {
    FileSystem& files = file_system();
    if (files.rename_at(folder_, temporary_, folder_, destination_, RENAME_NOREPLACE) == 0) return;
    if (errno == EEXIST) end_with_error(MSG_OUTTAKEN, 0);
    if (!not_offered(errno)) end_with_error(MSG_WRIO, errno);

    // The file system refuses the flag: a second name cannot replace either.
    if (files.link_at(folder_, temporary_, folder_, destination_) == 0) {
        if (files.unlink_at(folder_, temporary_) != 0) end_with_error(MSG_WRIO, errno);
        return;
    }
    if (errno == EEXIST) end_with_error(MSG_OUTTAKEN, 0);
    if (!not_offered(errno) && errno != EPERM) end_with_error(MSG_WRIO, errno);

    // Nor hard links (FAT, exFAT): the name is claimed with an empty file
    // created exclusively, which the rename then replaces.
    FileDescriptor claim =
        FileDescriptor::open_at(folder_, destination_, O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_NOCTTY, 0600);
    if (!claim.valid()) end_with_error(errno == EEXIST ? MSG_OUTTAKEN : MSG_WRIO, errno == EEXIST ? 0 : errno);
    claim.close();
    if (files.rename_at(folder_, temporary_, folder_, destination_, 0) != 0) {
        const int error = errno;
        files.unlink_at(folder_, destination_);
        end_with_error(MSG_WRIO, error);
    }
}

}  // namespace kobalt
