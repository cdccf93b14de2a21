// Secure erase: the overwrite with zero sectors, the delete, the result
// lines, and the files that must be left alone.
#include <gtest/gtest.h>

#include <algorithm>
#include <filesystem>
#include <string>

#include "files/files.h"
#include "files/secure_erase.h"
#include "report/report.h"
#include "tests/files_support.h"
#include "tests/support.h"

namespace kobalt {
namespace {

namespace fs = std::filesystem;

struct SizeCase {
    std::size_t size;
    std::size_t overwritten;  // size after the overwrite: whole sectors
};

constexpr SizeCase SIZES[] = {{0, 0}, {1, 512}, {512, 512}, {1024, 1024}, {1025, 1536}};

TEST(SecureEraseTest, OverwritesWholeSectorsWithZerosThenDeletes) {
    test::TempDir dir;
    for (const SizeCase& c : SIZES) {
        SCOPED_TRACE(c.size);
        const fs::path file = dir / "secret.txt";
        test::write_file(file, test::random_bytes(c.size, 3));
        const auto overwritten = overwrite_with_zeros(file.string());
        ASSERT_TRUE(overwritten.has_value());
        const test::Bytes after = test::read_file(file);
        EXPECT_EQ(after.size(), c.overwritten);
        EXPECT_TRUE(std::all_of(after.begin(), after.end(), [](std::uint8_t b) { return b == 0; }));
        EXPECT_TRUE(delete_overwritten(file.string(), *overwritten));
        EXPECT_FALSE(fs::exists(file));
    }
}

TEST(SecureEraseTest, EraseSourcePrintsTheResultLine) {
    test::TempDir dir;
    for (const SizeCase& c : SIZES) {
        SCOPED_TRACE(c.size);
        test::FakePlatform platform;
        const std::string file = (dir / "secret.txt").string();
        test::write_file(file, test::random_bytes(c.size, 4));
        erase_source(file);
        EXPECT_EQ(platform.console.text(), "\n            " + file + " secure erased");
        EXPECT_TRUE(platform.speaker.tones.empty());
        EXPECT_FALSE(fs::exists(file));
    }
}

TEST(SecureEraseTest, DeleteTakesOnlyTheOverwrittenFile) {
    test::TempDir dir;
    const fs::path file = dir / "secret.txt";
    test::write_file(file, std::string("secret"));
    const auto overwritten = overwrite_with_zeros(file.string());
    ASSERT_TRUE(overwritten.has_value());
    // Another file has taken the name in between: it stays.
    fs::rename(file, dir / "moved.txt");
    test::write_file(file, std::string("new file"));
    EXPECT_FALSE(delete_overwritten(file.string(), *overwritten));
    EXPECT_EQ(test::read_file(file).size(), 8u);
}

class UnableToEraseTest : public ::testing::Test {
protected:
    // erase_source() on `name` must print the failure line and change nothing.
    void expect_refused(const fs::path& name, bool drop_privileges = false) {
        const test::Bytes before = test::read_file(target_);
        const test::ChildOutcome outcome = test::run_in_child([&] { erase_source(name.string()); }, drop_privileges);
        EXPECT_EQ(outcome.status, 0);
        EXPECT_EQ(outcome.text, "\n            unable to erase " + name.string());
        EXPECT_TRUE(test::read_file(target_) == before);
        EXPECT_TRUE(fs::exists(fs::symlink_status(name)));
    }

    test::TempDir dir_;
    fs::path target_ = dir_ / "target.txt";
};

TEST_F(UnableToEraseTest, SymbolicLinkIsNotFollowed) {
    test::write_file(target_, test::random_bytes(700, 5));
    fs::create_symlink(target_, dir_ / "link.txt");
    expect_refused(dir_ / "link.txt");
}

TEST_F(UnableToEraseTest, FileWithOtherNamesIsKept) {
    test::write_file(target_, test::random_bytes(700, 6));
    fs::create_hard_link(target_, dir_ / "other-name.txt");
    expect_refused(target_);
    expect_refused(dir_ / "other-name.txt");
}

TEST_F(UnableToEraseTest, ReadOnlyFileIsKept) {
    test::write_file(target_, test::random_bytes(700, 7));
    fs::permissions(target_, fs::perms::owner_read | fs::perms::group_read | fs::perms::others_read);
    test::open_to_everyone(dir_.path());
    // Root may write anything: the erase runs as an ordinary user.
    expect_refused(target_, true);
}

TEST_F(UnableToEraseTest, MissingFileAndFolderAreReported) {
    test::FakePlatform platform;
    const fs::path missing = dir_ / "missing.txt";
    erase_source(missing.string());
    const fs::path folder = dir_ / "folder";
    fs::create_directory(folder);
    erase_source(folder.string());
    EXPECT_EQ(platform.console.text(),
              "\n            unable to erase " + missing.string() + "\n            unable to erase " + folder.string());
    EXPECT_TRUE(fs::is_directory(folder));
}

TEST(SyncFileTest, SyncsAWrittenFileAndItsFolder) {
    test::TempDir dir;
    test::FakePlatform platform;
    const fs::path file = dir / "written.enc";
    test::write_file(file, std::string("data"));
    sync_file_and_folder(file.string());
    EXPECT_EQ(platform.console.text(), "");
}

TEST(SyncFileTest, FileThatCannotBeSyncedEndsTheRunBeforeAnyErase) {
    test::TempDir dir;
    test::FakePlatform platform;
    try {
        sync_file_and_folder((dir / "missing.enc").string());
        ADD_FAILURE() << "the run went on";
    } catch (const ProcessExit& end) {
        EXPECT_EQ(end.status, STATUS_ERROR);
    }
    EXPECT_EQ(platform.console.text(), "\nFATAL: WRIO, i/o error during write. No such file or directory\n");
}

}  // namespace
}  // namespace kobalt
