// File processing: the per-file cipher loop and the secure erase of a source.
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
// Most bytes that cipher_file() reads, transforms and writes at a time (a
// multiple of 8); the break flag is checked after each such chunk.
inline constexpr std::size_t CHUNK_SIZE = 256 * 1024;

// A failure met while a file was worked on, not yet reported: a message of
// report/messages.h and the system's error number for its detail (0: the
// message stands alone). An empty message: the work stopped on a stop signal.
// Workers of a batch never print; the thread that owns the console reports.
struct FileFailure {
    std::string_view message;
    int error = 0;
};

// What the plan of a batch found under a destination's name before any file
// was touched. A name that was free then is never replaced: a file that has
// taken it since (another file of the run on a file system that ignores
// letter case, another program) fails the file with OUTTAKEN instead.
enum class DestinationName {
    Unplanned,  // no plan: the name as it is when the destination is opened
    Existing,   // something existed under the name: it may be replaced
    Free,       // nothing did
};

// Reports `failure` and ends the run (ProcessExit); a pending stop signal
// ends it as such instead.
[[noreturn]] void report_failure(const FileFailure& failure);

// What cipher_file() leaves for the erase of its source.
struct CipheredFile {
    FileDescriptor source;        // the file that was read, still open and locked
    struct stat source_status{};  // its status at the end of reading
    std::uint64_t bytes_read = 0;
    // A regular file renamed into place and forced to the device with its
    // folder (only with `to_device`).
    bool destination_on_device = false;
};

// Encrypts (direction EncryptFirst) or decrypts (DecryptFirst) one file into
// another. Returns when the destination is complete; every failure is
// reported and ends the run (ProcessExit), leaving an existing destination as
// it was (see DestinationFile). The source is locked against other runs while
// it is read (INUSE when another holds it) and must not change while it is
// read (CHANGED). An encrypted destination gets the source's permission bits
// plus owner write, a decrypted one owner read and write, both under the
// umask. With `to_device` the destination and its folder are forced to the
// device, as an erase of the source requires. A batch of one file (see
// CipherBatch).
CipheredFile cipher_file(const std::string& source, const std::string& destination, BlockPhase direction,
                         CipherMode mode, std::span<const std::uint8_t, 8> vector, bool brief,
                         bool to_device = false);

// Erases the source that `ciphered` was read from, and prints the result
// line: "secure erased", "unable to erase NAME (reason)", or, when the file
// was deleted but its overwrite failed, what was left undone. The erase
// happens only when the destination replaced its name and is on the device,
// and `path` still names that very file, unchanged, a regular file with no
// other name. Returns true when the source was erased.
bool erase_source(const std::string& path, const CipheredFile& ciphered);

}  // namespace kobalt
