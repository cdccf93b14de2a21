// Starting threads: one seam, so that tests can make a start fail as the
// system does when it lacks memory for a stack or has reached its limit.
#pragma once

#include <functional>
#include <thread>

namespace kobalt {

// What a thread is started for (tests may fail one kind only).
enum class ThreadUse {
    Worker,    // a worker of a batch
    Transfer,  // the reads and writes of one large file, beside its cipher
};

class ThreadStarter {
public:
    virtual ~ThreadStarter() = default;
    // Starts `body` on a new thread. Throws std::system_error (or
    // std::bad_alloc) when the thread cannot be started.
    virtual std::jthread start(ThreadUse use, std::function<void()> body) = 0;
};

// Starts a thread through the starter in use: the system's unless a test
// has put another in place.
std::jthread start_thread(ThreadUse use, std::function<void()> body);
// Replaces the starter (tests); nullptr restores the system's.
void set_thread_starter(ThreadStarter* replacement);

}  // namespace kobalt
