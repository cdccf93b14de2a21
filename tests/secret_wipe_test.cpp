// What the exit wipe and the bulk entry leave behind: no key material in the
// engine's static memory or the console buffer, no plaintext on the stack.
#include <gtest/gtest.h>

#include <algorithm>
#include <array>
#include <cstdint>
#include <span>
#include <stdexcept>
#include <string>
#include <string_view>
#include <unistd.h>
#include <vector>

#include "des/des.h"
#include "des/des_tables.h"
#include "front/front.h"
#include "platform/console.h"
#include "platform/secret.h"
#include "tests/support.h"

namespace kobalt {
namespace {

constexpr DesKey KEY = {0x13, 0x34, 0x57, 0x79, 0x9B, 0xBC, 0xDF, 0xF1};
constexpr DesVector VECTOR = {0x12, 0x34, 0x56, 0x78, 0x90, 0xAB, 0xCD, 0xEF};

template <class Haystack, class Needle>
bool contains(const Haystack& haystack, const Needle& needle) {
    // True when needle occurs as one contiguous run anywhere in haystack. An empty needle matches
    // any non-empty haystack but not an empty one, because std::search then returns
    // haystack.begin().
    return std::search(haystack.begin(), haystack.end(), needle.begin(), needle.end()) != haystack.end();
}

// Views the pattern as std::byte so it can be compared with the engine's regions, which are spans
// of std::byte, and reports whether any one region holds the whole pattern.
bool any_region_contains(const DesKeyMemory& memory, std::span<const std::uint8_t> pattern) {
    const auto bytes = std::as_bytes(pattern);
    return std::any_of(memory.begin(), memory.end(), [&](std::span<std::byte> region) { return contains(region, bytes); });
}

TEST(SecretWipe, ExitWipeLeavesNoKeyInTheEngine) {
    test::FakePlatform platform;
    des_set_key(KEY);
    // Every mode once, so that the round keys, the masks and the chaining
    // register have all been used.
    std::vector<std::uint8_t> data(8 * 4099, 0x61);
    for (const CipherMode mode : {CipherMode::Ecb, CipherMode::Cbc, CipherMode::Cfb, CipherMode::Cfb8,
                                  CipherMode::Ofb, CipherMode::Ofb8}) {
        // Each mode encrypts and then decrypts, so the buffer holds the same bytes before the next
        // mode starts.
        cipher_blocks(data, EncryptFirst, mode, VECTOR);
        cipher_blocks(data, DecryptFirst, mode, VECTOR);
    }
    // auto drops any reference, so this is a copy of the subkeys. It stays intact as a search
    // pattern after the wipe clears the engine's own tables.
    const auto subkeys = des_tables().subkeys;
    // The spans are taken before the wipe and point into the engine's storage, so reading them
    // after exit_wipe shows what the wipe left there.
    const DesKeyMemory memory = des_key_memory();
    // The search finds the key where it lies before the wipe.
    ASSERT_TRUE(any_region_contains(memory, KEY));
    ASSERT_TRUE(any_region_contains(memory, subkeys[0]));
    const std::uint64_t builds = des_table_builds();

    exit_wipe();

    EXPECT_FALSE(des_key_installed());
    EXPECT_FALSE(any_region_contains(memory, KEY));
    for (std::size_t n = 0; n < subkeys.size(); ++n) {
        SCOPED_TRACE("subkey K" + std::to_string(n + 1));
        EXPECT_FALSE(any_region_contains(memory, subkeys[n]));
    }
    // Beyond the known patterns, every byte of every region must be zero.
    for (std::size_t r = 0; r < memory.size(); ++r) {
        SCOPED_TRACE("region " + std::to_string(r));
        EXPECT_TRUE(std::all_of(memory[r].begin(), memory[r].end(), [](std::byte b) { return b == std::byte{0}; }));
    }

    // The same key installed again is built afresh and encrypts correctly.
    des_set_key(KEY);
    // Exactly one new build shows that installing the same key again rebuilds the tables rather
    // than reusing wiped state.
    EXPECT_EQ(des_table_builds(), builds + 1);
    const std::array<std::uint8_t, 8> plain{0x01, 0x23, 0x45, 0x67, 0x89, 0xAB, 0xCD, 0xEF};
    std::array<std::uint8_t, 8> cipher{};
    des_encrypt(plain, cipher);
    // The expected ciphertext of this fixed plaintext under KEY, so the rebuilt tables must match
    // it exactly.
    EXPECT_EQ(cipher, (std::array<std::uint8_t, 8>{0x85, 0xE8, 0x13, 0x54, 0x0F, 0x0A, 0xB4, 0x05}));
}

// Standard output into a pipe for one scope.
class CapturedStdout {
public:
    CapturedStdout() {
        if (::pipe(pipe_) != 0) throw std::runtime_error("pipe failed");
        // saved_ keeps the original standard output so restore can put it back.
        saved_ = ::dup(STDOUT_FILENO);
        ::dup2(pipe_[1], STDOUT_FILENO);
    }
    ~CapturedStdout() {
        restore();
        ::close(pipe_[0]);
    }
    CapturedStdout(const CapturedStdout&) = delete;
    CapturedStdout& operator=(const CapturedStdout&) = delete;
    // Puts standard output back and returns what reached the pipe.
    std::string restore() {
        // Once restored, later calls return empty. This lets the destructor call restore after an
        // explicit call without touching descriptors twice.
        if (saved_ < 0) return {};
        ::dup2(saved_, STDOUT_FILENO);
        ::close(saved_);
        ::close(pipe_[1]);
        saved_ = -1;
        std::string text;
        std::array<char, 4096> chunk{};
        for (ssize_t n; (n = ::read(pipe_[0], chunk.data(), chunk.size())) > 0;) text.append(chunk.data(), static_cast<std::size_t>(n));
        return text;
    }

private:
    int pipe_[2]{-1, -1};
    int saved_ = -1;
};

TEST(SecretWipe, ConsoleBufferIsWipedOnceWrittenOut) {
    set_console(nullptr);
    const std::string key_text = "da-49-2c-f4-7a-c2-01-86";
    const std::string line = "\nDES keyphrase packed to: " + key_text + "\n";
    CapturedStdout captured;
    console().write(line);
    // Taken before the wipe, to show the buffer really held the key text. Otherwise the checks
    // after the wipe would prove nothing.
    const bool held_before = contains(standard_output_memory(), key_text);
    exit_wipe();
    const std::string written = captured.restore();

    EXPECT_TRUE(held_before);
    // Equal output shows the line reached standard output before the wipe cleared the buffer.
    EXPECT_EQ(written, line);
    EXPECT_FALSE(contains(standard_output_memory(), key_text));
    // The rest of the line must go too, not only the key digits.
    EXPECT_FALSE(contains(standard_output_memory(), std::string_view("packed to")));
}

// The stack below the caller's frame, as earlier calls left it.
constexpr std::size_t PROBE_BYTES = 256 * 1024;

// noinline keeps this frame as a separate call below the caller, over the same stack the later
// probed calls use.
[[gnu::noinline]] void clear_stack_below() {
    std::array<std::uint8_t, PROBE_BYTES> area;
    wipe_memory(area.data(), area.size(), 0);
}

[[gnu::noinline]] bool stack_below_holds(std::span<const std::uint8_t> pattern) {
    std::array<std::uint8_t, PROBE_BYTES> area;  // not initialised: read what is there
    // The empty asm takes the array's address and clobbers memory. The compiler must then treat
    // the uninitialised bytes as used and cannot drop the array.
    asm volatile("" : : "r"(area.data()) : "memory");
    return contains(area, pattern);
}

[[gnu::noinline]] void leave_on_stack(std::span<const std::uint8_t> pattern) {
    std::array<std::uint8_t, 4096> scratch{};
    // The marker sits at offset 1000 of a frame that is dead once the function returns. The probe
    // must still find it there.
    std::copy(pattern.begin(), pattern.end(), scratch.begin() + 1000);
    asm volatile("" : : "r"(scratch.data()) : "memory");
}

// A separate noinline call puts cipher_blocks' frames in the stack area that stack_below_holds
// reads afterwards.
[[gnu::noinline]] void run_bulk(std::vector<std::uint8_t>& data, BlockPhase phase, CipherMode mode) {
    cipher_blocks(data, phase, mode, VECTOR);
}

TEST(SecretWipe, BulkEntryLeavesNoPlaintextOnTheStack) {
#if !defined(__OPTIMIZE__) || defined(__SANITIZE_ADDRESS__)
    GTEST_SKIP() << "needs an optimised build without AddressSanitizer: otherwise values that live in "
                    "registers are kept in stack slots";
#endif
    const std::array<std::uint8_t, 8> marker{'P', 'L', 'A', 'I', 'N', '-', '#', '7'};
    // The probe sees what a call leaves behind.
    clear_stack_below();
    leave_on_stack(marker);
    // This shows the probe can see a called function's leftovers. Without it, a clean result below
    // would prove nothing.
    ASSERT_TRUE(stack_below_holds(marker));

    struct Case {
        const char* name;
        CipherMode mode;
        bool encrypt;
        std::size_t blocks;  // a run long enough for whole bitsliced slices and a rest
    };
    const Case cases[] = {
        {"ECB decryption", CipherMode::Ecb, false, 1100},  {"ECB encryption", CipherMode::Ecb, true, 1100},
        {"CBC decryption", CipherMode::Cbc, false, 1100},  {"CBC encryption", CipherMode::Cbc, true, 100},
        {"CFB decryption", CipherMode::Cfb, false, 1100},  {"CFB8 decryption", CipherMode::Cfb8, false, 1100},
        {"CFB8 encryption", CipherMode::Cfb8, true, 100},  {"OFB", CipherMode::Ofb, true, 100},
    };
    des_set_key(KEY);
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        std::vector<std::uint8_t> data;
        for (std::size_t i = 0; i < c.blocks; ++i) data.insert(data.end(), marker.begin(), marker.end());
        if (!c.encrypt) {
            // Decryption cases first encrypt outside the probed call, so the probed run starts
            // from ciphertext that no longer holds the marker.
            cipher_blocks(data, EncryptFirst, c.mode, VECTOR);
            ASSERT_FALSE(contains(data, marker));
        }
        // Cleared before each run, so only leftovers from run_bulk itself can match.
        clear_stack_below();
        run_bulk(data, c.encrypt ? EncryptFirst : DecryptFirst, c.mode);
        // Encryption must remove the marker from the data, and decryption must bring it back.
        EXPECT_EQ(contains(data, marker), !c.encrypt);
        EXPECT_FALSE(stack_below_holds(marker));
    }
}

}  // namespace
}  // namespace kobalt
