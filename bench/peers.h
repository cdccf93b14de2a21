// The DES of other libraries, each behind one small adapter, for the engine
// benchmark. Only the adapters of the libraries found at build time are
// compiled; each registers itself in available_peers().
#pragma once

#include <cstdint>
#include <memory>
#include <span>
#include <string>
#include <vector>

#include "des/des.h"

namespace kobalt::bench {

class PeerDes {
public:
    virtual ~PeerDes() = default;
    virtual std::string name() const = 0;
    // Keys `mode` in one direction; false when the library lacks the mode.
    virtual bool prepare(CipherMode mode, bool encrypt, const DesKey& key) = 0;
    // Ciphers `in` into `out` (as long, whole units) as one message that
    // starts from `vector`.
    virtual void run(const DesVector& vector, std::span<const std::uint8_t> in, std::span<std::uint8_t> out) = 0;
};

std::vector<std::unique_ptr<PeerDes>> available_peers();

std::unique_ptr<PeerDes> make_libcrypto_peer();
std::unique_ptr<PeerDes> make_botan_peer();
std::unique_ptr<PeerDes> make_cryptopp_peer();
std::unique_ptr<PeerDes> make_gcrypt_peer();
std::unique_ptr<PeerDes> make_nettle_peer();

}  // namespace kobalt::bench
