#include "files/file_job.h"

#include <algorithm>
#include <array>
#include <cerrno>
#include <fcntl.h>
#include <new>
#include <utility>

#include "platform/clock.h"
#include "platform/file_system.h"
#include "report/messages.h"

namespace kobalt {
namespace {

// A regular file fits in one buffer up to `chunk`, with room to meet its end
// in the first read; anything else gets a whole chunk.
std::size_t read_size_for(const struct stat& source, std::size_t chunk) {
    if (!S_ISREG(source.st_mode) || source.st_size < 0) return chunk;
    const auto size = static_cast<std::uint64_t>(source.st_size);
    return static_cast<std::size_t>(std::min<std::uint64_t>(size / 8 * 8 + 8, chunk));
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

void cipher_chunks(std::span<Chunk* const> chunks, CipherMode mode) {
    const std::size_t block_size = block_size_of(mode);
    std::array<ChainRun, CHAIN_LANES> runs{};
    std::size_t run_count = 0;
    const auto flush = [&] {
        cipher_chains(std::span<const ChainRun>(runs.data(), run_count));
        run_count = 0;
    };
    for (Chunk* chunk : chunks) {
        if (chunk->whole == 0) continue;
        if (run_count == runs.size()) flush();
        runs[run_count++] = {chunk->chain, chunk->data.first(chunk->whole)};
    }
    flush();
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

bool FileJob::open(ChunkBuffer& buffer, std::size_t chunk_size, const std::stop_token& stop) {
    FileSystem& files = file_system();
    try {
        source_ = FileDescriptor::open_at(files_.source_folder, files_.source, O_RDONLY | O_NOCTTY, 0, stop);
        if (!source_.valid()) throw FileFailure{MSG_INPOP, errno};
        if (files.fstat(source_.get(), before_) != 0) throw FileFailure{MSG_INPOP, errno};
        // Another run reading the same file would race this one to its erase.
        if (files.lock(source_.get()) != 0 && (errno == EWOULDBLOCK || errno == EAGAIN)) {
            throw FileFailure{MSG_INUSE, 0};
        }
        // Obtained before the destination is opened, so that a lack of
        // memory leaves the destination as it was.
        read_size_ = read_size_for(before_, chunk_size);
        if (buffer.size() < read_size_) buffer.resize(read_size_);

        // Plaintext stays private whatever the ciphertext's permissions were.
        const bool encrypt = is_encryption(settings_.direction);
        const mode_t permissions = encrypt ? (before_.st_mode & 0777) | S_IWUSR : S_IRUSR | S_IWUSR;
        destination_ = std::make_unique<DestinationFile>(files_.destination_folder, files_.destination, before_,
                                                         permissions & ~settings_.umask, files_.planned);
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
    progress_.source_bytes = S_ISREG(before_.st_mode) ? static_cast<std::uint64_t>(before_.st_size) : 0;
    progress_.started = clock_now();
    return true;
}

bool FileJob::at_least(std::uint64_t bytes) const {
    return S_ISREG(before_.st_mode) && std::cmp_greater_equal(before_.st_size, bytes) &&
           !destination_->written_directly();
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
        if (changed_while_read(before_, ciphered.source_status, bytes_read_)) throw FileFailure{MSG_CHANGED, 0};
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
