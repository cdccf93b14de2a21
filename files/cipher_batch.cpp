#include "files/cipher_batch.h"

#include <algorithm>
#include <array>
#include <cerrno>
#include <fcntl.h>
#include <new>
#include <optional>
#include <sys/resource.h>
#include <system_error>
#include <utility>

#include "files/block_counter.h"
#include "files/destination_file.h"
#include "files/file_descriptor.h"
#include "platform/console.h"
#include "platform/file_system.h"
#include "platform/processors.h"
#include "platform/secret.h"
#include "platform/signals.h"
#include "report/messages.h"
#include "report/report.h"

namespace kobalt {
namespace {

// File data passes through these buffers; they are wiped when released.
using ChunkBuffer = std::vector<std::uint8_t, WipingAllocator<std::uint8_t>>;

// The buffers of all workers together stay within BUFFER_BUDGET: a lane gets
// CHUNK_SIZE when that fits, never less than MIN_CHUNK_SIZE, which bounds the
// number of workers.
constexpr std::size_t BUFFER_BUDGET = 16u << 20;
constexpr std::size_t MIN_CHUNK_SIZE = 64u << 10;
// Files started but not yet returned by next(), per lane of every worker:
// room for workers to run ahead of a slow file.
constexpr std::size_t FILES_PER_LANE = 4;

enum Stage : int { Opening, Running, Done, Failed };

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

// Two descriptors for each file in flight, well within the process's limit.
std::size_t files_the_descriptors_allow() {
    rlimit limit{};
    if (::getrlimit(RLIMIT_NOFILE, &limit) != 0 || limit.rlim_cur == RLIM_INFINITY) return 1024;
    return limit.rlim_cur > 64 ? static_cast<std::size_t>((limit.rlim_cur - 32) / 4) : 1;
}

// A second thread for the reads and writes of one file, so that they overlap
// the cipher: each job writes one buffer, then reads the next chunk into
// another.
class Porter {
public:
    explicit Porter(const std::atomic<bool>& stopping) : thread_([this, &stopping] { run(stopping); }) {}
    ~Porter() {
        {
            const std::lock_guard lock(mutex_);
            quit_ = true;
        }
        changed_.notify_all();
        thread_.join();
    }
    Porter(const Porter&) = delete;
    Porter& operator=(const Porter&) = delete;

    // An empty `read` reads nothing; the read is skipped when the write fails.
    void start(int out, std::span<const std::uint8_t> write, int in, std::span<std::uint8_t> read) {
        const std::lock_guard lock(mutex_);
        job_ = {out, write, in, read};
        pending_ = true;
        done_ = false;
        changed_.notify_all();
    }
    // The outcome of the job started last: what was written, what was read.
    std::pair<Transfer, Transfer> wait() {
        std::unique_lock lock(mutex_);
        changed_.wait(lock, [this] { return done_; });
        return {written_, read_};
    }

private:
    struct Job {
        int out = -1;
        std::span<const std::uint8_t> write;
        int in = -1;
        std::span<std::uint8_t> read;
    };

    void run(const std::atomic<bool>& stopping) {
        block_stop_signals_in_this_thread();
        set_thread_stop_flag(&stopping);
        std::unique_lock lock(mutex_);
        for (;;) {
            changed_.wait(lock, [this] { return pending_ || quit_; });
            if (quit_) break;
            const Job job = job_;
            pending_ = false;
            lock.unlock();
            Transfer written;
            Transfer read;
            if (!job.write.empty()) written = write_all(job.out, job.write);
            if (written.error == 0 && !job.read.empty()) read = read_full(job.in, job.read);
            lock.lock();
            written_ = written;
            read_ = read;
            done_ = true;
            changed_.notify_all();
        }
        set_thread_stop_flag(nullptr);
    }

