#include "tests/des_support.h"

#include <algorithm>
#include <stdexcept>

namespace kobalt::test {

Bytes from_hex(const std::string& text) {
    if (text.size() % 2 != 0) {
        throw std::invalid_argument("odd hex length: " + text);
    }
    Bytes bytes;
    for (std::size_t i = 0; i < text.size(); i += 2) {
        bytes.push_back(static_cast<std::uint8_t>(std::stoul(text.substr(i, 2), nullptr, 16)));
    }
    return bytes;
}

std::string to_hex(std::span<const std::uint8_t> bytes) {
    static const char digits[] = "0123456789abcdef";
    std::string text;
    for (std::uint8_t b : bytes) {
        text += digits[b >> 4];
        text += digits[b & 0x0f];
    }
    return text;
}

DesKey key_from_hex(const std::string& text) {
    const Bytes bytes = from_hex(text);
    if (bytes.size() != 8) {
        throw std::invalid_argument("not 8 bytes: " + text);
    }
    DesKey key{};
    std::copy(bytes.begin(), bytes.end(), key.begin());
    return key;
}

BlockPhase next_phase(BlockPhase phase) { return is_encryption(phase) ? EncryptNext : DecryptNext; }

namespace {

// One block at a time the way the file loop does it; `cipher` transforms a
// block with its phase.
template <class Cipher>
Bytes per_block(CipherMode mode, BlockPhase first_phase, const Bytes& input, Cipher cipher) {
    const std::size_t size = block_size_of(mode);
    Bytes output;
    for (std::size_t offset = 0; offset < input.size(); offset += size) {
        const std::size_t count = std::min(size, input.size() - offset);
        CountedBlock block_in;
        CountedBlock block_out;
        block_in.count = static_cast<std::uint8_t>(count);
        std::copy_n(input.begin() + static_cast<std::ptrdiff_t>(offset), count, block_in.data.begin());
        cipher(block_in, block_out, offset == 0 ? first_phase : next_phase(first_phase));
        output.insert(output.end(), block_out.data.begin(), block_out.data.begin() + static_cast<std::ptrdiff_t>(count));
    }
    return output;
}

// Whole blocks in calls of `split` bytes; `cipher` transforms a run with the
// phase of its first block.
template <class Cipher>
Bytes in_runs(CipherMode mode, BlockPhase first_phase, const Bytes& input, std::size_t split, Cipher cipher) {
    const std::size_t size = block_size_of(mode);
    Bytes data = input;
    data.resize((input.size() + size - 1) / size * size, 0);
    if (split == 0) {
        split = data.size();
    }
    BlockPhase phase = first_phase;
    for (std::size_t offset = 0; offset < data.size(); offset += split) {
        const std::size_t length = std::min(split, data.size() - offset);
        cipher(std::span(data).subspan(offset, length), phase);
        phase = next_phase(first_phase);
    }
    data.resize(input.size());
    return data;
}

}  // namespace

Bytes cipher_per_block(CipherMode mode, BlockPhase first_phase, const DesVector& vector, const Bytes& input) {
    return per_block(mode, first_phase, input, [&](CountedBlock& in, CountedBlock& out, BlockPhase phase) {
        cipher_block(in, out, phase, mode, vector);
    });
}

Bytes cipher_bulk(CipherMode mode, BlockPhase first_phase, const DesVector& vector, const Bytes& input,
                  std::size_t split) {
    return in_runs(mode, first_phase, input, split, [&](std::span<std::uint8_t> run, BlockPhase phase) {
        cipher_blocks(run, phase, mode, vector);
    });
}

DesChain new_chain(CipherMode mode, BlockPhase first_phase, const DesVector& vector) {
    return DesChain{.mode = mode, .encrypt = is_encryption(first_phase), .first = true, .vector = vector};
}

Bytes cipher_chain_per_block(CipherMode mode, BlockPhase first_phase, const DesVector& vector, const Bytes& input) {
    DesChain chain = new_chain(mode, first_phase, vector);
    return per_block(mode, first_phase, input,
                     [&](CountedBlock& in, CountedBlock& out, BlockPhase) { cipher_block(chain, in, out); });
}

Bytes cipher_chain_bulk(CipherMode mode, BlockPhase first_phase, const DesVector& vector, const Bytes& input,
                        std::size_t split) {
    DesChain chain = new_chain(mode, first_phase, vector);
    return in_runs(mode, first_phase, input, split,
                   [&](std::span<std::uint8_t> run, BlockPhase) { cipher_blocks(chain, run); });
}

}  // namespace kobalt::test
