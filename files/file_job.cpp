#include "files/file_job.h"

#include <algorithm>
#include <array>
#include <cerrno>
#include <fcntl.h>
#include <new>
#include <string>
#include <unistd.h>
#include <utility>

#include "platform/clock.h"
#include "platform/file_system.h"
#include "report/messages.h"
#include "report/report.h"
#include "report/texts.h"

namespace kobalt {
namespace {

// A regular file fits in one buffer up to `chunk`, with room to meet its end
// in the first read (`expected`: the bytes it is to give); anything else gets
// a whole chunk.
std::size_t read_size_for(std::optional<std::uint64_t> expected, std::size_t chunk) {
    if (!expected) return chunk;
    return static_cast<std::size_t>(std::min<std::uint64_t>(*expected / 8 * 8 + 8, chunk));
}

// The bytes a regular file of `size` gives when read from `start` on.
std::uint64_t bytes_from(off_t size, std::uint64_t start) {
    const auto whole = static_cast<std::uint64_t>(std::max<off_t>(size, 0));
    return whole > start ? whole - start : 0;
}

// A regular source whose size or modification time moved while it was read,
// or that gave other than its size from `start`, was not read as one file.
bool changed_while_read(const struct stat& before, const struct stat& after, std::uint64_t start,
                        std::uint64_t bytes_read) {
    if (!S_ISREG(before.st_mode)) return false;
    return after.st_size != before.st_size || after.st_mtim.tv_sec != before.st_mtim.tv_sec ||
           after.st_mtim.tv_nsec != before.st_mtim.tv_nsec || bytes_read != bytes_from(after.st_size, start);
}

// Transforms the short last block of a file, `count` bytes at the start of
// `place` (which has room for 8), and returns the number of bytes to write.
// Encryption completes the block with PAD_BYTE; decryption leaves zero bytes
// behind the data read, so that the result depends on the file alone.
std::size_t cipher_short_block(std::span<std::uint8_t> place, std::size_t count, DesChain& chain) {
    CountedBlock input;
    CountedBlock output;
    std::copy_n(place.begin(), count, input.data.begin());
    if (chain.encrypt) {
        std::fill(input.data.begin() + static_cast<std::ptrdiff_t>(count), input.data.end(), PAD_BYTE);
        count = input.data.size();
    }
    input.count = static_cast<std::uint8_t>(count);
    cipher_block(chain, input, output);
    const std::size_t produced = output.count;
    std::copy_n(output.data.begin(), produced, place.begin());
    wipe_memory(&input, sizeof input);
    wipe_memory(&output, sizeof output);
    return produced;
}

std::int64_t clock_now() { return monotonic_clock().now().count(); }

}  // namespace

std::chrono::nanoseconds JobProgress::ciphering_time(std::chrono::nanoseconds now) const {
    const std::int64_t start = started.load();
    if (start < 0) return std::chrono::nanoseconds{0};
    const std::int64_t end = ended.load();
    return std::chrono::nanoseconds{std::max<std::int64_t>(0, (end >= 0 ? end : now.count()) - start)};
}

void JobProgress::reset() {
    blocks = 0;
    source_bytes = 0;
    started = -1;
    ended = -1;
}

FileFailure cut_length_failure(std::string_view name, std::uint64_t size) {
    std::string detail = printable_name(name);
    detail.append(": ").append(std::to_string(size)).append(LENGTH_DETAIL_TAIL);
    return {MSG_INLEN, 0, std::move(detail)};
}

void cipher_chunks(std::span<Chunk* const> chunks, CipherMode mode) {
    const std::size_t block_size = block_size_of(mode);
    std::vector<ChainRun> runs;
    runs.reserve(chunks.size());
    for (Chunk* chunk : chunks) {
        if (chunk->whole != 0) runs.push_back({chunk->chain, chunk->data.first(chunk->whole)});
    }
    cipher_chains(runs);
    for (Chunk* chunk : chunks) {
        chunk->produced = chunk->whole;
        chunk->blocks = chunk->whole / block_size;
        if (chunk->whole != chunk->length) {
            chunk->produced += cipher_short_block(chunk->data.subspan(chunk->whole), chunk->length - chunk->whole,
                                                  *chunk->chain);
            ++chunk->blocks;
        }
    }
}

FileJob::FileJob(JobFiles files, const JobSettings& settings, JobProgress& progress)
    : files_(std::move(files)), settings_(settings), progress_(progress) {}

void FileJob::open_source(const std::stop_token& stop) {
    FileSystem& files = file_system();
    if (settings_.from_standard_input) {
        // A descriptor of its own, so that closing it leaves standard input
        // open. Not locked: no run erases standard input, and the lock would
        // stay on the file the shell opened after this run.
        source_ = FileDescriptor(files.duplicate(STDIN_FILENO));
    } else {
        source_ = FileDescriptor::open_at(files_.source_folder, files_.source, O_RDONLY | O_NOCTTY, 0, stop);
    }
    if (!source_.valid()) throw FileFailure{MSG_INPOP, errno};
    if (files.fstat(source_.get(), before_) != 0) throw FileFailure{MSG_INPOP, errno};
    if (settings_.from_standard_input) {
        // A file on standard input is read from where it stands: a command
        // before this one may have read part of it.
        if (S_ISREG(before_.st_mode)) {
            const off_t at = files.seek(source_.get(), 0, SEEK_CUR);
            if (at < 0) throw FileFailure{MSG_INPOP, errno};
            start_ = static_cast<std::uint64_t>(at);
        }
        return;
    }
    // Another run reading the same file would race this one to its erase.
    if (files.lock(source_.get()) != 0 && (errno == EWOULDBLOCK || errno == EAGAIN)) {
        throw FileFailure{MSG_INUSE, 0};
    }
}

std::optional<std::uint64_t> FileJob::expected_bytes() const {
    if (!S_ISREG(before_.st_mode) || before_.st_size < 0) return std::nullopt;
    return bytes_from(before_.st_size, start_);
}

bool FileJob::open(ChunkBuffer& buffer, std::size_t chunk_size, const std::stop_token& stop) {
    try {
        open_source(stop);
        // Obtained before the destination is opened, so that a lack of
        // memory leaves the destination as it was.
        read_size_ = read_size_for(expected_bytes(), chunk_size);
        if (buffer.size() < read_size_) buffer.resize(read_size_);

        if (settings_.to_standard_output) {
            destination_ = std::make_unique<DestinationFile>(DestinationFile::StandardOutput{}, before_);
        } else {
            // Plaintext stays private whatever the ciphertext's permissions
            // were; ciphertext of standard input is made as the shell makes
            // a file.
            const bool encrypt = is_encryption(settings_.direction);
            const mode_t permissions = !encrypt                        ? S_IRUSR | S_IWUSR
                                       : settings_.from_standard_input ? 0666
                                                                       : (before_.st_mode & 0777) | S_IWUSR;
            destination_ = std::make_unique<DestinationFile>(files_.destination_folder, files_.destination, before_,
                                                             permissions & ~settings_.umask, files_.planned);
        }
    } catch (const FileFailure& failure) {
        fail(failure, stop);
        return false;
    } catch (const std::bad_alloc&) {
        fail({MSG_NOMEM, 0}, stop);
        return false;
    }
    chain_.mode = settings_.mode;
    chain_.encrypt = is_encryption(settings_.direction);
    chain_.first = true;
    chain_.vector = settings_.vector;
    chain_.value = {};
    progress_.source_bytes = expected_bytes().value_or(0);
    progress_.started = clock_now();
    return true;
}

bool FileJob::rangeable(std::uint64_t bytes) const {
    return settings_.mode != CipherMode::None && !runs_serially(settings_.mode, is_encryption(settings_.direction)) &&
           at_least(bytes);
}

void FileJob::start_chain(DesChain& chain, std::uint64_t offset, std::span<const std::uint8_t, 8> before) const {
    chain.mode = settings_.mode;
    chain.encrypt = is_encryption(settings_.direction);
    chain.first = true;
    chain.value = {};
    // Each DES input after the first block follows the ciphertext before
    // it: the 8 bytes before the range stand for the vector.
    if (offset == 0) {
        chain.vector = settings_.vector;
    } else {
        std::copy(before.begin(), before.end(), chain.vector.begin());
    }
}

void FileJob::show_done(std::uint64_t bytes) {
    const std::size_t block_size = block_size_of(settings_.mode);
    // The short last block counts as one.
    progress_.blocks = (bytes + block_size - 1) / block_size;
}

void FileJob::finish_ranges() {
    bytes_read_ = size();
    show_done(bytes_read_);
    blocks_ = progress_.blocks;
    finish();
}

void FileJob::resume_at(std::uint64_t offset, const std::stop_token& stop) {
    FileSystem& files = file_system();
    std::array<std::uint8_t, 8> before{};
    if (offset != 0 && chains_from_source()) {
        const Transfer read = read_full_at(source_.get(), before, offset - 8, stop);
        if (read.error != 0 || read.bytes != before.size()) {
            fail({MSG_RDIO, read.error != 0 ? read.error : EIO}, stop);
            return;
        }
    }
    if (files.seek(source_.get(), static_cast<off_t>(offset)) < 0) {
        fail({MSG_RDIO, errno}, stop);
        return;
    }
    if (files.seek(destination_->get(), static_cast<off_t>(offset)) < 0) {
        fail({MSG_WRIO, errno}, stop);
        return;
    }
    // What the ranges wrote beyond `offset` gives its room back, so that the
    // device fills up where it would have filled one chunk after another.
    // The bytes are written again in any case: a failure here changes nothing else.
    files.ftruncate(destination_->get(), static_cast<off_t>(offset));
    start_chain(chain_, offset, before);
    bytes_read_ = offset;
    blocks_ = offset / block_size_of(settings_.mode);
    progress_.blocks = blocks_;
}

bool FileJob::at_least(std::uint64_t bytes) const {
    return expected_bytes().value_or(0) >= bytes && !destination_->written_directly();
}

Chunk FileJob::take_read(std::span<std::uint8_t> data, const Transfer& read) {
    const std::size_t block_size = block_size_of(settings_.mode);
    Chunk chunk;
    chunk.chain = &chain_;
    chunk.data = data;
    chunk.read_error = read.error;
    chunk.last = read.error != 0 || read.bytes < read_size_;
    bytes_read_ += read.bytes;
    // After a failed read only the whole blocks read before it are processed.
    chunk.length = read.error != 0 ? read.bytes - read.bytes % block_size : read.bytes;
    // Standard input is not measured before it is read: a stream that ends
    // inside a block ECB or CBC cannot decrypt fails once the whole blocks
    // before it are written, its cut-off tail dropped.
    if (chunk.last && read.error == 0 && settings_.from_standard_input &&
        decrypts_whole_blocks_only(settings_.direction, settings_.mode) &&
        chunk.length % 8 != 0) {
        chunk.length -= chunk.length % 8;
        cut_length_ = true;
    }
    chunk.whole = chunk.length - chunk.length % block_size;
    return chunk;
}

void FileJob::count(const Chunk& chunk) {
    blocks_ += chunk.blocks;
    progress_.blocks = blocks_;
}

void FileJob::take_write(const Chunk& chunk, const Transfer& written, const std::stop_token& stop) {
    if (written.error != 0) {
        fail({MSG_WRIO, written.error}, stop);
    } else if (chunk.read_error != 0) {
        fail({MSG_RDIO, chunk.read_error}, stop);
    } else if (chunk.last && cut_length_) {
        fail(cut_length_failure(files_.source, bytes_read_), stop);
    } else if (chunk.last) {
        finish();
    }
}

void FileJob::stop() {
    destination_.reset();
    source_ = FileDescriptor();
    end_ = JobEnd::Stopped;
}

void FileJob::fail(const FileFailure& failure, const std::stop_token& stop) {
    // A call cut short by a stop is the stop's matter, not a failure.
    if (failure.error == EINTR && stop_wanted(stop)) {
        this->stop();
        return;
    }
    // Nothing of the file stays: its temporary goes and its source is closed.
    destination_.reset();
    source_ = FileDescriptor();
    outcome_.failure = failure;
    end_ = JobEnd::Failed;
}

void FileJob::finish() {
    progress_.ended = clock_now();
    CipheredFile& ciphered = outcome_.ciphered;
    try {
        if (file_system().fstat(source_.get(), ciphered.source_status) != 0) throw FileFailure{MSG_RDIO, errno};
        if (changed_while_read(before_, ciphered.source_status, start_, bytes_read_)) {
            throw FileFailure{MSG_CHANGED, 0};
        }
        destination_->complete(settings_.to_device);
    } catch (const FileFailure& failure) {
        fail(failure, {});
        return;
    }
    ciphered.source = std::move(source_);
    ciphered.bytes_read = bytes_read_;
    outcome_.destination = std::move(destination_);
    end_ = JobEnd::Done;
}

JobOutcome FileJob::take_outcome() { return std::move(outcome_); }

}  // namespace kobalt
