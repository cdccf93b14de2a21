// Crypto++: its mode templates over DES; no 8-bit OFB.
#include <crypto++/des.h>
#include <crypto++/modes.h>

#include "bench/peers.h"

namespace kobalt::bench {
namespace {

// Wraps one Crypto++ mode object, built and keyed for one direction by prepare(). run() only
// resets its vector and ciphers.
class CryptoPP_ : public PeerDes {
public:
    std::string name() const override { return "Crypto++"; }

    bool prepare(CipherMode mode, bool encrypt, const DesKey& key) override {
        // Construction needs some vector. The real one is set by run() before each message, so
        // this one never ciphers data.
        const DesVector zero{};
        cipher.reset();
        switch (mode) {
            case CipherMode::Ecb: cipher = keyed<CryptoPP::ECB_Mode<CryptoPP::DES>>(encrypt, key); break;
            case CipherMode::Cbc: cipher = keyed<CryptoPP::CBC_Mode<CryptoPP::DES>>(encrypt, key, zero); break;
            // The last argument is the feedback size in bytes: 8 gives CFB64 and 1 gives CFB8.
            case CipherMode::Cfb: cipher = keyed<CryptoPP::CFB_Mode<CryptoPP::DES>>(encrypt, key, zero, 8); break;
            case CipherMode::Cfb8: cipher = keyed<CryptoPP::CFB_Mode<CryptoPP::DES>>(encrypt, key, zero, 1); break;
            case CipherMode::Ofb: cipher = keyed<CryptoPP::OFB_Mode<CryptoPP::DES>>(encrypt, key, zero); break;
            default: return false;
        }
        // ECB takes no vector, so run() must skip Resynchronize() for it.
        has_vector = mode != CipherMode::Ecb;
        return true;
    }

    void run(const DesVector& vector, std::span<const std::uint8_t> in, std::span<std::uint8_t> out) override {
        if (has_vector) cipher->Resynchronize(vector.data(), 8);
        // ProcessData writes in.size() bytes to out, continuing from the state that
        // Resynchronize() has just reset.
        cipher->ProcessData(out.data(), in.data(), in.size());
    }

private:
    // Picks the Encryption or Decryption type of the mode and forwards the remaining arguments.
    // Their count selects the make() overload below: none for ECB, a vector for CBC and OFB, and a
    // vector plus a feedback size for CFB.
    template <class Mode, class... Rest>
    static std::unique_ptr<CryptoPP::SymmetricCipher> keyed(bool encrypt, const DesKey& key, Rest... rest) {
        if (encrypt) return make<typename Mode::Encryption>(key, rest...);
        return make<typename Mode::Decryption>(key, rest...);
    }

    template <class Cipher>
    static std::unique_ptr<CryptoPP::SymmetricCipher> make(const DesKey& key) {
        return std::make_unique<Cipher>(key.data(), key.size());
    }
    template <class Cipher>
    static std::unique_ptr<CryptoPP::SymmetricCipher> make(const DesKey& key, const DesVector& vector) {
        return std::make_unique<Cipher>(key.data(), key.size(), vector.data());
    }
    template <class Cipher>
    static std::unique_ptr<CryptoPP::SymmetricCipher> make(const DesKey& key, const DesVector& vector,
                                                           int feedback_bytes) {
        return std::make_unique<Cipher>(key.data(), key.size(), vector.data(), feedback_bytes);
    }

    std::unique_ptr<CryptoPP::SymmetricCipher> cipher;
    bool has_vector = false;
};

}  // namespace

std::unique_ptr<PeerDes> make_cryptopp_peer() { return std::make_unique<CryptoPP_>(); }

}  // namespace kobalt::bench
