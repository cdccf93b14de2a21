// The DES engine: standard DES (FIPS PUB 46) and six modes of operation
// (FIPS PUB 81) over counted blocks with one process-wide chaining register.
//
// Underneath, the key's tables are shared and read-only once installed, and
// each file's chaining value lives in its own DesChain: several chains may be
// ciphered at once, from several threads too, as long as no key is being
// installed meanwhile. The process-wide register and the entries that take a
// BlockPhase are a thin layer over the chain entries.
//
// Table lookups depend on key and data: this engine is not constant-time.
#pragma once

#include <array>
#include <cstddef>
#include <cstdint>
#include <span>

namespace kobalt {

// Mode of operation; 0 is "not recognised". Other numbers may be passed to
// cipher_block() and do nothing.
enum class CipherMode : std::uint16_t {
    None = 0,
    Ecb = 1,
    Cbc = 2,
    Cfb = 3,   // 64-bit cipher feedback
    Cfb8 = 4,  // 8-bit cipher feedback
    Ofb = 5,   // 64-bit output feedback
    Ofb8 = 6,  // 8-bit output feedback
};

// Bytes per block that the file loop reads in a mode: 1 in the 8-bit modes.
constexpr std::size_t block_size_of(CipherMode mode) {
    return (mode == CipherMode::Cfb8 || mode == CipherMode::Ofb8) ? 1 : 8;
}

// Code handed with each block; 3 and 4 are also the /E and /D directions.
enum BlockPhase : std::uint16_t {
    EncryptNext = 1,
    DecryptNext = 2,
    EncryptFirst = 3,
    DecryptFirst = 4,
};

constexpr bool is_encryption(BlockPhase phase) { return phase == EncryptNext || phase == EncryptFirst; }
constexpr bool is_first(BlockPhase phase) { return phase == EncryptFirst || phase == DecryptFirst; }

using DesKey = std::array<std::uint8_t, 8>;
using DesVector = std::array<std::uint8_t, 8>;

// One block between the file loop and the modes: a count of valid bytes,
// eight data bytes (byte 0 holds DES bits 1 to 8) and a terminating zero.
struct CountedBlock {
    std::uint8_t count = 0;
    std::array<std::uint8_t, 8> data{};
    std::uint8_t terminator = 0;
};

// The state of the chaining modes, one for the whole process.
struct ChainRegister {
    CountedBlock chain_in;
    CountedBlock chain_out;
};

ChainRegister& chain_register();

// One file's chain: its mode and direction, whether its next block is the
// file's first (which starts from the vector), and its chaining value, kept
// as the register would hold it. Wiped when destroyed.
struct DesChain {
    CipherMode mode = CipherMode::None;
    bool encrypt = true;
    bool first = true;
    DesVector vector{};
    ChainRegister value{};

    ~DesChain();
};

// The phase of the chain's next block.
constexpr BlockPhase phase_of(const DesChain& chain) {
    if (chain.encrypt) return chain.first ? EncryptFirst : EncryptNext;
    return chain.first ? DecryptFirst : DecryptNext;
}

// Installs a key; does nothing when it equals the key installed last.
void des_set_key(std::span<const std::uint8_t, 8> key);

// The static memory that holds key material or chaining values: the tables
// and round keys built from the installed key, the bitslice round-key masks,
// the last key and the installed state, and the ChainRegister.
using DesKeyMemory = std::array<std::span<std::byte>, 6>;
DesKeyMemory des_key_memory();
// Wipes all of it with zero bytes, back to the state before the first key:
// no key installed. For the exit wipe.
void des_wipe_key();

// One 64-bit block; input and output may be the same bytes.
void des_encrypt(std::span<const std::uint8_t, 8> input, std::span<std::uint8_t, 8> output);
void des_decrypt(std::span<const std::uint8_t, 8> input, std::span<std::uint8_t, 8> output);

void xor8(std::span<std::uint8_t, 8> target, std::span<const std::uint8_t, 8> source);
void des_block(const CountedBlock& block_in, CountedBlock& block_out, BlockPhase phase);
void cipher_block(CountedBlock& block_in, CountedBlock& block_out, BlockPhase phase, CipherMode mode,
                  std::span<const std::uint8_t, 8> vector);

// Bulk entry for the file loop: transforms `data` in place, a run of whole
// blocks of one file (data.size() a multiple of block_size_of(mode)). The
// first block carries `phase`; later blocks the matching "next" phase. The
// result, the ChainRegister after the call included, equals that of calling
// cipher_block() once per block with full blocks. A key must be installed
// (des_set_key()); the bulk entries run on the tables it builds.
void cipher_blocks(std::span<std::uint8_t> data, BlockPhase phase, CipherMode mode,
                   std::span<const std::uint8_t, 8> vector);

// The same on a chain of its own: cipher_block() and cipher_blocks() above
// with the phase phase_of(chain) and the chain's value in place of the
// register. Once a block has been ciphered, the chain's next block is no
// longer the first.
void cipher_block(DesChain& chain, CountedBlock& block_in, CountedBlock& block_out);
void cipher_blocks(DesChain& chain, std::span<std::uint8_t> data);

// Whether each DES input of the mode and direction depends on the DES
// output before it: CBC, CFB and CFB8 encryption, OFB and OFB8. The blocks of
// the others (ECB, and CBC, CFB and CFB8 decryption) can be ciphered apart.
constexpr bool runs_serially(CipherMode mode, bool encrypt) {
    switch (mode) {
        case CipherMode::Cbc:
        case CipherMode::Cfb:
        case CipherMode::Cfb8: return encrypt;
        case CipherMode::Ofb:
        case CipherMode::Ofb8: return true;
        default: return false;
    }
}

// One chain's share of cipher_chains(): whole blocks of its mode, in place.
struct ChainRun {
    DesChain* chain;
    std::span<std::uint8_t> data;
};

// Advances several distinct chains, each over its own data, with the results
// of cipher_blocks(*run.chain, run.data) for each run. Chains in the serial
// modes (CBC, CFB and CFB8 encryption, OFB, OFB8) run side by side, one loop
// per mode: with enough chains of a mode, one bitsliced slice ciphers the
// next block of each at once; with fewer, CHAIN_LANES at a time, their rounds
// interleaved so that the lookups of one fill the waits of the others. When
// one ends, the next waiting chain of the same mode takes its place. Any
// lengths, zero included.
inline constexpr std::size_t CHAIN_LANES = 3;
void cipher_chains(std::span<const ChainRun> runs);

// How many chains of `mode` and direction to hand to one cipher_chains()
// call when `available` are at hand: in the serial modes, up to a slice's
// worth when that many are enough for the bitsliced loop; else at most
// CHAIN_LANES. At least 1.
std::size_t preferred_chains(CipherMode mode, bool encrypt, std::size_t available);

}  // namespace kobalt
