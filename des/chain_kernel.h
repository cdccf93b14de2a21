// Internal to des/: what the chain entries share.
#pragma once

#include <span>

#include "des/des.h"

namespace kobalt {

// The chain that stands for the process-wide register in one call of the
// entries that take a BlockPhase; the caller copies its value back.
DesChain register_chain(BlockPhase phase, CipherMode mode, std::span<const std::uint8_t, 8> vector);

// Whether each DES input of the chain depends on the DES output before it:
// CBC, CFB and CFB8 encryption, OFB and OFB8.
constexpr bool runs_serially(const DesChain& chain) {
    switch (chain.mode) {
        case CipherMode::Cbc:
        case CipherMode::Cfb:
        case CipherMode::Cfb8: return chain.encrypt;
        case CipherMode::Ofb:
        case CipherMode::Ofb8: return true;
        default: return false;
    }
}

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
