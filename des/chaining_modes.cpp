// The six modes of operation, one counted block per call, with the chaining
// state carried from call to call in a chain, or in the process-wide register.
#include <algorithm>

#include "des/chain_kernel.h"
#include "des/des.h"
#include "platform/secret.h"

namespace kobalt {
namespace {

// The process-wide chaining register. register_chain() copies it into each new chain, and the
// BlockPhase form of cipher_block() copies the result back, so successive calls with a "next"
// phase continue from the previous block.
ChainRegister chain_state{};

// Copies count and data; the target keeps its own terminator.
void copy_block(const CountedBlock& source, CountedBlock& target) {
    target.count = source.count;
    target.data = source.data;
}

// Drops byte 0 of the shift register and appends `incoming` as byte 7.
void shift_in(std::array<std::uint8_t, 8>& shift_register, std::uint8_t incoming) {
    // For example, register {a0..a7} with incoming x becomes {a1..a7, x}. This is the 8-bit modes'
    // feedback.
    std::copy(shift_register.begin() + 1, shift_register.end(), shift_register.begin());
    shift_register[7] = incoming;
}

void load_vector(std::array<std::uint8_t, 8>& target, std::span<const std::uint8_t, 8> vector) {
    std::copy(vector.begin(), vector.end(), target.begin());
}

void cbc_block(CountedBlock& block_in, CountedBlock& block_out, BlockPhase phase,
               std::span<const std::uint8_t, 8> vector, ChainRegister& chain) {
    if (is_encryption(phase)) {
        // Plaintext is XORed in place, so the caller's block_in keeps the XORed value. The first
        // block uses the vector, and later blocks use the previous ciphertext held in chain_out.
        xor8(block_in.data, is_first(phase) ? vector : std::span<const std::uint8_t, 8>(chain.chain_out.data));
        des_block(block_in, block_out, phase);
        // chain_out keeps the ciphertext for the next block's XOR.
        copy_block(block_out, chain.chain_out);
        copy_block(block_in, chain.chain_in);
    } else {
        des_block(block_in, block_out, phase);
        xor8(block_out.data, is_first(phase) ? vector : std::span<const std::uint8_t, 8>(chain.chain_in.data));
        copy_block(block_out, chain.chain_out);
        copy_block(block_in, chain.chain_in);
    }
}

void cfb_block(CountedBlock& block_in, CountedBlock& block_out, BlockPhase phase, ChainRegister& chain) {
    // Feedback modes always run DES forwards. The keystream block is E(chain_in), even when
    // decrypting.
    des_block(chain.chain_in, chain.chain_out, EncryptNext);
    if (is_encryption(phase)) {
        xor8(block_in.data, chain.chain_out.data);
        copy_block(block_in, block_out);
        // The ciphertext is fed back as the next DES input.
        copy_block(block_out, chain.chain_in);
    } else {
        // The ciphertext must be saved before the XOR on the next line overwrites block_in with
        // plaintext.
        copy_block(block_in, chain.chain_in);
        xor8(block_in.data, chain.chain_out.data);
        copy_block(block_in, block_out);
    }
}

void cfb8_block(const CountedBlock& block_in, CountedBlock& block_out, BlockPhase phase, ChainRegister& chain) {
    des_block(chain.chain_in, chain.chain_out, EncryptNext);
    // Only byte 0 of block_out changes. Its count is copied from the input rather than set to 8.
    block_out.data[0] = static_cast<std::uint8_t>(block_in.data[0] ^ chain.chain_out.data[0]);
    // The ciphertext byte is shifted in: the output when encrypting, the input when decrypting.
    shift_in(chain.chain_in.data, is_encryption(phase) ? block_out.data[0] : block_in.data[0]);
    block_out.count = block_in.count;
}

void ofb_block(CountedBlock& block_in, CountedBlock& block_out, ChainRegister& chain) {
    des_block(chain.chain_in, chain.chain_out, EncryptNext);
    xor8(block_in.data, chain.chain_out.data);
    copy_block(block_in, block_out);
    // The keystream itself is fed back, so encryption and decryption are the same operation.
    copy_block(chain.chain_out, chain.chain_in);
}

void ofb8_block(const CountedBlock& block_in, CountedBlock& block_out, ChainRegister& chain) {
    des_block(chain.chain_in, chain.chain_out, EncryptNext);
    block_out.data[0] = static_cast<std::uint8_t>(block_in.data[0] ^ chain.chain_out.data[0]);
    shift_in(chain.chain_in.data, chain.chain_out.data[0]);
    block_out.count = block_in.count;
}

}  // namespace

ChainRegister& chain_register() { return chain_state; }

DesChain::~DesChain() { wipe_memory(this, sizeof *this, 0); }

DesChain register_chain(BlockPhase phase, CipherMode mode, std::span<const std::uint8_t, 8> vector) {
    // Direction and first-ness come from the phase. The chaining value starts as a copy of the
    // register.
    DesChain chain{.mode = mode, .encrypt = is_encryption(phase), .first = is_first(phase), .value = chain_state};
    std::copy(vector.begin(), vector.end(), chain.vector.begin());
    return chain;
}

void xor8(std::span<std::uint8_t, 8> target, std::span<const std::uint8_t, 8> source) {
    for (std::size_t i = 0; i < 8; ++i) {
        target[i] = static_cast<std::uint8_t>(target[i] ^ source[i]);
    }
}

void des_block(const CountedBlock& block_in, CountedBlock& block_out, BlockPhase phase) {
    if (is_encryption(phase)) {
        des_encrypt(block_in.data, block_out.data);
    } else {
        des_decrypt(block_in.data, block_out.data);
    }
    // Every DES call yields a full block (count 8, terminator 0), whatever count block_in had.
    block_out.terminator = 0;
    block_out.count = 8;
}

void cipher_block(DesChain& chain, CountedBlock& block_in, CountedBlock& block_out) {
    const BlockPhase phase = phase_of(chain);
    ChainRegister& value = chain.value;
    // The register's counts are forced to 8 on every call, since the 8-bit modes leave them unset.
    value.chain_in.count = 8;
    value.chain_out.count = 8;
    const CipherMode mode = chain.mode;
    const bool feedback = mode == CipherMode::Cfb || mode == CipherMode::Cfb8 || mode == CipherMode::Ofb ||
                          mode == CipherMode::Ofb8;
    // Feedback modes seed chain_in from the vector on the first block. CBC instead reads the
    // vector directly inside cbc_block(), and ECB never touches the chain.
    if (feedback && chain.first) {
        load_vector(value.chain_in.data, chain.vector);
    }
    switch (mode) {
        case CipherMode::Ecb:
            des_block(block_in, block_out, phase);
            break;
        case CipherMode::Cbc:
            cbc_block(block_in, block_out, phase, chain.vector, value);
            break;
        case CipherMode::Cfb:
            cfb_block(block_in, block_out, phase, value);
            break;
        case CipherMode::Cfb8:
            cfb8_block(block_in, block_out, phase, value);
            break;
        case CipherMode::Ofb:
            ofb_block(block_in, block_out, value);
            break;
        case CipherMode::Ofb8:
            ofb8_block(block_in, block_out, value);
            break;
        // An unrecognised mode leaves block_out as it was but still clears first below.
        default:
            break;
    }
    // This is cleared after any block, so only the chain's first call uses the vector.
    chain.first = false;
}

void cipher_block(CountedBlock& block_in, CountedBlock& block_out, BlockPhase phase, CipherMode mode,
                  std::span<const std::uint8_t, 8> vector) {
    DesChain chain = register_chain(phase, mode, vector);
    cipher_block(chain, block_in, block_out);
    // The value is published back to the register before the local chain is destroyed and wiped by
    // ~DesChain().
    chain_register() = chain.value;
}

}  // namespace kobalt
