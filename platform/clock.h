// The monotonic clock that progress output is timed by.
#pragma once

#include <chrono>

namespace kobalt {

class Clock {
public:
    virtual ~Clock() = default;
    // Time since an arbitrary fixed point; never goes backwards.
    virtual std::chrono::nanoseconds now() const = 0;
};

// The clock in use: the system's monotonic clock unless a test has put
// another in place.
Clock& monotonic_clock();
// Replaces the clock (tests); nullptr restores the system's.
void set_monotonic_clock(Clock* replacement);

// A clock that moves only when told to, for tests.
class ManualClock final : public Clock {
public:
    std::chrono::nanoseconds now() const override { return now_; }
    void advance(std::chrono::nanoseconds step) { now_ += step; }

private:
    std::chrono::nanoseconds now_{0};
};

}  // namespace kobalt
