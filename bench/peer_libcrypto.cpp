// libcrypto's low-level DES (its modes without the provider layer), through
// the tests' one reference (tests/libcrypto_reference.h).
#include <memory>

#include "bench/peers.h"
#include "tests/libcrypto_reference.h"

namespace kobalt::bench {
namespace {

class Libcrypto : public PeerDes {
public:
    std::string name() const override { return "libcrypto"; }

    bool prepare(CipherMode mode, bool encrypt, const DesKey& key) override {
        des.reset();
        if (!test::LibcryptoDes::has_mode(mode)) return false;
        des = std::make_unique<test::LibcryptoDes>(mode, encrypt, key);
        return true;
    }

    void run(const DesVector& vector, std::span<const std::uint8_t> in, std::span<std::uint8_t> out) override {
        if (des) des->run(vector, in, out);
    }

private:
    std::unique_ptr<test::LibcryptoDes> des;
};

}  // namespace

std::unique_ptr<PeerDes> make_libcrypto_peer() { return std::make_unique<Libcrypto>(); }

}  // namespace kobalt::bench
