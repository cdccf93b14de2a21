// Helpers for the file loop and erase tests: an independent DES (libcrypto)
// applied to whole files, test files, and running a step in a child process
// (with dropped privileges, or to keep the break flag out of this process).
#pragma once

#include <cstdint>
#include <filesystem>
#include <functional>
#include <string>
#include <vector>

#include "des/des.h"

namespace kobalt::test {

using Bytes = std::vector<std::uint8_t>;

inline constexpr DesKey FILE_TEST_KEY = {0x13, 0x34, 0x57, 0x79, 0x9B, 0xBC, 0xDF, 0xF1};
inline constexpr DesVector FILE_TEST_VECTOR = {0x12, 0x34, 0x56, 0x78, 0x90, 0xAB, 0xCD, 0xEF};

// libcrypto's output of `mode` over `input` from FILE_TEST_VECTOR with
// FILE_TEST_KEY. ECB and CBC take whole blocks only.
Bytes reference_cipher(CipherMode mode, bool encrypt, const Bytes& input);
// The source as encryption sees it: completed with 0x1A to whole blocks in
// the 64-bit modes.
Bytes with_fill(CipherMode mode, Bytes source);
// Seeded pseudo-random bytes.
Bytes random_bytes(std::size_t length, unsigned seed);

struct ChildOutcome {
    int status = -1;    // ProcessExit status, 0 when the step returned
    std::string text;   // what the step wrote to the console
};

// Runs `step` in a forked child under a capture console and returns how it
// ended. With `drop_privileges` the child first becomes user and group 65534.
ChildOutcome run_in_child(const std::function<void()>& step, bool drop_privileges = false);

// Lets every user into `folder` (for a child with dropped privileges).
void open_to_everyone(const std::filesystem::path& folder);

}  // namespace kobalt::test
