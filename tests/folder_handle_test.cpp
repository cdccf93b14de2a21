// A batch names its files in the source and destination folders it opened
// when it was planned: each call on a name in such a folder can fail through
// the fakes as it could through a path, and a folder renamed or replaced
// during the run does not change which files the run reads, writes and
// erases.
#include <gtest/gtest.h>

#include <cerrno>
#include <filesystem>
#include <optional>
#include <string>
#include <unistd.h>

#include "front/front.h"
#include "platform/processors.h"
#include "report/report.h"
#include "tests/files_support.h"
#include "tests/support.h"

namespace kobalt {
namespace {

namespace fs = std::filesystem;

// FILE_TEST_KEY as typed.
constexpr const char* KEY_TEXT = "13-34-57-79-9B-BC-DF-F1";
constexpr const char* VECTOR_TEXT = "12-34-56-78-90-AB-CD-EF";

CommandSettings batch_settings(bool erase) {
    CommandSettings settings;
    settings.input_spec = "src/*.dat";
    settings.output_spec = "dst/*.enc";
    settings.direction = EncryptFirst;
    settings.key_value = KEY_TEXT;
    settings.mode_text = "CBC";
    settings.mode = CipherMode::Cbc;
    settings.vector_text = VECTOR_TEXT;
    settings.erase_flag = erase;
    settings.brief = true;
    return settings;
}

test::Bytes encrypted(const test::Bytes& plain) {
    return test::reference_cipher(CipherMode::Cbc, true, test::with_fill(CipherMode::Cbc, plain));
}

class FolderHandleTest : public ::testing::Test {
protected:
    void SetUp() override {
        fs::create_directory(dir_ / "src");
        fs::create_directory(dir_ / "dst");
        test::write_file(dir_ / "src" / "a.dat", a_);
        test::write_file(dir_ / "src" / "b.dat", b_);
    }

    // Runs the batch in the test's folder, in a child, with the faults that
    // `set_up` chooses; the faults stay in place for the whole run.
    test::ChildOutcome run(bool erase, const std::function<void(test::FaultyFileSystem&)>& set_up) {
        return test::run_in_child([&] {
            if (::chdir(dir_.path().c_str()) != 0) throw std::runtime_error("chdir failed");
            set_available_processors(2);
            test::FaultyFileSystem faults;
            set_up(faults);
            const int status = run_batch(batch_settings(erase));
            if (status != STATUS_OK) throw ProcessExit{status};
        });
    }

