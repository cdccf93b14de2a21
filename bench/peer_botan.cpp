// Botan 2: DES through its block cipher (ECB), its cipher modes (CBC, CFB
// with 64 and 8 feedback bits) and its OFB stream cipher; no 8-bit OFB.
#include <botan/block_cipher.h>
#include <botan/cipher_mode.h>
#include <botan/stream_cipher.h>

#include <algorithm>

#include "bench/peers.h"

namespace kobalt::bench {
namespace {

// Holds at most one of three Botan objects, chosen by prepare(): a bare block cipher for ECB, a
// cipher mode for CBC and both CFBs, or a stream cipher for OFB. run() dispatches on whichever
// pointer is set.
class Botan_ : public PeerDes {
public:
    std::string name() const override { return "Botan"; }

    bool prepare(CipherMode mode, bool encrypt, const DesKey& key) override {
        // Each prepare() first drops the objects of the previous mode, so run() never finds two of
        // them set.
        block.reset();
        modes.reset();
        stream.reset();
        encrypt_ = encrypt;
        const auto direction = encrypt ? Botan::ENCRYPTION : Botan::DECRYPTION;
        switch (mode) {
            case CipherMode::Ecb: block = Botan::BlockCipher::create_or_throw("DES"); block->set_key(key.data(), 8); break;
            // NoPadding keeps the output exactly as long as the input, which run()'s whole-unit
            // contract needs.
            case CipherMode::Cbc: modes = Botan::Cipher_Mode::create_or_throw("DES/CBC/NoPadding", direction); break;
            case CipherMode::Cfb: modes = Botan::Cipher_Mode::create_or_throw("DES/CFB", direction); break;
            case CipherMode::Cfb8: modes = Botan::Cipher_Mode::create_or_throw("DES/CFB(8)", direction); break;
            case CipherMode::Ofb: stream = Botan::StreamCipher::create_or_throw("OFB(DES)"); stream->set_key(key.data(), 8); break;
            default: return false;
        }
        // The mode is keyed once here; run() only restarts it from each call's vector.
        if (modes) modes->set_key(key.data(), 8);
        return true;
    }

    void run(const DesVector& vector, std::span<const std::uint8_t> in, std::span<std::uint8_t> out) override {
        if (block) {
            // The raw block cipher has no vector, so ECB ciphers in.size() / 8 whole blocks
            // straight from in into out.
            encrypt_ ? block->encrypt_n(in.data(), out.data(), in.size() / 8)
                     : block->decrypt_n(in.data(), out.data(), in.size() / 8);
        } else if (modes) {
            // Cipher_Mode::process works in place, so the input is first copied into out and
            // ciphered there.
            std::copy(in.begin(), in.end(), out.begin());
            modes->start(vector.data(), 8);
            modes->process(out.data(), out.size());
        } else {
            // set_iv restarts the keystream from this call's vector, so every run() is a fresh
            // message.
            stream->set_iv(vector.data(), 8);
            stream->cipher(in.data(), out.data(), in.size());
        }
    }

private:
    std::unique_ptr<Botan::BlockCipher> block;
    std::unique_ptr<Botan::Cipher_Mode> modes;
    std::unique_ptr<Botan::StreamCipher> stream;
    bool encrypt_ = true;
};

}  // namespace

std::unique_ptr<PeerDes> make_botan_peer() { return std::make_unique<Botan_>(); }

}  // namespace kobalt::bench
