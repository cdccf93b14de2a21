/*
 * Runs one transfer at a time on a worker thread. start() stores a request and wakes run(), which
 * writes, then reads, outside the lock and publishes the result that wait() blocks for. A second
 * start() made before the worker takes the first replaces it.
 */
#include "files/transfer_thread.h"

#include <utility>

#include "platform/signals.h"
#include "platform/threads.h"

namespace kobalt {

TransferThread::TransferThread(std::stop_token stop)
    : stop_(std::move(stop)), thread_(start_thread(ThreadUse::Transfer, [this] { run(); })) {}

// Setting quit_ ends run()'s loop, and the jthread member, destroyed after this body, then joins
// the thread.
TransferThread::~TransferThread() {
    {
        const std::lock_guard lock(mutex_);
        quit_ = true;
    }
    changed_.notify_all();
}

void TransferThread::start(int out, std::span<const std::uint8_t> write, int in, std::span<std::uint8_t> read) {
    const std::lock_guard lock(mutex_);
    request_ = {out, write, in, read};
    pending_ = true;
    // Cleared so that wait() blocks until this request is done, not the one before.
    done_ = false;
    changed_.notify_all();
}

TransferThread::Result TransferThread::wait() {
    std::unique_lock lock(mutex_);
    changed_.wait(lock, [this] { return done_; });
    return result_;
}

void TransferThread::run() {
    block_stop_signals_in_this_thread();
    std::unique_lock lock(mutex_);
    for (;;) {
        changed_.wait(lock, [this] { return pending_ || quit_; });
        if (quit_) break;
        const Request request = request_;
        pending_ = false;
        lock.unlock();
        Result result;
        if (!request.write.empty()) result.written = write_all(request.out, request.write, stop_);
        if (result.written.error == 0 && !request.read.empty()) {
            result.read = read_full(request.in, request.read, stop_);
        }
        lock.lock();
        result_ = result;
        done_ = true;
        changed_.notify_all();
    }
}

}  // namespace kobalt
