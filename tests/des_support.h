// Helpers for the DES engine tests: hex text, and running a mode over a
// buffer either one cipher_block() call per block or through cipher_blocks(),
// on the process-wide register or on a chain.
#pragma once

#include <cstdint>
#include <span>
#include <string>
#include <vector>

#include "des/des.h"

namespace kobalt::test {

using Bytes = std::vector<std::uint8_t>;

Bytes from_hex(const std::string& text);
std::string to_hex(std::span<const std::uint8_t> bytes);
DesKey key_from_hex(const std::string& text);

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