    std::mutex mutex_;
    std::condition_variable changed_;
    Job job_;
    bool pending_ = false;
    bool done_ = false;
    bool quit_ = false;
    Transfer written_;
    Transfer read_;
    std::thread thread_;  // last: starts once the rest is built
};

}  // namespace

// One file of the batch, from the moment a worker takes it until next()
// returns it. `stage` is read and written under the batch's mutex; what a
// worker fills in before it moves the stage on belongs to next() afterwards.
struct CipherBatch::Slot {
    explicit Slot(std::size_t i) : index(i) {}
    const std::size_t index;
    int stage = Opening;
    bool opened = false;                   // it reached Running (its counter is due)
    FileFailure failure;                   // before Failed
    std::uint64_t source_bytes = 0;        // before Running: the size expected, 0 when unknown
    std::atomic<std::uint64_t> blocks{0};  // blocks ciphered so far, counted before they are written
    CipheredFile ciphered;                 // complete at Done
    std::optional<DestinationFile> destination;
};

// A worker's place for one file at a time: the file's chain and buffer.
struct CipherBatch::Lane {
    Slot* slot = nullptr;
    DesChain chain;
    struct stat before {};
    ChunkBuffer buffer;
    std::size_t read_size = 0;
    std::uint64_t bytes_read = 0;
    std::uint64_t blocks = 0;
    // The current round.
    Transfer read;
    bool last = false;
    std::size_t length = 0;  // bytes to transform
    std::size_t whole = 0;   // of which in whole blocks
};

CipherBatch::CipherBatch(std::vector<BatchFile> files, BlockPhase direction, CipherMode mode,
                         const DesVector& vector, bool brief, bool to_device)
    : files_(std::move(files)),
      direction_(direction),
      mode_(mode),
      vector_(vector),
      brief_(brief),
      to_device_(to_device),
      stop_at_(files_.size()) {
    if (files_.empty()) return;
    const std::size_t most_workers = BUFFER_BUDGET / (CHAIN_LANES * MIN_CHUNK_SIZE);
    const std::size_t workers =
        std::max<std::size_t>(1, std::min({std::size_t{available_processors()}, files_.size(), most_workers}));
    // A fair share of the files for each worker, so that none takes all.
    const std::size_t lanes = std::clamp<std::size_t>((files_.size() + workers - 1) / workers, 1, CHAIN_LANES);
    const std::size_t chunk = std::clamp(BUFFER_BUDGET / (workers * lanes) / 8 * 8, MIN_CHUNK_SIZE, CHUNK_SIZE);
    // A processor to spare lends each worker's large files a second thread.
    pipe_large_files_ = workers < available_processors();
    max_in_flight_ = std::max<std::size_t>(1, std::min(workers * lanes * FILES_PER_LANE, files_the_descriptors_allow()));

    threads_.reserve(workers);
    for (std::size_t i = 0; i < workers; ++i) {
        try {
            {
                const std::lock_guard lock(mutex_);
                ++running_;
            }
            threads_.emplace_back([this, chunk, lanes] { work(chunk, lanes); });
        } catch (const std::system_error&) {
            const std::lock_guard lock(mutex_);
            --running_;
            if (threads_.empty()) throw std::bad_alloc();
            break;  // fewer workers than processors
        }
    }
}

CipherBatch::~CipherBatch() {
    {
        std::unique_lock lock(mutex_);
        cancel_ = true;
        stopping_ = true;
        room_.notify_all();
        // A worker blocked in a call (a FIFO nobody reads) is interrupted
        // until it ends.
        while (!progress_.wait_for(lock, std::chrono::milliseconds(100), [this] { return running_ == 0; })) {
            for (std::thread& thread : threads_) interrupt_thread(thread.native_handle());
        }
    }
    for (std::thread& thread : threads_) thread.join();
    // The slots still here remove their temporaries as they go.
    in_flight_.clear();
}

CipherBatch::Slot* CipherBatch::take(bool wait) {
    std::unique_lock lock(mutex_);
    for (;;) {
        if (cancel_ || next_ >= files_.size() || next_ > stop_at_) return nullptr;
        // A file that must run alone waits until every earlier file is done.
        const bool alone_ok = !files_[next_].alone || in_flight_.empty();
        if (in_flight_.size() < max_in_flight_ && alone_ok) {
            in_flight_.push_back(std::make_unique<Slot>(next_++));
            return in_flight_.back().get();
        }
        if (!wait) return nullptr;
        room_.wait(lock);
    }
}

void CipherBatch::mark(Slot& slot, int stage) {
    const std::lock_guard lock(mutex_);
    slot.stage = stage;
    if (stage == Running) slot.opened = true;
    progress_.notify_all();
}

void CipherBatch::fail(Lane& lane, const FileFailure& failure) {
    Slot& slot = *std::exchange(lane.slot, nullptr);
    // Nothing of the file stays: its temporary goes and its source is closed.
    slot.destination.reset();
    slot.ciphered.source = FileDescriptor();
    const std::lock_guard lock(mutex_);
    slot.failure = failure;
    slot.stage = Failed;
    stop_at_ = std::min(stop_at_, slot.index);
    progress_.notify_all();
    room_.notify_all();
}

bool CipherBatch::start(Lane& lane, std::size_t chunk) {
    Slot& slot = *lane.slot;
    const BatchFile& file = files_[slot.index];
    FileSystem& files = file_system();
    try {
        slot.ciphered.source = FileDescriptor::open(file.source, O_RDONLY | O_NOCTTY);
        const int in = slot.ciphered.source.get();
        if (in < 0) throw FileFailure{MSG_INPOP, errno};
        if (files.fstat(in, lane.before) != 0) throw FileFailure{MSG_INPOP, errno};
        // Another run reading the same file would race this one to its erase.
        if (files.lock(in) != 0 && (errno == EWOULDBLOCK || errno == EAGAIN)) throw FileFailure{MSG_INUSE, 0};

        // Obtained before the destination is opened, so that a lack of
        // memory leaves the destination as it was.
        lane.read_size = read_size_for(lane.before, chunk);
        if (lane.buffer.size() < lane.read_size) lane.buffer.resize(lane.read_size);

        // Plaintext stays private whatever the ciphertext's permissions were.
        const mode_t permissions =
            is_encryption(direction_) ? (lane.before.st_mode & 0777) | S_IWUSR : S_IRUSR | S_IWUSR;
        slot.destination.emplace(file.destination, lane.before, permissions, file.planned);
    } catch (const FileFailure& failure) {
        fail(lane, failure);
        return false;
    } catch (const std::bad_alloc&) {
        fail(lane, {MSG_NOMEM, 0});
        return false;
    }
    lane.chain.mode = mode_;
    lane.chain.encrypt = is_encryption(direction_);
    lane.chain.first = true;
    lane.chain.vector = vector_;
    lane.chain.value = {};
    lane.bytes_read = 0;
    lane.blocks = 0;
    slot.source_bytes = S_ISREG(lane.before.st_mode) ? static_cast<std::uint64_t>(lane.before.st_size) : 0;
    mark(slot, Running);
    return true;
}

void CipherBatch::finish(Lane& lane) {
    Slot& slot = *lane.slot;
    try {
        if (file_system().fstat(slot.ciphered.source.get(), slot.ciphered.source_status) != 0) {
            throw FileFailure{MSG_RDIO, errno};
        }
        if (changed_while_read(lane.before, slot.ciphered.source_status, lane.bytes_read)) {
            throw FileFailure{MSG_CHANGED, 0};
        }
        slot.destination->complete(to_device_);
    } catch (const FileFailure& failure) {
        fail(lane, failure);
        return;
    }
    slot.ciphered.bytes_read = lane.bytes_read;
    lane.slot = nullptr;
    mark(slot, Done);
}

// Reads a chunk of every file in hand, ciphers them all in one call, and
// writes each; a file that ends or fails leaves its lane.
void CipherBatch::cipher_round(std::span<Lane> lanes) {
    const std::size_t block_size = block_size_of(mode_);
    std::array<ChainRun, CHAIN_LANES> runs{};
    std::size_t run_count = 0;
    for (Lane& lane : lanes) {
        if (lane.slot == nullptr) continue;
        lane.read = read_full(lane.slot->ciphered.source.get(), std::span(lane.buffer.data(), lane.read_size));
        lane.bytes_read += lane.read.bytes;
        lane.last = lane.read.error != 0 || lane.read.bytes < lane.read_size;
        // After a failed read only the whole blocks read before it are processed.
        lane.length = lane.read.error != 0 ? lane.read.bytes - lane.read.bytes % block_size : lane.read.bytes;
        lane.whole = lane.length - lane.length % block_size;
        if (lane.whole != 0) runs[run_count++] = {&lane.chain, std::span(lane.buffer.data(), lane.whole)};
    }
    cipher_chains(std::span<const ChainRun>(runs.data(), run_count));
    for (Lane& lane : lanes) {
        if (lane.slot == nullptr) continue;
        std::size_t produced = lane.whole;
        if (lane.whole != lane.length) {
            produced += cipher_short_block(std::span(lane.buffer).subspan(lane.whole), lane.length - lane.whole,
                                           lane.chain);
        }
        lane.blocks += lane.whole / block_size + (lane.whole != lane.length ? 1 : 0);
        // Counted before the write, so that the count shown when a write
        // fails includes the failed block.
        lane.slot->blocks.store(lane.blocks);
        const Transfer written = write_all(lane.slot->destination->get(), std::span(lane.buffer.data(), produced));
        if (written.error != 0) {
            fail(lane, {MSG_WRIO, written.error});
        } else if (lane.read.error != 0) {
            fail(lane, {MSG_RDIO, lane.read.error});
        } else if (lane.last) {
            finish(lane);
        }
    }
}

// One large file alone on its worker, with a processor to spare: a Porter
// reads and writes while this thread ciphers. Three buffers turn: one is
// written, one ciphered, one read into. The results and the count shown when
// a write fails are those of cipher_round().
void CipherBatch::cipher_piped(Lane& lane) {
    const std::size_t block_size = block_size_of(mode_);
    Slot& slot = *lane.slot;
    const int in = slot.ciphered.source.get();
    const int out = slot.destination->get();
    std::array<ChunkBuffer, 2> more{ChunkBuffer(lane.read_size), ChunkBuffer(lane.read_size)};
    const std::array<std::uint8_t*, 3> buffers = {lane.buffer.data(), more[0].data(), more[1].data()};
    Porter porter(stopping_);

    std::size_t current = 0;
    Transfer read = read_full(in, std::span(buffers[current], lane.read_size));
    std::span<const std::uint8_t> pending;  // ciphered, not yet written
    for (;;) {
        lane.bytes_read += read.bytes;
        const bool last = read.error != 0 || read.bytes < lane.read_size;
        const std::size_t next = (current + 1) % buffers.size();
        porter.start(out, pending, in, last ? std::span<std::uint8_t>() : std::span(buffers[next], lane.read_size));

        const std::size_t length = read.error != 0 ? read.bytes - read.bytes % block_size : read.bytes;
        const std::size_t whole = length - length % block_size;
        const std::span<std::uint8_t> data(buffers[current], lane.read_size);
        if (whole != 0) cipher_blocks(lane.chain, data.first(whole));
        std::size_t produced = whole;
        if (whole != length) produced += cipher_short_block(data.subspan(whole), length - whole, lane.chain);
        const auto [written, ahead] = porter.wait();
        if (written.error != 0) {
            fail(lane, {MSG_WRIO, written.error});
            return;
        }
        lane.blocks += whole / block_size + (whole != length ? 1 : 0);
        slot.blocks.store(lane.blocks);
        pending = data.first(produced);
        if (last) {
            const Transfer final_write = write_all(out, pending);
            if (final_write.error != 0) {
                fail(lane, {MSG_WRIO, final_write.error});
            } else if (read.error != 0) {
                fail(lane, {MSG_RDIO, read.error});
            } else {
                finish(lane);
            }
            return;
        }
        if (break_pending() || stopping_) {
            fail(lane, {});
            return;
        }
        read = ahead;
        current = next;
    }
}

void CipherBatch::work(std::size_t chunk, std::size_t lane_count) {
    block_stop_signals_in_this_thread();
    set_thread_stop_flag(&stopping_);
    std::vector<Lane> lanes(lane_count);
    const auto held = [&] {
        return static_cast<std::size_t>(std::count_if(lanes.begin(), lanes.end(), [](const Lane& l) { return l.slot; }));
    };
    try {
        for (;;) {
            // Free lanes take the next files; a worker with none waits.
            for (Lane& lane : lanes) {
                if (lane.slot != nullptr) continue;
                lane.slot = take(held() == 0);
                if (lane.slot == nullptr) break;
                if (start(lane, chunk) && lane_count == 1 && pipe_large_files_ && S_ISREG(lane.before.st_mode) &&
                    static_cast<std::uint64_t>(lane.before.st_size) >= 4 * std::uint64_t{chunk} &&
                    !lane.slot->destination->written_directly()) {
                    cipher_piped(lane);
                }
            }
            if (held() == 0) {
                const std::lock_guard lock(mutex_);
                if (cancel_ || next_ >= files_.size() || next_ > stop_at_) break;
                continue;
            }
            if (break_pending() || stopping_) {
                for (Lane& lane : lanes) {
                    if (lane.slot != nullptr) fail(lane, {});
                }
                break;
            }
            cipher_round(lanes);
        }
    } catch (const std::bad_alloc&) {
        for (Lane& lane : lanes) {
            if (lane.slot != nullptr) fail(lane, {MSG_NOMEM, 0});
        }
    }
    set_thread_stop_flag(nullptr);
    const std::lock_guard lock(mutex_);
    --running_;
    progress_.notify_all();
}

CipheredFile CipherBatch::next() {
    Slot* slot = nullptr;
    for (;;) {
        {
            std::unique_lock lock(mutex_);
            progress_.wait_for(lock, BlockCounter::REDRAW_INTERVAL,
                               [this] { return !in_flight_.empty() && in_flight_.front()->stage != Opening; });
            if (!in_flight_.empty() && in_flight_.front()->stage != Opening) {
                slot = in_flight_.front().get();
                break;
            }
        }
        stop_on_break();
    }
    bool opened = false;
    {
        const std::lock_guard lock(mutex_);
        opened = slot->opened;
    }
    // A file that failed before it was open shows no counter.
    if (!opened) report_failure(slot->failure);

    BlockCounter counter(console(), brief_, block_size_of(mode_), slot->source_bytes);
    std::uint64_t shown = 0;
    int stage = Running;
    for (;;) {
        {
            std::unique_lock lock(mutex_);
            progress_.wait_for(lock, BlockCounter::REDRAW_INTERVAL, [slot] { return slot->stage != Running; });
            stage = slot->stage;
        }
        const std::uint64_t blocks = slot->blocks.load();
        counter.advance(blocks - shown);
        shown = blocks;
        if (stage != Running) break;
        // What was transformed is counted; only now may a break end the run.
        if (break_pending()) {
            counter.finish();
            stop_on_break();
        }
    }
    counter.finish();
    if (stage == Failed) report_failure(slot->failure);

    try {
        slot->destination->commit(to_device_);
    } catch (const FileFailure& failure) {
        report_failure(failure);
    }
    CipheredFile ciphered = std::move(slot->ciphered);
    ciphered.destination_on_device = to_device_ && slot->destination->replaced();
    {
        const std::lock_guard lock(mutex_);
        in_flight_.pop_front();
        ++first_;
    }
    room_.notify_all();
    return ciphered;
}

}  // namespace kobalt
