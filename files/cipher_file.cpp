// The file cipher loop: reads the source in chunks of whole blocks, passes
// them through the chaining mode, shows the block count and writes the result.

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <fcntl.h>
#include <new>
#include <string_view>
#include <utility>
#include <sys/stat.h>
#include <vector>

#include "files/block_counter.h"
#include "files/destination_file.h"
#include "files/file_descriptor.h"
#include "files/files.h"
#include "platform/console.h"
#include "platform/file_system.h"
#include "platform/secret.h"
#include "platform/signals.h"
#include "report/messages.h"
#include "report/report.h"

namespace kobalt {
namespace {

// File data passes through this buffer; it is wiped when released.
using ChunkBuffer = std::vector<std::uint8_t, WipingAllocator<std::uint8_t>>;

[[noreturn]] void end_with_error(std::string_view message, int error) {
    stop_on_break();  // a read cut short by a stop signal is that signal's matter
    report_error(message, std::strerror(error));
    throw ProcessExit{STATUS_ERROR};
}

[[noreturn]] void end_with_message(std::string_view message) {
    report_message(message);
    throw ProcessExit{STATUS_ERROR};
}

BlockPhase next_phase(BlockPhase phase) { return is_encryption(phase) ? EncryptNext : DecryptNext; }

// A regular file fits in one buffer up to CHUNK_SIZE, with room to meet its
// end in the first read; anything else gets a whole chunk.
std::size_t buffer_size_for(const struct stat& source) {
    if (!S_ISREG(source.st_mode) || source.st_size < 0) return CHUNK_SIZE;
    const auto size = static_cast<std::uint64_t>(source.st_size);
    return static_cast<std::size_t>(std::min<std::uint64_t>(size / 8 * 8 + 8, CHUNK_SIZE));
}

// A regular source whose size or modification time moved while it was read,
// or that gave other than its size, was not read as one file.
bool changed_while_read(const struct stat& before, const struct stat& after, std::uint64_t bytes_read) {
    if (!S_ISREG(before.st_mode)) return false;
    return after.st_size != before.st_size || after.st_mtim.tv_sec != before.st_mtim.tv_sec ||
           after.st_mtim.tv_nsec != before.st_mtim.tv_nsec || std::cmp_not_equal(bytes_read, after.st_size);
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

// Returns the number of bytes read.
std::uint64_t cipher_loop(int in, int out, ChunkBuffer& buffer, BlockPhase direction, CipherMode mode,
                          std::span<const std::uint8_t, 8> vector, BlockCounter& counter) {
    const std::size_t block_size = block_size_of(mode);
    BlockPhase phase = direction;
    std::uint64_t bytes_read = 0;
    for (;;) {
        const Transfer read = read_full(in, buffer);
        bytes_read += read.bytes;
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
                end_with_error(MSG_WRIO, written.error);
            }
        }
        if (read.error != 0) {
            counter.finish();
            end_with_error(MSG_RDIO, read.error);
        }
        if (last) break;
        // What was transformed is written; only now may a break end the run.
        if (break_pending()) counter.finish();
        stop_on_break();
    }
    counter.finish();
    return bytes_read;
}

CipheredFile cipher_open_files(const std::string& source, const std::string& destination, BlockPhase direction,
                               CipherMode mode, std::span<const std::uint8_t, 8> vector, bool brief,
                               bool to_device) {
    FileSystem& files = file_system();
    CipheredFile ciphered;
    ciphered.source = FileDescriptor::open(source, O_RDONLY | O_NOCTTY);
    const int in = ciphered.source.get();
    if (in < 0) end_with_error(MSG_INPOP, errno);
    struct stat before {};
    if (files.fstat(in, before) != 0) end_with_error(MSG_INPOP, errno);
    // Another run reading the same file would race this one to its erase.
    if (files.lock(in) != 0 && (errno == EWOULDBLOCK || errno == EAGAIN)) end_with_message(MSG_INUSE);

    // Obtained before the destination is opened, so that a lack of memory
    // leaves the destination as it was.
    ChunkBuffer buffer(buffer_size_for(before));
    BlockCounter counter(console(), brief, block_size_of(mode),
                         S_ISREG(before.st_mode) ? static_cast<std::uint64_t>(before.st_size) : 0);

    // Plaintext stays private whatever the ciphertext's permissions were.
    const mode_t permissions = is_encryption(direction) ? (before.st_mode & 0777) | S_IWUSR : S_IRUSR | S_IWUSR;
    DestinationFile out(destination, before, permissions);
    ciphered.bytes_read = cipher_loop(in, out.get(), buffer, direction, mode, vector, counter);
    if (files.fstat(in, ciphered.source_status) != 0) end_with_error(MSG_RDIO, errno);
    if (changed_while_read(before, ciphered.source_status, ciphered.bytes_read)) end_with_message(MSG_CHANGED);
    out.commit(to_device);
    ciphered.destination_on_device = to_device && out.replaced();
    return ciphered;
}

}  // namespace

CipheredFile cipher_file(const std::string& source, const std::string& destination, BlockPhase direction,
                         CipherMode mode, std::span<const std::uint8_t, 8> vector, bool brief, bool to_device) {
    try {
        return cipher_open_files(source, destination, direction, mode, vector, brief, to_device);
    } catch (const std::bad_alloc&) {
        // The files are closed by now; end the run in order.
        report_message(MSG_NOMEM);
        throw ProcessExit{STATUS_ERROR};
    }
}

}  // namespace kobalt
