// nettle: DES with its CBC, CFB and CFB8 helpers; no OFB.
// (peers.h first: nettle's names for its DES are macros.)
#include "bench/peers.h"

#include <nettle/cbc.h>
#include <nettle/cfb.h>
#include <nettle/des.h>

#include <algorithm>

namespace kobalt::bench {
namespace {

// Keeps nettle's DES key schedule in context and ciphers with nettle's mode helpers, which take
// the block function as a callback.
class Nettle : public PeerDes {
public:
    std::string name() const override { return "nettle"; }

    bool prepare(CipherMode mode, bool encrypt, const DesKey& key) override {
        // Accepts only modes whose enumerator lies from Ecb through Cfb8. run()'s switch handles
        // Ecb, Cbc, Cfb and Cfb8 and does nothing for any other mode.
        if (mode < CipherMode::Ecb || mode > CipherMode::Cfb8) return false;
        nettle_des_set_key(&context, key.data());
        mode_ = mode;
        encrypt_ = encrypt;
        return true;
    }

    void run(const DesVector& vector, std::span<const std::uint8_t> in, std::span<std::uint8_t> out) override {
        // nettle's CBC and CFB helpers advance the vector they are given, so this local copy lets
        // every run() start again from vector.
        std::uint8_t iv[DES_BLOCK_SIZE];
        std::copy(vector.begin(), vector.end(), iv);
        const auto des = reinterpret_cast<nettle_cipher_func*>(&nettle_des_encrypt);
        const std::size_t n = in.size();
        switch (mode_) {
            case CipherMode::Ecb:
                // nettle's ECB functions take the length in bytes, which must be a whole number of
                // 8-byte blocks.
                encrypt_ ? nettle_des_encrypt(&context, n, out.data(), in.data())
                         : nettle_des_decrypt(&context, n, out.data(), in.data());
                break;
            case CipherMode::Cbc:
                // CBC decryption needs the block decryption function, while both CFB variants use
                // block encryption in either direction.
                encrypt_ ? nettle_cbc_encrypt(&context, des, DES_BLOCK_SIZE, iv, n, out.data(), in.data())
                         : nettle_cbc_decrypt(&context, reinterpret_cast<nettle_cipher_func*>(&nettle_des_decrypt),
                                              DES_BLOCK_SIZE, iv, n, out.data(), in.data());
                break;
            case CipherMode::Cfb:
                encrypt_ ? nettle_cfb_encrypt(&context, des, DES_BLOCK_SIZE, iv, n, out.data(), in.data())
                         : nettle_cfb_decrypt(&context, des, DES_BLOCK_SIZE, iv, n, out.data(), in.data());
                break;
            case CipherMode::Cfb8:
                encrypt_ ? nettle_cfb8_encrypt(&context, des, DES_BLOCK_SIZE, iv, n, out.data(), in.data())
                         : nettle_cfb8_decrypt(&context, des, DES_BLOCK_SIZE, iv, n, out.data(), in.data());
                break;
            default: break;
        }
    }

private:
    des_ctx context{};
    // Starts at None, which run()'s switch skips, until prepare() stores a mode.
    CipherMode mode_ = CipherMode::None;
    bool encrypt_ = true;
};

}  // namespace

std::unique_ptr<PeerDes> make_nettle_peer() { return std::make_unique<Nettle>(); }

}  // namespace kobalt::bench
