// The bulk entry of the file loop: a run of whole blocks of one file, each
// mode a loop over 32-bit halves that keeps its chaining value in registers
// and writes the chain register back once at the end. The modes whose DES
// inputs are all known in advance hand them to des_crypt_many() in chunks.
#include <algorithm>

#include "des/des.h"
#include "des/des_fast.h"
#include "des/des_many.h"
#include "des/des_tables.h"
#include "platform/secret.h"

namespace kobalt {
namespace {

constexpr std::size_t CHUNK_BLOCKS = 256;

struct Halves {
    std::uint32_t l;
    std::uint32_t r;
};

Halves load(const std::uint8_t* p) { return {load_be32(p), load_be32(p + 4)}; }

void store(std::uint8_t* p, Halves h) {
    store_be32(p, h.l);
    store_be32(p + 4, h.r);
}

Halves encrypted(Halves h) {
    des_fast_block(h.l, h.r, des_fast_tables.encrypt_keys.data());
    return h;
}

// Stack room for one chunk of DES inputs or outputs, wiped when left.
class Scratch {
public:
    Scratch() = default;
    Scratch(const Scratch&) = delete;
    Scratch& operator=(const Scratch&) = delete;
    ~Scratch() { wipe_memory(bytes.data(), bytes.size(), 0); }
    std::array<std::uint8_t, (CHUNK_BLOCKS + 1) * 8> bytes{};
};

void xor_bytes(std::uint8_t* target, const std::uint8_t* source, std::size_t count) {
    for (std::size_t i = 0; i < count; ++i) {
        target[i] = static_cast<std::uint8_t>(target[i] ^ source[i]);
    }
}

// Where a run starts: the vector at a first phase, else the register member.
const std::uint8_t* start_value(bool first, std::span<const std::uint8_t, 8> vector,
                                const std::array<std::uint8_t, 8>& member) {
    return first ? vector.data() : member.data();
}

void cbc_encrypt(std::uint8_t* data, std::size_t blocks, const std::uint8_t* start, ChainRegister& chain) {
    const std::uint32_t* keys = des_fast_tables.encrypt_keys.data();
    Halves previous = load(start);
    Halves input{};
    for (std::size_t i = 0; i < blocks; ++i) {
        std::uint8_t* p = data + 8 * i;
        input = load(p);
        input.l ^= previous.l;
        input.r ^= previous.r;
        previous = input;
        des_fast_block(previous.l, previous.r, keys);
        store(p, previous);
    }
    store(chain.chain_in.data.data(), input);
    store(chain.chain_out.data.data(), previous);
}

void cbc_decrypt(std::uint8_t* data, std::size_t blocks, const std::uint8_t* start, ChainRegister& chain) {
    Scratch ciphertext;
    std::array<std::uint8_t, 8> previous{};
    std::copy_n(start, 8, previous.begin());
    for (std::size_t done = 0; done < blocks;) {
        const std::size_t count = std::min(CHUNK_BLOCKS, blocks - done);
        std::uint8_t* chunk = data + 8 * done;
        std::copy_n(chunk, 8 * count, ciphertext.bytes.begin());
        des_crypt_many(ciphertext.bytes.data(), chunk, count, false);
        xor_bytes(chunk, previous.data(), 8);
        xor_bytes(chunk + 8, ciphertext.bytes.data(), 8 * (count - 1));
        std::copy_n(ciphertext.bytes.begin() + static_cast<std::ptrdiff_t>(8 * (count - 1)), 8, previous.begin());
        done += count;
    }
    chain.chain_in.data = previous;
    std::copy_n(data + 8 * (blocks - 1), 8, chain.chain_out.data.begin());
}

void cfb_encrypt(std::uint8_t* data, std::size_t blocks, const std::uint8_t* start, ChainRegister& chain) {
    Halves shift_register = load(start);
    Halves stream{};
    for (std::size_t i = 0; i < blocks; ++i) {
        std::uint8_t* p = data + 8 * i;
        stream = encrypted(shift_register);
        shift_register = load(p);
        shift_register.l ^= stream.l;
        shift_register.r ^= stream.r;
        store(p, shift_register);
    }
    store(chain.chain_in.data.data(), shift_register);
    store(chain.chain_out.data.data(), stream);
}

void cfb_decrypt(std::uint8_t* data, std::size_t blocks, const std::uint8_t* start, ChainRegister& chain) {
    Scratch stream;
    std::array<std::uint8_t, 8> previous{};
    std::copy_n(start, 8, previous.begin());
    std::size_t count = 0;
    for (std::size_t done = 0; done < blocks; done += count) {
        count = std::min(CHUNK_BLOCKS, blocks - done);
        std::uint8_t* chunk = data + 8 * done;
        std::copy(previous.begin(), previous.end(), stream.bytes.begin());
        std::copy_n(chunk, 8 * (count - 1), stream.bytes.begin() + 8);
        std::copy_n(chunk + 8 * (count - 1), 8, previous.begin());
        des_crypt_many(stream.bytes.data(), stream.bytes.data(), count, true);
        xor_bytes(chunk, stream.bytes.data(), 8 * count);
    }
    chain.chain_in.data = previous;
    std::copy_n(stream.bytes.begin() + static_cast<std::ptrdiff_t>(8 * (count - 1)), 8, chain.chain_out.data.begin());
}

// Drops the leftmost byte of the shift register and appends `incoming`.
void shift_in(Halves& shift_register, std::uint32_t incoming) {
    shift_register.l = (shift_register.l << 8) | (shift_register.r >> 24);
    shift_register.r = (shift_register.r << 8) | incoming;
}

void cfb8_encrypt(std::uint8_t* data, std::size_t bytes, const std::uint8_t* start, ChainRegister& chain) {
    Halves shift_register = load(start);
    Halves stream{};
    for (std::size_t i = 0; i < bytes; ++i) {
        stream = encrypted(shift_register);
        data[i] = static_cast<std::uint8_t>(data[i] ^ (stream.l >> 24));
        shift_in(shift_register, data[i]);
    }
    store(chain.chain_in.data.data(), shift_register);
    store(chain.chain_out.data.data(), stream);
}

// Every DES input is a window of eight bytes over the starting register
// followed by the ciphertext: chunk by chunk, the windows are laid out as
// blocks and encrypted together.
void cfb8_decrypt(std::uint8_t* data, std::size_t bytes, const std::uint8_t* start, ChainRegister& chain) {
    Scratch stream;
    Scratch window;
    std::copy_n(start, 8, window.bytes.begin());
    std::size_t count = 0;
    for (std::size_t done = 0; done < bytes; done += count) {
        count = std::min(CHUNK_BLOCKS, bytes - done);
        std::uint8_t* chunk = data + done;
        std::copy_n(chunk, count, window.bytes.begin() + 8);
        for (std::size_t i = 0; i < count; ++i) {
            std::copy_n(window.bytes.begin() + static_cast<std::ptrdiff_t>(i), 8,
                        stream.bytes.begin() + static_cast<std::ptrdiff_t>(8 * i));
        }
        des_crypt_many(stream.bytes.data(), stream.bytes.data(), count, true);
        for (std::size_t i = 0; i < count; ++i) {
            chunk[i] = static_cast<std::uint8_t>(chunk[i] ^ stream.bytes[8 * i]);
        }
        std::copy_n(window.bytes.begin() + static_cast<std::ptrdiff_t>(count), 8, window.bytes.begin());
    }
    std::copy_n(window.bytes.begin(), 8, chain.chain_in.data.begin());
    std::copy_n(stream.bytes.begin() + static_cast<std::ptrdiff_t>(8 * (count - 1)), 8, chain.chain_out.data.begin());
}

// The DES output is the next DES input, so the inverse permutation of one
// block and the initial permutation of the next cancel: the register stays
// permuted from block to block and only the key stream is permuted back.
void ofb(std::uint8_t* data, std::size_t blocks, const std::uint8_t* start, ChainRegister& chain) {
    const std::uint32_t* keys = des_fast_tables.encrypt_keys.data();
    Halves state = load(start);
    des_fast_ip(state.l, state.r);
    Halves stream{};
    for (std::size_t i = 0; i < blocks; ++i) {
        des_fast_rounds(state.l, state.r, keys);
        std::swap(state.l, state.r);
        stream = state;
        des_fast_fp(stream.l, stream.r);
        std::uint8_t* p = data + 8 * i;
        store(p, {load_be32(p) ^ stream.l, load_be32(p + 4) ^ stream.r});
    }
    store(chain.chain_in.data.data(), stream);
    store(chain.chain_out.data.data(), stream);
}

void ofb8(std::uint8_t* data, std::size_t bytes, const std::uint8_t* start, ChainRegister& chain) {
    Halves shift_register = load(start);
    Halves stream{};
    for (std::size_t i = 0; i < bytes; ++i) {
        stream = encrypted(shift_register);
        data[i] = static_cast<std::uint8_t>(data[i] ^ (stream.l >> 24));
        shift_in(shift_register, stream.l >> 24);
    }
    store(chain.chain_in.data.data(), shift_register);
    store(chain.chain_out.data.data(), stream);
}

// The per-block path, for the one case the fast tables cannot serve: no key
// installed yet.
void cipher_blocks_one_by_one(std::span<std::uint8_t> data, BlockPhase phase, CipherMode mode,
                              std::span<const std::uint8_t, 8> vector) {
    const std::size_t size = block_size_of(mode);
    const BlockPhase next = is_encryption(phase) ? EncryptNext : DecryptNext;
    CountedBlock block_in;
    CountedBlock block_out;
    for (std::size_t offset = 0; offset + size <= data.size(); offset += size) {
        block_in.count = static_cast<std::uint8_t>(size);
        std::copy_n(data.begin() + static_cast<std::ptrdiff_t>(offset), size, block_in.data.begin());
        block_out = block_in;  // a mode number outside 1 to 6 writes nothing
        cipher_block(block_in, block_out, offset == 0 ? phase : next, mode, vector);
        std::copy_n(block_out.data.begin(), size, data.begin() + static_cast<std::ptrdiff_t>(offset));
    }
}

}  // namespace

void cipher_blocks(std::span<std::uint8_t> data, BlockPhase phase, CipherMode mode,
                   std::span<const std::uint8_t, 8> vector) {
    const std::size_t units = data.size() / block_size_of(mode);
    if (units == 0) {
        return;
    }
    if (!des_key_installed()) {
        cipher_blocks_one_by_one(data, phase, mode, vector);
        return;
    }
    ChainRegister& chain = chain_register();
    chain.chain_in.count = 8;
    chain.chain_out.count = 8;
    const bool first = is_first(phase);
    const bool encrypt = is_encryption(phase);
    std::uint8_t* bytes = data.data();
    switch (mode) {
        case CipherMode::Ecb:
            des_crypt_many(bytes, bytes, units, encrypt);
            return;
        case CipherMode::Cbc:
            if (encrypt) {
                cbc_encrypt(bytes, units, start_value(first, vector, chain.chain_out.data), chain);
            } else {
                cbc_decrypt(bytes, units, start_value(first, vector, chain.chain_in.data), chain);
            }
            return;
        case CipherMode::Cfb:
            if (encrypt) {
                cfb_encrypt(bytes, units, start_value(first, vector, chain.chain_in.data), chain);
            } else {
                cfb_decrypt(bytes, units, start_value(first, vector, chain.chain_in.data), chain);
            }
            break;
        case CipherMode::Cfb8:
            if (encrypt) {
                cfb8_encrypt(bytes, units, start_value(first, vector, chain.chain_in.data), chain);
            } else {
                cfb8_decrypt(bytes, units, start_value(first, vector, chain.chain_in.data), chain);
            }
            break;
        case CipherMode::Ofb:
            ofb(bytes, units, start_value(first, vector, chain.chain_in.data), chain);
            break;
        case CipherMode::Ofb8:
            ofb8(bytes, units, start_value(first, vector, chain.chain_in.data), chain);
            break;
        default:
            return;
    }
    chain.chain_out.terminator = 0;  // the feedback modes write chain_out as a DES output block
}

}  // namespace kobalt
