// DES over many independent blocks: the work of ECB and of the modes whose
// DES inputs are all known in advance (CBC, CFB and CFB8 decryption).
#pragma once

#include <cstddef>
#include <cstdint>

namespace kobalt {

// Encrypts (or decrypts) `blocks` blocks of 8 bytes from `in` into `out` with
// the installed key; `out` may equal `in`.
void des_crypt_many(const std::uint8_t* in, std::uint8_t* out, std::size_t blocks, bool encrypt);

}  // namespace kobalt
