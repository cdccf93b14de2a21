// A second thread for the reads and writes of one large file, so that they
// overlap its cipher: each transfer writes one buffer, then reads the next
// chunk into another.
#pragma once

#include <condition_variable>
#include <cstdint>
#include <mutex>
#include <span>
#include <stop_token>
#include <thread>

#include "files/file_descriptor.h"

namespace kobalt {

class TransferThread {
public:
    // Starts the thread (start_thread, ThreadUse::Transfer): throws
    // std::system_error or std::bad_alloc when it cannot. Its calls give up
    // when `stop` is requested.
    explicit TransferThread(std::stop_token stop);
    ~TransferThread();
    TransferThread(const TransferThread&) = delete;
    TransferThread& operator=(const TransferThread&) = delete;

    // Writes `write` to `out` (nothing when empty), then reads into `read`
    // from `in` (nothing when empty, or when the write failed).
    void start(int out, std::span<const std::uint8_t> write, int in, std::span<std::uint8_t> read);
    // The outcome of the transfer started last: what was written, what was read.
    struct Result {
        Transfer written;
        Transfer read;
    };
    Result wait();

private:
    struct Request {
        int out = -1;
        std::span<const std::uint8_t> write;
        int in = -1;
        std::span<std::uint8_t> read;
    };

    void run();

    const std::stop_token stop_;
    std::mutex mutex_;
    std::condition_variable changed_;
    Request request_;
    bool pending_ = false;
    bool done_ = false;
    bool quit_ = false;
    Result result_;
    std::jthread thread_;  // last: starts once the rest is built
};

}  // namespace kobalt
