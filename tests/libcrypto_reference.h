// An independent DES for the tests and the engine benchmark: libcrypto's
// low-level functions in the six modes, over a whole message from the vector.
#pragma once

#include <memory>
#include <span>

#include "des/des.h"
#include "tests/des_support.h"

struct DES_ks;  // libcrypto's DES_key_schedule

namespace kobalt::test {

// libcrypto keyed for one mode and direction.
class LibcryptoDes {
public:
    LibcryptoDes(CipherMode mode, bool encrypt, const DesKey& key);
    ~LibcryptoDes();
    LibcryptoDes(const LibcryptoDes&) = delete;
    LibcryptoDes& operator=(const LibcryptoDes&) = delete;

    // Whether libcrypto has the mode.
    static bool has_mode(CipherMode mode) { return mode >= CipherMode::Ecb && mode <= CipherMode::Ofb8; }

    // Ciphers `in` into `out` (as long; ECB and CBC whole blocks only) as one
    // message that starts from `vector`.
    void run(const DesVector& vector, std::span<const std::uint8_t> in, std::span<std::uint8_t> out) const;

private:
    CipherMode mode_;
    bool encrypt_;
    std::unique_ptr<DES_ks> schedule_;
};

// libcrypto's output for `mode` over `input`. ECB and CBC take whole blocks only.
Bytes libcrypto_cipher(CipherMode mode, bool encrypt, const DesKey& key, const DesVector& vector,
                       const Bytes& input);

}  // namespace kobalt::test
