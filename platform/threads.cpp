/*
 * Starts threads through a replaceable starter or else the system's, which ignores the use and
 * runs the body on a std::jthread.
 */
#include "platform/threads.h"

#include <atomic>
#include <utility>

namespace kobalt {
namespace {

class SystemThreadStarter final : public ThreadStarter {
public:
    std::jthread start(ThreadUse, std::function<void()> body) override { return std::jthread(std::move(body)); }
};

// Atomic, so a test may swap the starter while other threads start.
std::atomic<ThreadStarter*> current{nullptr};

}  // namespace

std::jthread start_thread(ThreadUse use, std::function<void()> body) {
    static SystemThreadStarter system;
    ThreadStarter* replacement = current.load();
    return (replacement != nullptr ? *replacement : system).start(use, std::move(body));
}

void set_thread_starter(ThreadStarter* replacement) { current = replacement; }

}  // namespace kobalt
