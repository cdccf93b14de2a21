// File processing: the jobs that cipher files, their scheduling on workers
// (files/batch_scheduler.h), and the secure erase of a source.
#pragma once

#include <cstdint>
#include <span>
#include <string>
#include <string_view>
#include <sys/stat.h>

#include "des/des.h"
#include "files/file_descriptor.h"

namespace kobalt {

// Fill byte of a short last block on encryption (ASCII SUB, Ctrl-Z).
inline constexpr std::uint8_t PAD_BYTE = 0x1A;
// Unit of overwriting in secure_erase().
inline constexpr std::size_t SECTOR_SIZE = 512;
// Most bytes that a file job reads, transforms and writes at a time (a
// multiple of 8); a stop is looked for after each such chunk.
inline constexpr std::size_t CHUNK_SIZE = 256 * 1024;

// A failure met while a file was worked on, not yet reported: a message of
// report/messages.h and the system's error number for its detail (0: the
// message stands alone), or a detail of its own. Jobs never print; the
// presenter reports.
struct FileFailure {
    std::string_view message;
    int error = 0;
    std::string detail{};  // when not empty, the detail instead of the system's text
};

// ECB and CBC decrypt whole blocks only: this program never writes another
// length in these modes, so one is a wrong mode or a cut-off file.
constexpr bool decrypts_whole_blocks_only(BlockPhase direction, CipherMode mode) {
    return !is_encryption(direction) && (mode == CipherMode::Ecb || mode == CipherMode::Cbc);
}
// The INLEN failure of the source `name`, `size` bytes long.
FileFailure cut_length_failure(std::string_view name, std::uint64_t size);

// What the plan of a batch found under a destination's name before any file
// was touched. A name that was free then is never replaced: a file that has
// taken it since (another file of the run on a file system that ignores
// letter case, another program) fails the file with OUTTAKEN instead.
enum class DestinationName {
    Unplanned,  // no plan: the name as it is when the destination is opened
    Existing,   // something existed under the name: it may be replaced
    Free,       // nothing did
};

// What a finished file leaves for the erase of its source.
struct CipheredFile {
    FileDescriptor source;        // the file that was read, still open and locked
    struct stat source_status{};  // its status at the end of reading
    std::uint64_t bytes_read = 0;
    // A regular file renamed into place and forced to the device with its
    // folder (only with `to_device`).
    bool destination_on_device = false;
};

// Erases the source that `ciphered` was read from, and prints the result
// line: "secure erased", "unable to erase NAME (reason)", or, when the file
// was deleted but its overwrite failed, what was left undone. The erase
// happens only when the destination replaced its name and is on the device,
// and `path` still names that very file, unchanged, a regular file with no
// other name. Returns true when the source was erased.
bool erase_source(const std::string& path, const CipheredFile& ciphered);

}  // namespace kobalt
