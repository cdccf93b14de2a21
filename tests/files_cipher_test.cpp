// The file cipher loop against an independent DES (libcrypto): the file
// format in all six modes, across chunk boundaries, and the short last block.
#include <gtest/gtest.h>

#include <string>

#include "des/des.h"
#include "files/files.h"
#include "front/front.h"
#include "tests/des_support.h"
#include "tests/files_support.h"
#include "tests/support.h"

namespace kobalt {
namespace {

using test::Bytes;

// Fixture shared by every test here: the DES key is set before each test, and all runs go through
// the same two files inside a temporary directory.
class FileCipherTest : public ::testing::Test {
protected:
    void SetUp() override { des_set_key(test::FILE_TEST_KEY); }

    // Writes the input to the source file, ciphers it into the destination and reads that back.
    // Both paths are reused, so each call overwrites what the previous call produced.
    Bytes run(const Bytes& input, BlockPhase direction, CipherMode mode) {
        test::write_file(source_, input);
        // The final true is the brief flag, which keeps the block counter silent during these
        // runs.
        cipher_file(source_.string(), destination_.string(), direction, mode, test::FILE_TEST_VECTOR, true);
        return test::read_file(destination_);
    }

    test::TempDir dir_;
    test::FakePlatform platform_;
    // Members are built in declaration order, so dir_ must stay declared above the two paths that
    // are built from it.
    std::filesystem::path source_ = dir_ / "source.bin";
    std::filesystem::path destination_ = dir_ / "destination.bin";
};

// Encryption must match libcrypto over the filled plaintext. Decryption is expected to give back
// that filled text, fill included, rather than the original source.
TEST_F(FileCipherTest, EncryptsLikeLibcryptoWithFillAndDecryptsBack) {
    // Lengths around a block and around the chunk the loop works in.
    const std::size_t lengths[] = {0, 1, 7, 8, 9, 16, 17, CHUNK_SIZE - 1, CHUNK_SIZE, CHUNK_SIZE + 1,
                                   2 * CHUNK_SIZE + 13};
    for (const test::NamedMode& mode : test::DES_MODES) {
        for (const std::size_t length : lengths) {
            SCOPED_TRACE(std::string(mode.name) + " length " + std::to_string(length));
            // The length doubles as the seed, so each length gets its own input, and it stays the
            // same from one mode to the next.
            const Bytes source = test::random_bytes(length, static_cast<unsigned>(length));
            const Bytes filled = test::with_fill(mode.mode, source);

            const Bytes encrypted = run(source, EncryptFirst, mode.mode);
            // ASSERT returns from the whole test body, so a size mismatch also skips the remaining
            // modes and lengths.
            ASSERT_EQ(encrypted.size(), filled.size());
            EXPECT_PRED_FORMAT2(test::same_bytes, encrypted, test::reference_cipher(mode.mode, true, filled));

            const Bytes decrypted = run(encrypted, DecryptFirst, mode.mode);
            EXPECT_PRED_FORMAT2(test::same_bytes, decrypted, filled);
        }
    }
}

// 3 MiB plus 3 bytes, so the run covers many full chunks and ends on a partial block.
TEST_F(FileCipherTest, LargeFileCrossesManyChunks) {
    const Bytes source = test::random_bytes(3 * 1024 * 1024 + 3, 77);
    for (const CipherMode mode : {CipherMode::Cbc, CipherMode::Ofb}) {
        SCOPED_TRACE(static_cast<int>(mode));
        const Bytes filled = test::with_fill(mode, source);
        const Bytes encrypted = run(source, EncryptFirst, mode);
        EXPECT_PRED_FORMAT2(test::same_bytes, encrypted, test::reference_cipher(mode, true, filled));
        EXPECT_PRED_FORMAT2(test::same_bytes, run(encrypted, DecryptFirst, mode), filled);
    }
}

// 5 and 13 are not multiples of 8, and CHUNK_SIZE + 3 puts the short tail after a full chunk. The
// reference decrypts the unpadded ciphertext, so the output length must equal the input length.
TEST_F(FileCipherTest, FeedbackModesDecryptShortLastBlockToSameLength) {
    for (const CipherMode mode : {CipherMode::Cfb, CipherMode::Ofb}) {
        for (const std::size_t length : {std::size_t{5}, std::size_t{13}, CHUNK_SIZE + 3}) {
            SCOPED_TRACE(std::to_string(static_cast<int>(mode)) + " length " + std::to_string(length));
            const Bytes ciphertext = test::random_bytes(length, 5);
            const Bytes plaintext = run(ciphertext, DecryptFirst, mode);
            ASSERT_EQ(plaintext.size(), length);
            EXPECT_PRED_FORMAT2(test::same_bytes, plaintext, test::reference_cipher(mode, false, ciphertext));
        }
    }
}

// For ECB and CBC, the ciphertext is rounded up to whole blocks with zeros: 5 becomes 8 and 13
// becomes 16, since (13 + 7) / 8 * 8 = 16.
TEST_F(FileCipherTest, ShortLastBlockDecryptsAsIfZeroFilled) {
    // Whatever the previous file left behind, the missing bytes count as zero.
    for (const CipherMode mode : {CipherMode::Ecb, CipherMode::Cbc}) {
        for (const std::size_t length : {std::size_t{5}, std::size_t{13}}) {
            SCOPED_TRACE(std::to_string(static_cast<int>(mode)) + " length " + std::to_string(length));
            // Decrypting 64 random bytes first leaves nonzero data from that file, so a short
            // block that reused stale bytes would not match the zero-filled reference.
            run(test::random_bytes(64, 9), DecryptFirst, mode);
            const Bytes ciphertext = test::random_bytes(length, 6);
            Bytes zero_filled = ciphertext;
            zero_filled.resize((length + 7) / 8 * 8, 0);
            EXPECT_PRED_FORMAT2(test::same_bytes, run(ciphertext, DecryptFirst, mode),
                                test::reference_cipher(mode, false, zero_filled));
        }
    }
}

// Encrypting the same source before and after an unrelated file must give identical output. That
// holds only if no chaining state carries over from one cipher_file call to the next.
TEST_F(FileCipherTest, EachFileStartsFromTheVector) {
    const Bytes source = test::random_bytes(40, 3);
    for (const test::NamedMode& mode : test::DES_MODES) {
        SCOPED_TRACE(mode.name);
        const Bytes first = run(source, EncryptFirst, mode.mode);
        // 23 bytes is not a multiple of 8, so this file also ends in a partial block.
        run(test::random_bytes(23, 4), EncryptFirst, mode.mode);
        EXPECT_PRED_FORMAT2(test::same_bytes, run(source, EncryptFirst, mode.mode), first);
    }
}

}  // namespace
}  // namespace kobalt
