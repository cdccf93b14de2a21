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

constexpr std::size_t CHUNK_BLOCKS = 2048;  // wide enough for the widest bitsliced slices

struct Halves {
    std::uint32_t l;
    std::uint32_t r;
};

Halves load(const std::uint8_t* p) { return {load_be32(p), load_be32(p + 4)}; }

void store(std::uint8_t* p, Halves h) {
    store_be32(p, h.l);
    store_be32(p + 4, h.r);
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

// Halves of a block after the initial permutation (rotated, as the rounds
// want them), and back.
Halves permuted(Halves h) {
    des_fast_ip(h.l, h.r);
    return h;
}

Halves unpermuted(Halves h) {
    des_fast_fp(h.l, h.r);
    return h;
}

// Sixteen rounds and the exchange of halves on permuted halves: the result is
// the permuted DES output, so chaining an output into the next input needs no
// permutation at all; the inverse permutation of the output and the initial
// permutation of the next plaintext lie off that chain.
Halves permuted_rounds(Halves h) {
    des_fast_keyed_rounds(h.l, h.r);
    return {h.r, h.l};
}

void cbc_encrypt(std::uint8_t* data, std::size_t blocks, const std::uint8_t* start, ChainRegister& chain) {
    Halves state = permuted(load(start));
    Halves input{};
    for (std::size_t i = 0; i < blocks; ++i) {
        std::uint8_t* p = data + 8 * i;
        const Halves plain = permuted(load(p));
        input = {state.l ^ plain.l, state.r ^ plain.r};
        state = permuted_rounds(input);
        store(p, unpermuted(state));
    }
    store(chain.chain_in.data.data(), unpermuted(input));
    store(chain.chain_out.data.data(), unpermuted(state));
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
    Halves state = permuted(load(start));
    Halves stream{};
    for (std::size_t i = 0; i < blocks; ++i) {
        std::uint8_t* p = data + 8 * i;
        const Halves plain = permuted(load(p));
        stream = permuted_rounds(state);
        state = {stream.l ^ plain.l, stream.r ^ plain.r};
        store(p, unpermuted(state));
    }
    store(chain.chain_in.data.data(), unpermuted(state));
    store(chain.chain_out.data.data(), unpermuted(stream));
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

// The 8-bit modes keep their shift register permuted, like the 64-bit
// feedback modes. Each byte of the permuted halves gathers one bit column of
// the register's eight bytes, byte 7 in its top bit (held one place left by
// the rotation of the halves), so dropping byte 0 and appending a byte is a
// one-bit shift of every byte plus the spread bits of the new byte.
void shift_in_permuted(Halves& shift_register, std::uint8_t incoming) {
    const auto& spread = des_fast_tables.byte_in[incoming];
    shift_register.l = (std::rotr(shift_register.l, 1) & 0xfefefefeu) | spread[0];
    shift_register.r = (std::rotr(shift_register.r, 1) & 0xfefefefeu) | spread[1];
}

// Byte 0 of the DES output from its permuted halves: the lowest bit of each
// byte (held one place left), alternately from the right and the left half.
std::uint8_t first_output_byte(Halves output) {
    std::uint32_t bits = (((output.r & 0x02020202u) << 1) | (output.l & 0x02020202u)) >> 1;
    bits |= bits >> 6;
    bits |= bits >> 12;
    return static_cast<std::uint8_t>(bits);
}

// CFB8 encryption feeds back the ciphertext byte, OFB8 the key stream byte.
template <bool FEED_KEY_STREAM>
void eight_bit_serial(std::uint8_t* data, std::size_t bytes, const std::uint8_t* start, ChainRegister& chain) {
    Halves shift_register = permuted(load(start));
    Halves output{};
    for (std::size_t i = 0; i < bytes; ++i) {
        output = permuted_rounds(shift_register);
        const std::uint8_t stream = first_output_byte(output);
        data[i] = static_cast<std::uint8_t>(data[i] ^ stream);
        shift_in_permuted(shift_register, FEED_KEY_STREAM ? stream : data[i]);
    }
    store(chain.chain_in.data.data(), unpermuted(shift_register));
    store(chain.chain_out.data.data(), unpermuted(output));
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

void ofb(std::uint8_t* data, std::size_t blocks, const std::uint8_t* start, ChainRegister& chain) {
    Halves state = permuted(load(start));
    Halves stream{};
    for (std::size_t i = 0; i < blocks; ++i) {
        state = permuted_rounds(state);
        stream = unpermuted(state);
        std::uint8_t* p = data + 8 * i;
        store(p, {load_be32(p) ^ stream.l, load_be32(p + 4) ^ stream.r});
    }
    store(chain.chain_in.data.data(), stream);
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
    wipe_memory(&block_in, sizeof block_in, 0);
    wipe_memory(&block_out, sizeof block_out, 0);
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
                eight_bit_serial<false>(bytes, units, start_value(first, vector, chain.chain_in.data), chain);
            } else {
                cfb8_decrypt(bytes, units, start_value(first, vector, chain.chain_in.data), chain);
            }
            break;
        case CipherMode::Ofb:
            ofb(bytes, units, start_value(first, vector, chain.chain_in.data), chain);
            break;
        case CipherMode::Ofb8:
            eight_bit_serial<true>(bytes, units, start_value(first, vector, chain.chain_in.data), chain);
            break;
        default:
            return;
    }
    chain.chain_out.terminator = 0;  // the feedback modes write chain_out as a DES output block
}

}  // namespace kobalt
