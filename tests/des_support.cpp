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

Bytes cipher_per_block(CipherMode mode, BlockPhase first_phase, const DesVector& vector, const Bytes& input) {
    const std::size_t size = block_size_of(mode);
    Bytes output;
    for (std::size_t offset = 0; offset < input.size(); offset += size) {
        const std::size_t count = std::min(size, input.size() - offset);
        CountedBlock block_in;
        CountedBlock block_out;
        block_in.count = static_cast<std::uint8_t>(count);
        std::copy_n(input.begin() + static_cast<std::ptrdiff_t>(offset), count, block_in.data.begin());
        cipher_block(block_in, block_out, offset == 0 ? first_phase : next_phase(first_phase), mode, vector);
        output.insert(output.end(), block_out.data.begin(), block_out.data.begin() + static_cast<std::ptrdiff_t>(count));
    }
    return output;
}

Bytes cipher_bulk(CipherMode mode, BlockPhase first_phase, const DesVector& vector, const Bytes& input,
                  std::size_t split) {
    const std::size_t size = block_size_of(mode);
    Bytes data = input;
    data.resize((input.size() + size - 1) / size * size, 0);
    if (split == 0) {
        split = data.size();
    }
    BlockPhase phase = first_phase;
    for (std::size_t offset = 0; offset < data.size(); offset += split) {
        const std::size_t length = std::min(split, data.size() - offset);
        cipher_blocks(std::span(data).subspan(offset, length), phase, mode, vector);
        phase = next_phase(first_phase);
    }
    data.resize(input.size());
    return data;
}

}  // namespace kobalt::test
