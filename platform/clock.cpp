/*
 * Hands out one process-wide monotonic clock built on std::chrono::steady_clock, or the
 * replacement stored by set_monotonic_clock(), which must stay alive while installed.
 */
#include "platform/clock.h"

namespace kobalt {
namespace {

class SystemClock final : public Clock {
public:
    std::chrono::nanoseconds now() const override {
        return std::chrono::duration_cast<std::chrono::nanoseconds>(std::chrono::steady_clock::now().time_since_epoch());
    }
};

Clock* current = nullptr;

}  // namespace

Clock& monotonic_clock() {
    static SystemClock system_clock;
    return current ? *current : system_clock;
}

void set_monotonic_clock(Clock* replacement) { current = replacement; }

}  // namespace kobalt
