// libcrypto's low-level DES (its modes without the provider layer).
#define OPENSSL_SUPPRESS_DEPRECATED
#include <openssl/des.h>

#include <algorithm>

#include "bench/peers.h"

namespace kobalt::bench {
namespace {

class Libcrypto : public PeerDes {
public:
    std::string name() const override { return "libcrypto"; }

    bool prepare(CipherMode mode, bool encrypt, const DesKey& key) override {
        DES_cblock key_block;
        std::copy(key.begin(), key.end(), key_block);
        DES_set_key_unchecked(&key_block, &schedule);
        mode_ = mode;
        direction = encrypt ? DES_ENCRYPT : DES_DECRYPT;
        return mode >= CipherMode::Ecb && mode <= CipherMode::Ofb8;
    }

    void run(const DesVector& vector, std::span<const std::uint8_t> in, std::span<std::uint8_t> out) override {
        DES_cblock iv;
        std::copy(vector.begin(), vector.end(), iv);
        const long length = static_cast<long>(in.size());
        int num = 0;
        switch (mode_) {
            case CipherMode::Ecb:
                for (std::size_t i = 0; i < in.size(); i += 8) {
                    // libcrypto declares its input block without const.
                    DES_ecb_encrypt(reinterpret_cast<const_DES_cblock*>(const_cast<std::uint8_t*>(in.data() + i)),
                                    reinterpret_cast<DES_cblock*>(out.data() + i), &schedule, direction);
                }
                break;
            case CipherMode::Cbc: DES_ncbc_encrypt(in.data(), out.data(), length, &schedule, &iv, direction); break;
            case CipherMode::Cfb:
                DES_cfb64_encrypt(in.data(), out.data(), length, &schedule, &iv, &num, direction);
                break;
            case CipherMode::Cfb8: DES_cfb_encrypt(in.data(), out.data(), 8, length, &schedule, &iv, direction); break;
            case CipherMode::Ofb: DES_ofb64_encrypt(in.data(), out.data(), length, &schedule, &iv, &num); break;
            case CipherMode::Ofb8: DES_ofb_encrypt(in.data(), out.data(), 8, length, &schedule, &iv); break;
            default: break;
        }
    }

private:
    DES_key_schedule schedule{};
    CipherMode mode_ = CipherMode::None;
    int direction = DES_ENCRYPT;
};

}  // namespace

std::unique_ptr<PeerDes> make_libcrypto_peer() { return std::make_unique<Libcrypto>(); }

}  // namespace kobalt::bench
