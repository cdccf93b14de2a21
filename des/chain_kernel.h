// Internal to des/: what the chain entries share.
#pragma once

#include <span>

#include "des/des.h"

namespace kobalt {

// The chain that stands for the process-wide register in one call of the
// entries that take a BlockPhase; the caller copies its value back.
DesChain register_chain(BlockPhase phase, CipherMode mode, std::span<const std::uint8_t, 8> vector);

// runs_serially() of the chain's mode and direction.
constexpr bool runs_serially(const DesChain& chain) { return runs_serially(chain.mode, chain.encrypt); }

// The serial loops, with an installed key, over runs of whole units whose
// chains all run serially; the chain register's counts are set and the
// chains are marked as begun, as by cipher_blocks(). The chains of each kind
// go to the bitsliced loop when there are enough of them, else to the table
// loop (chain_slices.cpp).
void run_serial_chains(std::span<const ChainRun> runs);

// The table loop: CHAIN_LANES chains at a time, their rounds interleaved
// (chain_lanes.cpp).
void run_table_chains(std::span<const ChainRun> runs);

}  // namespace kobalt
