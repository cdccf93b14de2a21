// Memory that held key text or file data is overwritten when released.
#pragma once

#include <cstddef>
#include <memory>
#include <new>
#include <string>

namespace kobalt {

// The byte that released memory is filled with.
inline constexpr unsigned char WIPE_BYTE = 0x5A;

// Fills `size` bytes at `data` with `value`; the compiler may not drop it.
void wipe_memory(void* data, std::size_t size, unsigned char value = WIPE_BYTE);

// Keeps the pages that hold `size` bytes at `data` out of swap (mlock) and
// out of core files (madvise MADV_DONTDUMP), as far as the system allows: a
// refusal of either (a locked-memory limit, say) is silent and changes
// nothing else. The pages stay so for the life of the process.
void keep_pages_private(const void* data, std::size_t size) noexcept;

// Heap blocks for secrets and file data. Every live block is kept in a
// registry, so that wipe_live_blocks() can reach it at exit; a block is
// wiped when it is released. Its pages are kept private (keep_pages_private). Alignment is that of operator new.
void* allocate_secret_block(std::size_t size);
void release_secret_block(void* block) noexcept;
// Fills every live block with WIPE_BYTE (at exit; the blocks stay usable).
void wipe_live_blocks() noexcept;
// Number of live blocks (tests).
std::size_t live_secret_blocks() noexcept;

// Allocator that wipes every block before giving it back.
template <class T>
struct WipingAllocator {
    static_assert(alignof(T) <= __STDCPP_DEFAULT_NEW_ALIGNMENT__, "over-aligned types are not supported");
    using value_type = T;
    WipingAllocator() noexcept = default;
    template <class U>
    WipingAllocator(const WipingAllocator<U>&) noexcept {}
    T* allocate(std::size_t n) {
        if (n > std::size_t(-1) / 2 / sizeof(T)) throw std::bad_array_new_length();
        return static_cast<T*>(allocate_secret_block(n * sizeof(T)));
    }
    void deallocate(T* p, std::size_t) noexcept { release_secret_block(p); }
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
