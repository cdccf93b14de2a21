// Memory that held key text or file data is overwritten when released.
#pragma once

#include <cstddef>
#include <memory>
#include <string>

namespace kobalt {

// The byte that released memory is filled with.
inline constexpr unsigned char WIPE_BYTE = 0x5A;

// Fills `size` bytes at `data` with `value`; the compiler may not drop it.
void wipe_memory(void* data, std::size_t size, unsigned char value = WIPE_BYTE);

// Allocator that wipes every block before giving it back.
template <class T>
struct WipingAllocator {
    using value_type = T;
    WipingAllocator() noexcept = default;
    template <class U>
    WipingAllocator(const WipingAllocator<U>&) noexcept {}
    T* allocate(std::size_t n) { return std::allocator<T>{}.allocate(n); }
    void deallocate(T* p, std::size_t n) noexcept {
        wipe_memory(p, n * sizeof(T));
        std::allocator<T>{}.deallocate(p, n);
    }
    template <class U>
    bool operator==(const WipingAllocator<U>&) const noexcept { return true; }
};

using WipingString = std::basic_string<char, std::char_traits<char>, WipingAllocator<char>>;

// A string for key text: its heap block is wiped when released, and its
// in-object buffer (short strings) when it is destroyed.
class SecretString : public WipingString {
public:
    using WipingString::WipingString;
    SecretString() = default;
    SecretString(const SecretString&) = default;
    SecretString(SecretString&&) = default;
    SecretString& operator=(const SecretString&) = default;
    SecretString& operator=(SecretString&&) = default;
    ~SecretString() { wipe_memory(data(), capacity() + 1); }
};

}  // namespace kobalt
