// The bulk entry of the file loop: a run of whole blocks of one file.
#include <algorithm>

#include "des/des.h"

namespace kobalt {

void cipher_blocks(std::span<std::uint8_t> data, BlockPhase phase, CipherMode mode,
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

}  // namespace kobalt
