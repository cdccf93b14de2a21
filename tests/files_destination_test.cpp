// How the destination is written: replaced whole, with the source's
// permission bits (encryption) or private (decryption), links not followed.
#include <gtest/gtest.h>

#include <filesystem>
#include <sys/stat.h>

#include "des/des.h"
#include "files/files.h"
#include "front/front.h"
#include "tests/files_support.h"
#include "tests/support.h"

namespace kobalt {
namespace {

namespace fs = std::filesystem;

// Fixture pinning the umask to 022, so the permission bits each case expects do not depend on the
// caller's environment.
class DestinationTest : public ::testing::Test {
protected:
    void SetUp() override {
        des_set_key(test::FILE_TEST_KEY);
        // umask returns the previous mask, which TearDown puts back.
        saved_umask_ = ::umask(022);
    }
    void TearDown() override { ::umask(saved_umask_); }

    // ECB with brief output; these tests look at how the file is written, not at the mode.
    void encrypt(const fs::path& source, const fs::path& destination) {
        cipher_file(source.string(), destination.string(), EncryptFirst, CipherMode::Ecb, test::FILE_TEST_VECTOR,
                    true);
    }

    // Keeps the low 12 mode bits, which include set-user-ID, set-group-ID and sticky. A failed
    // stat returns 07777, which no case expects, so a missing file fails the comparison.
    static unsigned permissions_of(const fs::path& path) {
        struct stat status {};
        if (::stat(path.c_str(), &status) != 0) return 07777;
        return status.st_mode & 07777;
    }

    test::TempDir dir_;
    test::FakePlatform platform_;
    mode_t saved_umask_ = 0;
};

// The whole file is compared with the expected ciphertext, so any of the old 1000 bytes left past
// the new end would fail the test.
TEST_F(DestinationTest, LongerExistingDestinationIsTruncated) {
    const fs::path source = dir_ / "short.txt";
    const fs::path destination = dir_ / "long.enc";
    const test::Bytes content = test::random_bytes(9, 1);
    test::write_file(source, content);
    test::write_file(destination, test::random_bytes(1000, 2));
    encrypt(source, destination);
    EXPECT_PRED_FORMAT2(test::same_bytes, test::read_file(destination),
                        test::reference_cipher(CipherMode::Ecb, true, test::with_fill(CipherMode::Ecb, content)));
}

// Expected bits are the source's bits plus owner write, without set-ID bits, then masked by umask
// 022. For example, 0444 | 0200 = 0644, which 022 leaves as 0644, and 0777 becomes 0755.
TEST_F(DestinationTest, NewDestinationFollowsSourcePermissions) {
    struct Case {
        unsigned source_mode;
        unsigned expected;
    };
    const Case cases[] = {
        {0600, 0600},  // private stays private
        {0444, 0644},  // owner may write, umask 022 applies
        {0640, 0640},
        {0777, 0755},
        {04755, 0755},  // no set-user-ID on a copy
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.source_mode);
        const fs::path source = dir_ / "source.txt";
        const fs::path destination = dir_ / "destination.enc";
        // Removed first so each case creates a new destination rather than replacing one.
        fs::remove(destination);
        test::write_file(source, std::string("content"));
        ASSERT_EQ(::chmod(source.c_str(), c.source_mode), 0);
        encrypt(source, destination);
        EXPECT_EQ(permissions_of(destination), c.expected);
        fs::remove(source);
    }
}

// An existing 0664 destination takes the source's 0600 instead of keeping its own mode. The 7-byte
// "content" encrypts to one 8-byte block, replacing the longer old text.
TEST_F(DestinationTest, ReplacedDestinationTakesTheNewPermissions) {
    const fs::path source = dir_ / "source.txt";
    const fs::path destination = dir_ / "destination.enc";
    test::write_file(source, std::string("content"));
    ASSERT_EQ(::chmod(source.c_str(), 0600), 0);
    test::write_file(destination, std::string("older and longer content"));
    ASSERT_EQ(::chmod(destination.c_str(), 0664), 0);
    encrypt(source, destination);
    EXPECT_EQ(permissions_of(destination), 0600u);
    EXPECT_EQ(test::read_file(destination).size(), 8u);
    // Replacing the file leaves no temporary file behind in the directory.
    EXPECT_TRUE(test::temporaries_in(dir_.path()).empty());
}

// Decrypted output gets 0600 whatever the source's mode, and the umask can only narrow it: 0600 &
// ~0277 = 0400, while umask 0 with a 0666 source still gives 0600.
TEST_F(DestinationTest, DecryptedDestinationIsPrivate) {
    struct Case {
        unsigned source_mode;
        mode_t umask;
        unsigned expected;
    };
    const Case cases[] = {{0644, 022, 0600}, {0666, 0, 0600}, {0600, 077, 0600}, {0644, 0277, 0400}};
    for (const Case& c : cases) {
        SCOPED_TRACE(c.source_mode);
        const fs::path source = dir_ / "secret.enc";
        const fs::path destination = dir_ / "secret.txt";
        test::write_file(source, test::random_bytes(16, 3));
        ASSERT_EQ(::chmod(source.c_str(), c.source_mode), 0);
        test::write_file(destination, std::string("old"));
        ASSERT_EQ(::chmod(destination.c_str(), 0644), 0);
        ::umask(c.umask);
        cipher_file(source.string(), destination.string(), DecryptFirst, CipherMode::Ecb, test::FILE_TEST_VECTOR,
                    true);
        ::umask(022);
        EXPECT_EQ(permissions_of(destination), c.expected);
        EXPECT_EQ(test::read_file(destination).size(), 16u);
    }
}

// Covers one link to an existing file and one dangling link. Each must become a regular file
// holding the ciphertext.
TEST_F(DestinationTest, SymbolicLinkIsReplacedNotFollowed) {
    const fs::path source = dir_ / "source.txt";
    const fs::path target = dir_ / "target.txt";
    const test::Bytes content = test::random_bytes(20, 4);
    test::write_file(source, content);
    test::write_file(target, std::string("target stays"));  // the link's target
    const fs::path links[] = {dir_ / "link.enc", dir_ / "dangling.enc"};
    fs::create_symlink(target, links[0]);
    fs::create_symlink(dir_ / "nowhere.txt", links[1]);
    for (const fs::path& link : links) {
        SCOPED_TRACE(link.string());
        encrypt(source, link);
        EXPECT_FALSE(fs::is_symlink(link));
        EXPECT_PRED_FORMAT2(test::same_bytes, test::read_file(link),
                            test::reference_cipher(CipherMode::Ecb, true, test::with_fill(CipherMode::Ecb, content)));
    }
    const std::string kept = "target stays";
    EXPECT_EQ(test::read_file(target), test::Bytes(kept.begin(), kept.end()));
    // Writing through the dangling link would have created nowhere.txt.
    EXPECT_FALSE(fs::exists(dir_ / "nowhere.txt"));
    EXPECT_TRUE(test::temporaries_in(dir_.path()).empty());
}

}  // namespace
}  // namespace kobalt
