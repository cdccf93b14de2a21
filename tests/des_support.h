// Helpers for the DES engine tests: hex text, the six modes by name, the
// known-answer file, random data and registers, and running a mode over a
// buffer either one cipher_block() call per block or through cipher_blocks(),
// on the process-wide register or on a chain.
#pragma once

#include <array>
#include <cstdint>
#include <random>
#include <span>
#include <string>
#include <vector>

#include "des/des.h"

namespace kobalt::test {

using Bytes = std::vector<std::uint8_t>;

Bytes from_hex(const std::string& text);
std::string to_hex(std::span<const std::uint8_t> bytes);
DesKey key_from_hex(const std::string& text);

// The six modes, with the names that tests/data/des-kat.txt gives them.
struct NamedMode {
    CipherMode mode;
    const char* name;
};
inline constexpr std::array<NamedMode, 6> DES_MODES = {{
    {CipherMode::Ecb, "ecb"},
    {CipherMode::Cbc, "cbc"},
    {CipherMode::Cfb, "cfb"},
    {CipherMode::Cfb8, "cfb8"},
    {CipherMode::Ofb, "ofb"},
    {CipherMode::Ofb8, "ofb8"},
}};

// The name of `mode`, or "mode N" for a number outside the six.
std::string mode_name(CipherMode mode);
// The mode of a name; CipherMode::None for an unknown one.
CipherMode mode_named(const std::string& name);

// One row of tests/data/des-kat.txt: "MODE KEY IV PLAINTEXT CIPHERTEXT
// [TIMES]" in hex, '-' for no IV. With TIMES the mode is applied that many
// times, each from the vector to the output of the time before.
struct KatRow {
    int line = 0;
    CipherMode mode = CipherMode::None;
    DesKey key{};
    DesVector vector{};
    Bytes plaintext;
    Bytes ciphertext;
    unsigned times = 1;
};

// Every row of the file, in order; throws std::runtime_error on a row it
// cannot read, or when there is none.
std::vector<KatRow> read_des_kat();

// Random bytes, and a register left by earlier work (random bytes, odd
// counts and terminators), so that later phases have something to continue
// from.
Bytes random_bytes(std::mt19937& random, std::size_t length);
DesVector random_block(std::mt19937& random);
ChainRegister random_register(std::mt19937& random);

// EXPECTs every field of the two registers equal.
void expect_same_register(const ChainRegister& expected, const ChainRegister& actual);

// Runs `mode` over `input` the way the file loop does, one cipher_block() call
// per block; a short last block of a 64-bit mode is handed over with its
// count and its missing bytes zero, and only its valid bytes are kept.
Bytes cipher_per_block(CipherMode mode, BlockPhase first_phase, const DesVector& vector, const Bytes& input);

// The same through cipher_blocks(), in calls of `split` bytes each (0 for one
// call); the input is completed with zero bytes to whole blocks and the
// output cut back to the input's length.
Bytes cipher_bulk(CipherMode mode, BlockPhase first_phase, const DesVector& vector, const Bytes& input,
                  std::size_t split = 0);

// The same two through a chain of their own: one cipher_block(DesChain&, ...)
// per block, or cipher_blocks(DesChain&, ...) in calls of `split` bytes.
Bytes cipher_chain_per_block(CipherMode mode, BlockPhase first_phase, const DesVector& vector, const Bytes& input);
Bytes cipher_chain_bulk(CipherMode mode, BlockPhase first_phase, const DesVector& vector, const Bytes& input,
                        std::size_t split = 0);

// A chain before its first block.
DesChain new_chain(CipherMode mode, BlockPhase first_phase, const DesVector& vector);

BlockPhase next_phase(BlockPhase phase);

}  // namespace kobalt::test
