// Independent blocks: whole bitsliced slices first, the rest to the table
// kernel.
#include "des/des_many.h"

#include "des/bitslice.h"
#include "des/des_fast.h"

namespace kobalt {

void des_crypt_many(const std::uint8_t* in, std::uint8_t* out, std::size_t blocks, bool encrypt) {
    const std::size_t done = des_bitslice_crypt(in, out, blocks, encrypt);
    des_fast_crypt_blocks(in + 8 * done, out + 8 * done, blocks - done, encrypt);
}

}  // namespace kobalt
