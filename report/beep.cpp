#include <cstdint>

#include "platform/ticks.h"
#include "platform/tone.h"
#include "report/report.h"

namespace kobalt {

void beep(std::uint16_t hertz, std::uint16_t ticks) {
    if (hertz == 0) return;
    if (!speaker().start_tone(hertz)) return;  // nothing sounds: no need to wait

    std::uint32_t start = 0;
    read_ticks(start);
    // Busy wait until `ticks` have passed. The unsigned difference also ends
    // the wait when the count wraps or goes backwards, so it cannot hang.
    for (std::uint32_t now = start; now - start < ticks;) read_ticks(now);
    speaker().stop_tone();
}

}  // namespace kobalt
