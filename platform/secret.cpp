#include "platform/secret.h"

#include <cstdint>
#include <cstring>
#include <mutex>
#include <sys/mman.h>
#include <unistd.h>

namespace kobalt {
namespace {

// Each block carries a header in front of the caller's bytes: the links of
// the registry and the size. The header keeps the default new alignment.
struct BlockHeader {
    BlockHeader* previous;
    BlockHeader* next;
    std::size_t size;
};
constexpr std::size_t HEADER_SIZE =
    (sizeof(BlockHeader) + __STDCPP_DEFAULT_NEW_ALIGNMENT__ - 1) / __STDCPP_DEFAULT_NEW_ALIGNMENT__ *
    __STDCPP_DEFAULT_NEW_ALIGNMENT__;

// The live blocks, newest first. Plain data with constant initialisation, so
// it is usable from the first allocation to the last release of any static
// object. The workers of a batch allocate and release file buffers too: the
// lock keeps the links whole.
struct Registry {
    BlockHeader* first;
    std::size_t count;
};
constinit Registry blocks{nullptr, 0};
constinit std::mutex registry_lock;

unsigned char* payload(BlockHeader* header) { return reinterpret_cast<unsigned char*>(header) + HEADER_SIZE; }

}  // namespace

void wipe_memory(void* data, std::size_t size, unsigned char value) {
    if (data == nullptr || size == 0) return;
    std::memset(data, value, size);
    // Tell the compiler the memory is read afterwards, so the fill stays.
    asm volatile("" : : "r"(data) : "memory");
}

void keep_pages_private(const void* data, std::size_t size) noexcept {
    if (data == nullptr || size == 0) return;
    const long page_size = ::sysconf(_SC_PAGESIZE);
    if (page_size <= 0) return;
    const auto page = static_cast<std::uintptr_t>(page_size);
    const auto first = reinterpret_cast<std::uintptr_t>(data) / page * page;
    const auto end = (reinterpret_cast<std::uintptr_t>(data) + size + page - 1) / page * page;
    void* const pages = reinterpret_cast<void*>(first);
    ::mlock(pages, end - first);
    ::madvise(pages, end - first, MADV_DONTDUMP);
}

void* allocate_secret_block(std::size_t size) {
    if (size > std::size_t(-1) - HEADER_SIZE) throw std::bad_alloc();
    auto* header = static_cast<BlockHeader*>(::operator new(HEADER_SIZE + size));
    keep_pages_private(header, HEADER_SIZE + size);
    header->previous = nullptr;
    header->size = size;
    const std::lock_guard guard(registry_lock);
    header->next = blocks.first;
    if (blocks.first != nullptr) blocks.first->previous = header;
    blocks.first = header;
    ++blocks.count;
    return payload(header);
}

void release_secret_block(void* block) noexcept {
    if (block == nullptr) return;
    auto* header = reinterpret_cast<BlockHeader*>(static_cast<unsigned char*>(block) - HEADER_SIZE);
    {
        const std::lock_guard guard(registry_lock);
        if (header->previous != nullptr) {
            header->previous->next = header->next;
        } else {
            blocks.first = header->next;
        }
        if (header->next != nullptr) header->next->previous = header->previous;
        --blocks.count;
    }
    wipe_memory(block, header->size);
    wipe_memory(header, sizeof(BlockHeader));
    ::operator delete(header);
}

void wipe_live_blocks() noexcept {
    const std::lock_guard guard(registry_lock);
    for (BlockHeader* header = blocks.first; header != nullptr; header = header->next) {
        wipe_memory(payload(header), header->size);
    }
}

std::size_t live_secret_blocks() noexcept {
    const std::lock_guard guard(registry_lock);
    return blocks.count;
}

}  // namespace kobalt
