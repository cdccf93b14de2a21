// The bulk entries: a run of whole blocks of one chain, or of several. The
// modes whose DES inputs are all known in advance hand them to
// des_crypt_many() in chunks; the serial modes go to the interleaving loops
// (chain_lanes.cpp), which keep the chaining value in registers and write the
// chain's value back once at the end.
#include <algorithm>
#include <cassert>
#include <vector>

#include "des/chain_kernel.h"
#include "des/des.h"
#include "des/des_many.h"
#include "des/des_tables.h"
#include "platform/secret.h"

namespace kobalt {
namespace {

constexpr std::size_t CHUNK_BLOCKS = 2048;  // wide enough for the widest bitsliced slices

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

// Where a run of a chain starts: the vector before its first block, else
// the register member.
const std::uint8_t* start_value(const DesChain& chain, const std::array<std::uint8_t, 8>& member) {
    return chain.first ? chain.vector.data() : member.data();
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

// A run of a chain whose DES inputs are all known in advance: ECB, and CBC,
// CFB and CFB8 decryption. The chain's value is written here, at the end.
void cipher_independent(DesChain& chain, std::span<std::uint8_t> data, std::size_t units) {
    ChainRegister& value = chain.value;
    value.chain_in.count = 8;
    value.chain_out.count = 8;
    std::uint8_t* bytes = data.data();
    switch (chain.mode) {
        case CipherMode::Ecb:
            des_crypt_many(bytes, bytes, units, chain.encrypt);
            break;
        case CipherMode::Cbc:
            cbc_decrypt(bytes, units, start_value(chain, value.chain_in.data), value);
            break;
        case CipherMode::Cfb:
            cfb_decrypt(bytes, units, start_value(chain, value.chain_in.data), value);
            value.chain_out.terminator = 0;  // written as a DES output block
            break;
        case CipherMode::Cfb8:
            cfb8_decrypt(bytes, units, start_value(chain, value.chain_in.data), value);
            value.chain_out.terminator = 0;
            break;
        default:
            break;  // nothing beyond the register's counts
    }
    chain.first = false;
}

}  // namespace

void cipher_blocks(DesChain& chain, std::span<std::uint8_t> data) {
    assert(des_key_installed());
    const std::size_t units = data.size() / block_size_of(chain.mode);
    if (units == 0) {
        return;
    }
    // The serial loops keep the chaining value in registers and write it,
    // the register's counts and the chain's start, back themselves; the
    // other modes write them at the end of their run.
    const bool serial = runs_serially(chain);
    if (serial) {
        const ChainRun run{&chain, data.first(units * block_size_of(chain.mode))};
        run_serial_chains(std::span(&run, 1));
    } else {
        cipher_independent(chain, data, units);
    }
}

void cipher_blocks(std::span<std::uint8_t> data, BlockPhase phase, CipherMode mode,
                   std::span<const std::uint8_t, 8> vector) {
    DesChain chain = register_chain(phase, mode, vector);
    cipher_blocks(chain, data);
    chain_register() = chain.value;
}

void cipher_chains(std::span<const ChainRun> runs) {
    assert(des_key_installed());
    // The serial chains go to the interleaving loops together; the others
    // are runs of independent blocks already.
    std::vector<ChainRun> serial;
    for (const ChainRun& run : runs) {
        const std::size_t size = block_size_of(run.chain->mode);
        const std::size_t whole = run.data.size() - run.data.size() % size;
        if (whole != 0 && runs_serially(*run.chain)) {
            serial.push_back({run.chain, run.data.first(whole)});
        } else {
            cipher_blocks(*run.chain, run.data);
        }
    }
    run_serial_chains(serial);
}

}  // namespace kobalt
