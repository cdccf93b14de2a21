// An independent DES for the tests: libcrypto's low-level functions in the
// six modes, over a whole buffer from the vector.
#pragma once

#include "des/des.h"
#include "tests/des_support.h"

namespace kobalt::test {

// libcrypto's output for `mode` over `input`. ECB and CBC take whole blocks only.
Bytes libcrypto_cipher(CipherMode mode, bool encrypt, const DesKey& key, const DesVector& vector,
                       const Bytes& input);

}  // namespace kobalt::test
