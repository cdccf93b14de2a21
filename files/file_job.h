// One file of a batch, from its source to a complete destination: opened,
// moved on one chunk at a time, finished. A job prints nothing and ends no
// run: how it ended is its outcome, which the presenter shows.
//
// A chunk step is the same whoever drives it: a worker that moves several
// jobs at once (their chains ciphered together in one cipher_chunks() call), or a
// worker that has a large file alone, whose reads and writes a transfer
// thread does beside the cipher:
//   take_read()     what a read of the source gave, as a chunk to cipher
//   cipher_chunks() the chunks of one or more jobs, short last block included
//   count()         the chunk's blocks into the job's progress
//   take_write()    what the write of the chunk gave: failed, finished, or on
//
// A large file in a mode whose blocks are independent may instead be cut
// into ranges that several workers cipher at once (files/file_ranges.h);
// the job gives each range its chain, shows how far the ranges have come,
// and either finishes once they are all written or goes on one chunk at a
// time from where they stopped.
#pragma once

#include <atomic>
#include <chrono>
#include <fcntl.h>
#include <cstddef>
#include <cstdint>
#include <memory>
#include <optional>
#include <span>
#include <stop_token>
#include <string>
#include <sys/stat.h>
#include <vector>

#include "des/des.h"
#include "files/destination_file.h"
#include "files/file_descriptor.h"
#include "files/files.h"
#include "platform/secret.h"

namespace kobalt {

// File data passes through these buffers; they are wiped when released.
using ChunkBuffer = std::vector<std::uint8_t, WipingAllocator<std::uint8_t>>;

// What every job of a batch shares.
struct JobSettings {
    BlockPhase direction = EncryptFirst;
    CipherMode mode = CipherMode::Ecb;
    DesVector vector{};
    // Destinations forced to the device with their folders, as an erase of
    // the source requires.
    bool to_device = false;
    // The source is standard input, the destination standard output ('-';
    // such a batch has one file).
    bool from_standard_input = false;
    bool to_standard_output = false;
    // The file-creation mask, read once for the batch.
    mode_t umask = 022;
};

// Where a job's files are: each name in an open folder of the batch (or a
// path, with AT_FDCWD).
struct JobFiles {
    int source_folder = AT_FDCWD;
    std::string source;
    int destination_folder = AT_FDCWD;
    std::string destination;
    // What the destination's name held when the batch was planned (see
    // DestinationFile).
    DestinationName planned = DestinationName::Unplanned;
};

// How far a job has come: written by the job, read by the presenter.
struct JobProgress {
    std::atomic<std::uint64_t> blocks{0};        // ciphered, counted before they are written
    std::atomic<std::uint64_t> source_bytes{0};  // the size expected once opened; 0 when unknown
    std::atomic<std::int64_t> started{-1};       // monotonic_clock() at the first chunk, in ns
    std::atomic<std::int64_t> ended{-1};         // after the last write

    // The job's own time: from its start to its end, or to `now` while it runs.
    std::chrono::nanoseconds ciphering_time(std::chrono::nanoseconds now) const;
    // Back to nothing, for a file started again.
    void reset();
};

// Where a job stands.
enum class JobEnd {
    Running,
    Done,     // the destination is complete, waiting to be put in place
    Failed,   // with its failure; nothing of the destination is left
    Stopped,  // the batch stopped; nothing of the destination is left
};

// What a job leaves for the presenter.
struct JobOutcome {
    FileFailure failure;     // Failed
    CipheredFile ciphered;   // Done: the source still open and locked, its status, the bytes read
    std::unique_ptr<DestinationFile> destination;  // Done: complete, not yet renamed into place
};

// One chunk in hand: read into `data`, ciphered in place, written.
struct Chunk {
    DesChain* chain = nullptr;     // the job's chain
    std::span<std::uint8_t> data;  // what was read, then what is written
    std::size_t length = 0;        // bytes to transform
    std::size_t whole = 0;         // of which in whole blocks
    std::size_t produced = 0;      // bytes to write once ciphered
    std::uint64_t blocks = 0;      // blocks ciphered
    bool last = false;             // the end of the source was met, or its read failed
    int read_error = 0;
};

// Ciphers each chunk in place: their whole blocks in one cipher_chains()
// call, then each short last block (completed with PAD_BYTE on encryption).
void cipher_chunks(std::span<Chunk* const> chunks, CipherMode mode);

class FileJob {
public:
    FileJob(JobFiles files, const JobSettings& settings, JobProgress& progress);
    FileJob(const FileJob&) = delete;
    FileJob& operator=(const FileJob&) = delete;