    test::TempDir dir_;
    const test::Bytes a_ = test::random_bytes(100, 1);
    const test::Bytes b_ = test::random_bytes(20, 2);
};

TEST_F(FolderHandleTest, EachCallInAFolderCanFail) {
    struct Case {
        const char* what;
        std::function<void(test::FaultyFileSystem&)> faults;
        bool erase;
        int status;
        const char* tail;      // the end of the transcript
        bool destinations;     // both destinations are written (else none is)
        bool sources_stay;
    };
    const Case cases[] = {
        {"reads of a source opened in its folder", [](auto& f) { f.failing_source = "src/a.dat"; }, false,
         STATUS_ERROR, "\nFATAL: RDIO, i/o error during read. Input/output error\n", false, true},
        {"the link that names a file without a name", [](auto& f) { f.rename_error = EIO; }, false, STATUS_ERROR,
         "\nFATAL: WRIO, i/o error during write. Input/output error\n", false, true},
        {"the rename of a named temporary",
         [](auto& f) {
             f.anonymous_error = EOPNOTSUPP;
             f.rename_error = EROFS;
         },
         false, STATUS_ERROR, "\nFATAL: WRIO, i/o error during write. Read-only file system\n", false, true},
        {"no unnamed file, no rename without replace, no hard link: the name claimed, then renamed",
         [](auto& f) {
             f.anonymous_error = EOPNOTSUPP;
             f.rename_no_replace_error = EINVAL;
             f.link_error = EPERM;
         },
         false, STATUS_OK, "\n\nTotals -  Files: 2   Bytes: 120", true, true},
        {"the lock of a source", [](auto& f) { f.lock_error = EWOULDBLOCK; }, false, STATUS_ERROR,
         "\nERROR: INUSE, file is in use by another run\n", false, true},
        {"the erase's removal of the source's name", [](auto& f) { f.unlink_error = EIO; }, true,
         STATUS_NOT_ERASED,
         "\n            unable to erase src/b.dat (Input/output error)\n\nTotals -  Files: 2   Bytes: 120", true, true},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        fs::remove_all(dir_ / "dst");
        fs::create_directory(dir_ / "dst");
        const test::ChildOutcome outcome = run(c.erase, c.faults);
        EXPECT_EQ(outcome.status, c.status);
        EXPECT_TRUE(outcome.text.ends_with(c.tail)) << outcome.text;
        EXPECT_TRUE(test::temporaries_in(dir_ / "dst").empty());
        EXPECT_TRUE(test::temporaries_in(dir_ / "src").empty());
        EXPECT_EQ(fs::exists(dir_ / "dst" / "a.enc"), c.destinations);
        EXPECT_EQ(fs::exists(dir_ / "dst" / "b.enc"), c.destinations);
        if (c.destinations) {
            EXPECT_PRED_FORMAT2(test::same_bytes, test::read_file(dir_ / "dst" / "a.enc"), encrypted(a_));
            EXPECT_PRED_FORMAT2(test::same_bytes, test::read_file(dir_ / "dst" / "b.enc"), encrypted(b_));
        }
        if (c.sources_stay) {
            EXPECT_PRED_FORMAT2(test::same_bytes, test::read_file(dir_ / "src" / "a.dat"), a_);
            EXPECT_PRED_FORMAT2(test::same_bytes, test::read_file(dir_ / "src" / "b.dat"), b_);
        }
    }
}

// The run works in the folders as they were named when it started: a
// folder renamed during the run is followed under its new name, and a new
// folder put under the old name is never touched (names are still shown as
// typed).
TEST_F(FolderHandleTest, FolderRenamedOrReplacedDuringTheRunIsTheOneNamedAtTheStart) {
    struct Case {
        const char* what;
        const char* folder;  // renamed after the first read, and a new one made under its name
        const char* moved_to;
    };
    const Case cases[] = {
        {"the sources' folder", "src", "src-moved"},
        {"the destinations' folder", "dst", "dst-moved"},
    };
    const test::Bytes intruder = test::random_bytes(40, 3);
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        const fs::path old_name = dir_ / c.folder;
        const fs::path new_name = dir_ / c.moved_to;
        const test::ChildOutcome outcome = run(true, [&](test::FaultyFileSystem& faults) {
            faults.after_first_read = [&] {
                fs::rename(old_name, new_name);
                fs::create_directory(old_name);
                test::write_file(old_name / (c.folder == std::string("src") ? "b.dat" : "b.enc"), intruder);
            };
        });
        EXPECT_EQ(outcome.status, STATUS_OK) << outcome.text;
        EXPECT_TRUE(outcome.text.ends_with("\n            src/b.dat secure erased\n\nTotals -  Files: 2   Bytes: 120"))
            << outcome.text;
        const fs::path sources = c.folder == std::string("src") ? new_name : dir_ / "src";
        const fs::path destinations = c.folder == std::string("dst") ? new_name : dir_ / "dst";
        // Both files read from, written to and erased in the folders opened at the start.
        EXPECT_PRED_FORMAT2(test::same_bytes, test::read_file(destinations / "a.enc"), encrypted(a_));
        EXPECT_PRED_FORMAT2(test::same_bytes, test::read_file(destinations / "b.enc"), encrypted(b_));
        EXPECT_FALSE(fs::exists(sources / "a.dat"));
        EXPECT_FALSE(fs::exists(sources / "b.dat"));
        // The new folder under the old name holds only what was put there.
        EXPECT_EQ(std::distance(fs::directory_iterator(old_name), fs::directory_iterator()), 1);
        EXPECT_PRED_FORMAT2(test::same_bytes,
                            test::read_file(old_name / (c.folder == std::string("src") ? "b.dat" : "b.enc")),
                            intruder);

        // Back to the start for the next case.
        fs::remove_all(dir_ / "src");
        fs::remove_all(dir_ / "dst");
        fs::remove_all(new_name);
        SetUp();
    }
}

}  // namespace
}  // namespace kobalt
