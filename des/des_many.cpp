// Independent blocks: handed to the table kernel.
#include "des/des_many.h"

#include "des/des_fast.h"

namespace kobalt {

void des_crypt_many(const std::uint8_t* in, std::uint8_t* out, std::size_t blocks, bool encrypt) {
    des_fast_crypt_blocks(in, out, blocks, encrypt);
}

}  // namespace kobalt