    // Opens the source (its status, its lock) and then the destination, and
    // makes `buffer` large enough for a chunk of this file (at most
    // `chunk_size`), before the destination is touched. False when the job
    // ended instead (failed, or stopped).
    bool open(ChunkBuffer& buffer, std::size_t chunk_size, const std::stop_token& stop);

    // Bytes read per chunk: a small file whole, with room to meet its end.
    std::size_t read_size() const { return read_size_; }
    int source() const { return source_.get(); }
    int destination() const { return destination_->get(); }
    // A regular source of at least `bytes`, written through a temporary.
    bool at_least(std::uint64_t bytes) const;

    // What a read of read_size() bytes into `data` gave, as the chunk to cipher.
    Chunk take_read(std::span<std::uint8_t> data, const Transfer& read);
    // Counts the chunk's blocks as ciphered.
    void count(const Chunk& chunk);
    // What the write of `chunk` gave: the job fails (or stops) when the
    // write or the chunk's read failed, and finishes after its last chunk.
    void take_write(const Chunk& chunk, const Transfer& written, const std::stop_token& stop);
    // Ends the job here, leaving nothing (a stop of the batch).
    void stop();

    // Whether the file may be cut into ranges: a regular source of at least
    // `bytes` written through a temporary, in a mode whose DES inputs are all
    // known in advance (ECB, and CBC, CFB and CFB8 decryption).
    bool rangeable(std::uint64_t bytes) const;
    // The source's size when it was opened.
    std::uint64_t size() const { return static_cast<std::uint64_t>(before_.st_size); }
    CipherMode mode() const { return settings_.mode; }
    // Whether a range's chain needs the 8 source bytes before it.
    bool chains_from_source() const { return settings_.mode != CipherMode::Ecb; }
    // Sets `chain` for a range that starts at `offset`: from the vector at
    // the file's start, else from the 8 source bytes `before` the range
    // (the ciphertext the next DES input follows).
    void start_chain(DesChain& chain, std::uint64_t offset, std::span<const std::uint8_t, 8> before) const;
    // Shows the blocks of the file's first `bytes` as done.
    void show_done(std::uint64_t bytes);
    // Every range is ciphered and written: the job ends as after its last chunk.
    void finish_ranges();
    // The ranges stopped short at `offset` (a chunk boundary): the file goes
    // on one chunk at a time from there, as one worker would have gone on,
    // whatever stood in the destination beyond it given up.
    void resume_at(std::uint64_t offset, const std::stop_token& stop);

    JobEnd end() const { return end_; }
    // The outcome, once the job has ended.
    JobOutcome take_outcome();

private:
    void open_source(const std::stop_token& stop);
    // The bytes the source is expected to give: a regular file's size from
    // where reading starts; nothing for anything else.
    std::optional<std::uint64_t> expected_bytes() const;
    void fail(const FileFailure& failure, const std::stop_token& stop);
    void finish();

    JobFiles files_;
    const JobSettings& settings_;
    JobProgress& progress_;
    FileDescriptor source_;
    struct stat before_ {};
    std::uint64_t start_ = 0;  // where reading starts: standard input may be a file read in part
    std::unique_ptr<DestinationFile> destination_;
    DesChain chain_;
    std::size_t read_size_ = 0;
    std::uint64_t bytes_read_ = 0;
    std::uint64_t blocks_ = 0;
    bool cut_length_ = false;  // a stream ended inside a block that ECB or CBC cannot decrypt
    JobEnd end_ = JobEnd::Running;
    JobOutcome outcome_;
};

}  // namespace kobalt
