// libgcrypt: its cipher handles over DES; no 8-bit OFB.
#include <gcrypt.h>

#include <stdexcept>

#include "bench/peers.h"

namespace kobalt::bench {
namespace {

class Gcrypt : public PeerDes {
public:
    // Every instance runs libgcrypt's version check and marks initialization finished before any
    // cipher handle is opened.
    Gcrypt() {
        gcry_check_version(nullptr);
        gcry_control(GCRYCTL_INITIALIZATION_FINISHED, 0);
    }
    ~Gcrypt() override { close(); }

    std::string name() const override { return "libgcrypt"; }

    bool prepare(CipherMode mode, bool encrypt, const DesKey& key) override {
        // Closes the handle of the previous mode, so each prepare() leaves exactly one open handle
        // behind.
        close();
        int gcrypt_mode = 0;
        switch (mode) {
            case CipherMode::Ecb: gcrypt_mode = GCRY_CIPHER_MODE_ECB; break;
            case CipherMode::Cbc: gcrypt_mode = GCRY_CIPHER_MODE_CBC; break;
            case CipherMode::Cfb: gcrypt_mode = GCRY_CIPHER_MODE_CFB; break;
            case CipherMode::Cfb8: gcrypt_mode = GCRY_CIPHER_MODE_CFB8; break;
            case CipherMode::Ofb: gcrypt_mode = GCRY_CIPHER_MODE_OFB; break;
            default: return false;
        }
        // A failure to open or key the handle throws instead of returning false; false stays
        // reserved for modes this adapter does not map.
        if (gcry_cipher_open(&handle, GCRY_CIPHER_DES, gcrypt_mode, 0) != 0 ||
            gcry_cipher_setkey(handle, key.data(), key.size()) != 0) {
            throw std::runtime_error("libgcrypt refused DES");
        }
        encrypt_ = encrypt;
        has_vector = mode != CipherMode::Ecb;
        return true;
    }

    void run(const DesVector& vector, std::span<const std::uint8_t> in, std::span<std::uint8_t> out) override {
        // ECB takes no vector. For the other modes, setiv restarts the chain from this call's
        // vector.
        if (has_vector) gcry_cipher_setiv(handle, vector.data(), vector.size());
        // The direction was fixed by prepare(); the handle's mode decides how the bytes are
        // chained.
        encrypt_ ? gcry_cipher_encrypt(handle, out.data(), out.size(), in.data(), in.size())
                 : gcry_cipher_decrypt(handle, out.data(), out.size(), in.data(), in.size());
    }

private:
    // Resets handle to nullptr after closing, so a later prepare() or the destructor never closes
    // it twice.
    void close() {
        if (handle != nullptr) gcry_cipher_close(handle);
        handle = nullptr;
    }

    gcry_cipher_hd_t handle = nullptr;
    bool encrypt_ = true;
    bool has_vector = false;
};

}  // namespace

std::unique_ptr<PeerDes> make_gcrypt_peer() { return std::make_unique<Gcrypt>(); }

}  // namespace kobalt::bench
