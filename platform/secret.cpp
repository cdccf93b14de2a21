#include "platform/secret.h"

#include <cstring>

namespace kobalt {

void wipe_memory(void* data, std::size_t size, unsigned char value) {
    if (data == nullptr || size == 0) return;
    std::memset(data, value, size);
    // Tell the compiler the memory is read afterwards, so the fill stays.
    asm volatile("" : : "r"(data) : "memory");
}

}  // namespace kobalt
