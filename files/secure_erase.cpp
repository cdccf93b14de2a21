/*
 * Decides whether a ciphered file's source may be erased, erases it, and prints one line on the
 * result. erase_file() asks erase_refusal() first, and an empty reason lets secure_erase() run.
 * secure_erase() opens the file and checks again that it is the file that was read. It then moves
 * the file to a hidden name beside it, unlinks it, and only then overwrites the still open
 * descriptor with zeros. A failure after the move puts the name back and keeps the file.
 */
#include "files/secure_erase.h"

#include <algorithm>
#include <array>
#include <cerrno>
#include <cstdint>
#include <cstring>
#include <fcntl.h>
#include <span>
#include <sys/stat.h>
#include <utility>

#include "files/destination_file.h"
#include "files/file_descriptor.h"
#include "platform/file_system.h"
#include "report/report.h"
#include "report/texts.h"

namespace kobalt {
namespace {

// Zero bytes written by the overwrite: 128 sectors per system call.
constexpr std::array<std::uint8_t, 128 * SECTOR_SIZE> ZERO_SECTORS{};

// The device and inode identify the file itself, whatever path leads to it.
bool same_file(const struct stat& a, const struct stat& b) { return a.st_dev == b.st_dev && a.st_ino == b.st_ino; }

bool same_content(const struct stat& a, const struct stat& b) {
    // A file whose size or modification time, to the nanosecond, moved since it was read fails
    // this check.
    return a.st_size == b.st_size && a.st_mtim.tv_sec == b.st_mtim.tv_sec && a.st_mtim.tv_nsec == b.st_mtim.tv_nsec;
}

std::string system_reason(int error) { return std::strerror(error); }

// Zeros over the whole file in whole sectors, then forced to the device
// (also after a failed write, for what was written).
EraseOutcome overwrite_with_zeros(int fd, const struct stat& status) {
    // A negative size counts as empty.
    const auto size = static_cast<std::uint64_t>(std::max<off_t>(status.st_size, 0));
    // Rounded up to whole sectors: a 1000-byte file gets two sectors, 1024 zero bytes, in one
    // write from the 65536-byte array.
    const std::uint64_t sectors = size / SECTOR_SIZE + (size % SECTOR_SIZE != 0 ? 1 : 0);
    int write_error = 0;
    for (std::uint64_t left = sectors * SECTOR_SIZE; left != 0 && write_error == 0;) {
        const auto piece = static_cast<std::size_t>(std::min<std::uint64_t>(left, ZERO_SECTORS.size()));
        write_error = write_all(fd, std::span(ZERO_SECTORS.data(), piece)).error;
        left -= piece;
    }
    // The sync runs even after a failed write, and when both fail the write error is the one
    // reported.
    const int sync_error = file_system().fsync(fd) == 0 ? 0 : errno;
    if (write_error != 0) return {EraseResult::NotOverwritten, system_reason(write_error)};
    if (sync_error != 0) return {EraseResult::NotForced, system_reason(sync_error)};
    return {EraseResult::Erased, {}};
}

}  // namespace

std::string erase_refusal(int folder, const std::string& name, const CipheredFile& ciphered) {
    // Without the destination forced to the device, the source is never touched.
    if (!ciphered.destination_on_device) return std::string(ERASE_NO_DESTINATION_ON_DEVICE);
    struct stat named {};
    // With AT_SYMLINK_NOFOLLOW, a symbolic link now at the name is seen as itself and refused, not
    // followed.
    if (file_system().stat_at(folder, name, named, AT_SYMLINK_NOFOLLOW) != 0) return system_reason(errno);
    if (S_ISLNK(named.st_mode)) return std::string(ERASE_SYMBOLIC_LINK);
    if (!S_ISREG(named.st_mode)) return std::string(ERASE_NOT_REGULAR);
    if (!same_file(named, ciphered.source_status) || !same_content(named, ciphered.source_status))
        return std::string(ERASE_CHANGED);
    // Another hard link would keep the data reachable after this name is removed.
    if (named.st_nlink != 1) return std::string(ERASE_OTHER_LINKS);
    return {};
}

EraseOutcome secure_erase(int folder, const std::string& name, const CipheredFile& ciphered) {
    FileSystem& files = file_system();
    const auto kept = [](std::string reason) { return EraseOutcome{EraseResult::Kept, std::move(reason)}; };
    // Opened for writing before anything moves: a file the user may not
    // write stays where it is.
    FileDescriptor file = FileDescriptor::open_at(folder, name, O_WRONLY | O_NOFOLLOW | O_NOCTTY | O_NONBLOCK);
    // O_NOFOLLOW refuses a link at the name, and O_NONBLOCK keeps the open of a FIFO from waiting
    // for a reader.
    if (!file.valid()) return kept(system_reason(errno));
    struct stat status {};
    if (files.fstat(file.get(), status) != 0) return kept(system_reason(errno));
    // Checked again on the opened descriptor, since the name may have been replaced after
    // erase_refusal() looked.
    if (!same_file(status, ciphered.source_status) || !same_content(status, ciphered.source_status))
        return kept(std::string(ERASE_CHANGED));

    std::string hidden = hidden_name_beside(name);
    struct stat taken {};
    while (files.stat_at(folder, hidden, taken, AT_SYMLINK_NOFOLLOW) == 0) hidden = hidden_name_beside(name);
    if (files.rename_at(folder, name, folder, hidden, 0) != 0) return kept(system_reason(errno));
    struct stat moved {};
    // The moved name must lead to the opened file's device and inode.
    if (files.stat_at(folder, hidden, moved, AT_SYMLINK_NOFOLLOW) != 0 || !same_file(moved, status)) {
        // Another file took the name between the checks and the move.
        files.rename_at(folder, hidden, folder, name, 0);
        return kept(std::string(ERASE_CHANGED));
    }
    // A failed unlink puts the file back under its name and keeps it.
    if (files.unlink_at(folder, hidden) != 0) {
        const int error = errno;
        files.rename_at(folder, hidden, folder, name, 0);
        return kept(system_reason(error));
    }
    // From here on no name holds the file: a kill leaves nothing to find.
    return overwrite_with_zeros(file.get(), status);
}

EraseOutcome erase_file(int folder, const std::string& name, const CipheredFile& ciphered) {
    // An empty refusal means every check passed; any other text is the reason the file is kept.
    EraseOutcome outcome{EraseResult::Kept, erase_refusal(folder, name, ciphered)};
    if (outcome.reason.empty()) outcome = secure_erase(folder, name, ciphered);
    return outcome;
}

void print_erase_line(const std::string& path, const EraseOutcome& outcome) {
    const std::string shown = printable_name(path);
    std::string line(ERASE_INDENT);
    switch (outcome.result) {
    case EraseResult::Erased:
        line.append(shown).append(ERASED_TAIL);
        break;
    case EraseResult::Kept:
        line.append(NOT_ERASED_LEAD).append(shown);
        break;
    case EraseResult::NotOverwritten:
        line.append(shown).append(ERASE_NOT_OVERWRITTEN_TAIL);
        break;
    case EraseResult::NotForced:
        line.append(shown).append(ERASE_NOT_FORCED_TAIL);
        break;
    }
    // Every result but Erased ends with its reason in parentheses.
    if (outcome.result != EraseResult::Erased) line.append(" (").append(outcome.reason).append(")");
    print_text(line);
}

bool erase_source(const std::string& path, const CipheredFile& ciphered) {
    // The path is resolved from the working folder.
    const EraseOutcome outcome = erase_file(AT_FDCWD, path, ciphered);
    print_erase_line(path, outcome);
    return outcome.result == EraseResult::Erased;
}

}  // namespace kobalt
