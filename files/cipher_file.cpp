// The file cipher loop: reads the source in chunks of whole blocks, passes
// them through the chaining mode, shows the block count and writes the result.

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <fcntl.h>
#include <new>
#include <string_view>
#include <sys/stat.h>
#include <vector>

#include "files/block_counter.h"
#include "files/file_descriptor.h"
#include "files/files.h"
#include "platform/console.h"
#include "platform/secret.h"
#include "platform/signals.h"
#include "report/messages.h"
#include "report/report.h"

namespace kobalt {
namespace {

// File data passes through this buffer; it is wiped when released.
using ChunkBuffer = std::vector<std::uint8_t, WipingAllocator<std::uint8_t>>;

[[noreturn]] void end_with_error(std::string_view message, int error) {
    report_error(message, std::strerror(error));
    throw ProcessExit{STATUS_ERROR};
}

BlockPhase next_phase(BlockPhase phase) { return is_encryption(phase) ? EncryptNext : DecryptNext; }

bool same_file(const struct stat& a, const struct stat& b) { return a.st_dev == b.st_dev && a.st_ino == b.st_ino; }

// A regular file fits in one buffer up to CHUNK_SIZE, with room to meet its
// end in the first read; anything else gets a whole chunk.
std::size_t buffer_size_for(const struct stat& source) {
    if (!S_ISREG(source.st_mode) || source.st_size < 0) return CHUNK_SIZE;
    const auto size = static_cast<std::uint64_t>(source.st_size);
    return static_cast<std::size_t>(std::min<std::uint64_t>(size / 8 * 8 + 8, CHUNK_SIZE));
}

// Opens the destination for writing and empties it, once it is known not to
// be the source under another name: checked before opening, so that a
// read-only source is refused as such, and again on the open file.
FileDescriptor open_destination(const std::string& destination, const struct stat& source) {
    struct stat existing {};
    if (::stat(destination.c_str(), &existing) == 0 && same_file(existing, source)) report_message(MSG_CIPIT);

    // A new file is no more readable than its source, and writable by its owner.
    const mode_t permissions = (source.st_mode & 0777) | S_IWUSR;
    FileDescriptor out = FileDescriptor::open(destination, O_WRONLY | O_CREAT | O_NOCTTY, permissions);
    if (!out.valid()) end_with_error(MSG_OUTOP, errno);
    struct stat opened {};
    if (::fstat(out.get(), &opened) != 0) end_with_error(MSG_OUTOP, errno);
    if (same_file(opened, source)) report_message(MSG_CIPIT);
    // The old contents must not survive behind a shorter new output.
    if (S_ISREG(opened.st_mode) && opened.st_size != 0 && ::ftruncate(out.get(), 0) != 0) {
        end_with_error(MSG_OUTOP, errno);
    }
    return out;
}

// Transforms the short last block of a file, `count` bytes at the start of
// `place` (which has room for 8), and returns the number of bytes to write.
// Encryption completes the block with PAD_BYTE; decryption leaves zero bytes
// behind the data read, so that the result depends on the file alone.
std::size_t cipher_short_block(std::span<std::uint8_t> place, std::size_t count, BlockPhase phase, CipherMode mode,
                               std::span<const std::uint8_t, 8> vector) {
    CountedBlock input;
    CountedBlock output;
    std::copy_n(place.begin(), count, input.data.begin());
    if (is_encryption(phase)) {
        std::fill(input.data.begin() + static_cast<std::ptrdiff_t>(count), input.data.end(), PAD_BYTE);
        count = input.data.size();
    }
    input.count = static_cast<std::uint8_t>(count);
    cipher_block(input, output, phase, mode, vector);
    const std::size_t produced = output.count;
    std::copy_n(output.data.begin(), produced, place.begin());
    wipe_memory(&input, sizeof input);
    wipe_memory(&output, sizeof output);
    return produced;
}

void cipher_loop(int in, int out, ChunkBuffer& buffer, BlockPhase direction, CipherMode mode,
                 std::span<const std::uint8_t, 8> vector, BlockCounter& counter) {
    const std::size_t block_size = block_size_of(mode);
    BlockPhase phase = direction;
    for (;;) {
        const Transfer read = read_full(in, buffer);
        const bool last = read.error != 0 || read.bytes < buffer.size();
        // After a failed read only the whole blocks read before it are processed.
        const std::size_t length = read.error != 0 ? read.bytes - read.bytes % block_size : read.bytes;
        if (length != 0) {
            const std::size_t whole = length - length % block_size;
            std::size_t produced = whole;
            if (whole != 0) {
                cipher_blocks(std::span(buffer.data(), whole), phase, mode, vector);
                phase = next_phase(phase);
            }
            if (whole != length) {
                produced += cipher_short_block(std::span(buffer).subspan(whole), length - whole, phase, mode, vector);
                phase = next_phase(phase);
            }
            counter.advance(whole / block_size + (whole != length ? 1 : 0));
            if (last) counter.finish();
            const Transfer written = write_all(out, std::span(buffer.data(), produced));
            if (written.error != 0) {
                counter.finish();
                report_error(MSG_WRIO, std::strerror(written.error));
            }
        }
        if (read.error != 0) {
            counter.finish();
            report_error(MSG_RDIO, std::strerror(read.error));
        }
        if (last) break;
        // What was transformed is written; only now may a break end the run.
        if (break_pending()) counter.finish();
        stop_on_break();
    }
    counter.finish();
}

void cipher_open_files(const std::string& source, const std::string& destination, BlockPhase direction,
                       CipherMode mode, std::span<const std::uint8_t, 8> vector, bool brief) {
    FileDescriptor in = FileDescriptor::open(source, O_RDONLY | O_NOCTTY);
    if (!in.valid()) end_with_error(MSG_INPOP, errno);
    struct stat source_status {};
    if (::fstat(in.get(), &source_status) != 0) end_with_error(MSG_INPOP, errno);

    // Obtained before the destination is opened, so that a lack of memory
    // leaves the destination as it was.
    ChunkBuffer buffer(buffer_size_for(source_status));
    BlockCounter counter(console(), brief, block_size_of(mode),
                         S_ISREG(source_status.st_mode) ? static_cast<std::uint64_t>(source_status.st_size) : 0);

    FileDescriptor out = open_destination(destination, source_status);
    cipher_loop(in.get(), out.get(), buffer, direction, mode, vector, counter);
    in.close();
    // Some file systems report a failed write only when the file is closed.
    if (!out.close()) report_error(MSG_WRIO, std::strerror(errno));
}

}  // namespace

void cipher_file(const std::string& source, const std::string& destination, BlockPhase direction,
                 CipherMode mode, std::span<const std::uint8_t, 8> vector, bool brief) {
    try {
        cipher_open_files(source, destination, direction, mode, vector, brief);
    } catch (const std::bad_alloc&) {
        // The files are closed by now; end the run in order.
        report_message(MSG_NOMEM);
    }
}

}  // namespace kobalt
