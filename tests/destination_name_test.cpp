// Where a finished destination goes. A name that was free when the batch was
// planned is never put over a file that has taken it since (another file of
// the run on a file system that ignores letter case, another program),
// whatever the file system offers; a name that existed is replaced only once
// the new file is on the device; until then the new file has no name.
#include <gtest/gtest.h>

#include <cerrno>
#include <filesystem>
#include <optional>
#include <span>
#include <string>
#include <sys/stat.h>
#include <unistd.h>
#include <vector>

#include "files/destination_file.h"
#include "files/files.h"
#include "front/front.h"
#include "report/messages.h"
#include "report/report.h"
#include "tests/files_support.h"
#include "tests/support.h"

namespace kobalt {
namespace {

namespace fs = std::filesystem;

// What the file system offers for putting a file under a free name.
struct Offer {
    // `what` labels the row for SCOPED_TRACE. In the three error fields, 0 lets the faked call
    // succeed, and an errno makes it fail with that error.
    const char* what;
    int anonymous_error;          // open_anonymous
    int rename_no_replace_error;  // rename_no_replace
    int link_error;               // link
};

// The rows go from every call working to one more call failing in each row: EOPNOTSUPP refuses a
// file without a name, EINVAL the no-replace rename, EPERM the hard link. The loops below check
// the same outcome under every row.
constexpr Offer OFFERS[] = {
    {"a file without a name, linked", 0, 0, 0},
    {"a named temporary, renamed without replacing", EOPNOTSUPP, 0, 0},
    {"no such rename (FUSE, older NFS): a second name", EOPNOTSUPP, EINVAL, 0},
    {"no hard links either (exFAT): the name claimed first", EOPNOTSUPP, EINVAL, EPERM},
};

// Each test gets a fresh temporary folder holding a usb subfolder and a source file; the source's
// stat record is handed to every DestinationFile.
class DestinationNameTest : public ::testing::Test {
protected:
    void SetUp() override {
        fs::create_directory(usb_);
        test::write_file(dir_ / "source.txt", std::string("source"));
        // An ASSERT in SetUp stops the test before any write if the source cannot be examined.
        ASSERT_EQ(::stat((dir_ / "source.txt").c_str(), &source_), 0);
    }

    // Copies one row of OFFERS onto the fake; the fake's other fields keep their defaults.
    static void offer(test::FaultyFileSystem& faults, const Offer& offer) {
        faults.anonymous_error = offer.anonymous_error;
        faults.rename_no_replace_error = offer.rename_no_replace_error;
        faults.link_error = offer.link_error;
    }

    // Writes `text` into a destination for `name` and commits it; the
    // failure, if any. `between` runs after the writing, before the commit.
    std::optional<FileFailure> write(const fs::path& name, const std::string& text, DestinationName planned,
                                     bool to_device = false, const std::function<void()>& between = {}) {
        try {
            // The constructor gets the source's stat, mode 0600 and `planned`, which says what the
            // batch found at the name.
            DestinationFile destination(AT_FDCWD, name.string(), source_, 0600, planned);
            const std::span<const std::uint8_t> bytes(reinterpret_cast<const std::uint8_t*>(text.data()),
                                                      text.size());
            // errno is read right after write_all and reported as the same MSG_WRIO failure that
            // the commit can throw.
            if (write_all(destination.get(), bytes).error != 0) return FileFailure{MSG_WRIO, errno};
            destination.complete(to_device);
            // The hook sits after complete and before commit, the window in which another file can
            // take the name.
            if (between) between();
            destination.commit(to_device);
        } catch (const FileFailure& failure) {
            // Failures thrown by the constructor, by complete or by commit all come back here as
            // values.
            return failure;
        }
        return std::nullopt;
    }

    // Directory order is unspecified; the tests only compare against one-name lists, where order
    // cannot matter.
    static std::vector<std::string> names_in(const fs::path& folder) {
        std::vector<std::string> names;
        for (const auto& entry : fs::directory_iterator(folder)) names.push_back(entry.path().filename().string());
        return names;
    }

    // dir_ is declared before usb_, so it already exists when usb_ is built from it.
    test::TempDir dir_;
    test::FakePlatform platform_;
    fs::path usb_ = dir_ / "usb";
    struct stat source_ {};
};

TEST_F(DestinationNameTest, TwoNamesThatDifferInCaseNeverMerge) {
    for (const Offer& o : OFFERS) {
        SCOPED_TRACE(o.what);
        // The fixture lives across the loop, so the folder is emptied before each offer.
        for (const auto& entry : fs::directory_iterator(usb_)) fs::remove(entry.path());
        test::FaultyFileSystem faults;
        // Makes the fake fold letter case in this folder, so Report.enc and report.enc are one
        // name.
        faults.folding_folder = usb_;
        offer(faults, o);
        EXPECT_FALSE(write(usb_ / "Report.enc", "first", DestinationName::Free));
        const std::optional<FileFailure> second = write(usb_ / "report.enc", "second", DestinationName::Free);
        ASSERT_TRUE(second);
        // An error of 0 marks a taken name as a refusal, not a system error.
        EXPECT_EQ(second->message, MSG_OUTTAKEN);
        EXPECT_EQ(second->error, 0);
        // The fake keeps names in lower case.
        EXPECT_EQ(names_in(usb_), std::vector<std::string>{"report.enc"});
        // The second write must not reach the first file's bytes.
        EXPECT_EQ(test::read_file(usb_ / "report.enc"), test::Bytes({'f', 'i', 'r', 's', 't'}));
    }
}

TEST_F(DestinationNameTest, NameTakenByAnotherProgramIsLeftToIt) {
    for (const Offer& o : OFFERS) {
        SCOPED_TRACE(o.what);
        fs::remove(usb_ / "new.enc");
        test::FaultyFileSystem faults;
        offer(faults, o);
        // Writes the name between complete and commit, as another program would.
        const auto another_program = [&] { test::write_file(usb_ / "new.enc", std::string("its")); };
        const std::optional<FileFailure> failure =
            write(usb_ / "new.enc", "ours", DestinationName::Free, false, another_program);
        ASSERT_TRUE(failure);
        EXPECT_EQ(failure->message, MSG_OUTTAKEN);
        // The other program's file keeps its content, and no temporary is left beside it.
        EXPECT_EQ(test::read_file(usb_ / "new.enc"), test::Bytes({'i', 't', 's'}));
        EXPECT_EQ(names_in(usb_), std::vector<std::string>{"new.enc"});
    }
}

TEST_F(DestinationNameTest, NameThatExistedIsReplaced) {
    struct Case {
        const char* what;
        DestinationName planned;
        bool exists;
    };
    // Each case runs under every offer, 16 combinations in all. The old content is longer than
    // "new", so a file written over without truncation would still show its old tail.
    const Case cases[] = {
        {"existed when planned", DestinationName::Existing, true},
        {"existed when planned, gone since", DestinationName::Existing, false},
        {"no plan: exists when opened", DestinationName::Unplanned, true},
        {"no plan: free when opened", DestinationName::Unplanned, false},
    };
    for (const Offer& o : OFFERS) {
        for (const Case& c : cases) {
            SCOPED_TRACE(std::string(o.what) + ", " + c.what);
            fs::remove(usb_ / "a.enc");
            if (c.exists) test::write_file(usb_ / "a.enc", std::string("old and longer"));
            test::FaultyFileSystem faults;
            offer(faults, o);
            EXPECT_FALSE(write(usb_ / "a.enc", "new", c.planned));
            EXPECT_EQ(test::read_file(usb_ / "a.enc"), test::Bytes({'n', 'e', 'w'}));
            EXPECT_EQ(names_in(usb_), std::vector<std::string>{"a.enc"});
        }
    }
}

TEST_F(DestinationNameTest, ReplacementIsOnTheDeviceBeforeItTakesTheName) {
    struct Case {
        const char* what;
        DestinationName planned;
        bool to_device;
        // `forced` is true when replacing a file, and for a new name only with /S, which is
        // to_device here.
        bool forced;  // a failing fsync fails the file
    };
    const Case cases[] = {
        {"replaces a file", DestinationName::Existing, false, true},
        {"new, without /S: not forced", DestinationName::Free, false, false},
        {"new, with /S", DestinationName::Free, true, true},
    };
    for (const Offer& o : OFFERS) {
        for (const Case& c : cases) {
            SCOPED_TRACE(std::string(o.what) + ", " + c.what);
            test::write_file(usb_ / "a.enc", std::string("old"));
            // For a Free name the old file is removed again, so the name really is free.
            if (c.planned == DestinationName::Free) fs::remove(usb_ / "a.enc");
            test::FaultyFileSystem faults;
            offer(faults, o);
            // Every fsync fails with EIO, so the result shows whether the destination asked for
            // one.
            faults.fsync_error = EIO;
            const std::optional<FileFailure> failure = write(usb_ / "a.enc", "new", c.planned, c.to_device);
            ASSERT_EQ(failure.has_value(), c.forced);
            if (c.forced) {
                EXPECT_EQ(failure->message, MSG_WRIO);
                EXPECT_EQ(failure->error, EIO);
            }
            const bool replaced = !c.forced;
            // When a forced fsync fails, a new name stays free and an existing one keeps its old
            // content; otherwise the new file holds the name.
            EXPECT_EQ(fs::exists(usb_ / "a.enc"), replaced || c.planned == DestinationName::Existing);
            if (c.planned == DestinationName::Existing) {
                EXPECT_EQ(test::read_file(usb_ / "a.enc"), test::Bytes({'o', 'l', 'd'}));
            }
            // No temporary is left behind, whether the commit succeeded or not.
            EXPECT_TRUE(test::temporaries_in(usb_).empty());
        }
    }
}

TEST_F(DestinationNameTest, NewFileHasNoNameUntilCommitted) {
    struct Case {
        const char* what;
        int anonymous_error;
        // Says whether a named temporary is visible before the commit.
        bool named_while_written;
    };
    const Case cases[] = {
        {"no files without a name: a hidden temporary", EOPNOTSUPP, true},
        {"an old kernel (EISDIR): a hidden temporary", EISDIR, true},
        {"a file without a name", 0, false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        // GTEST_SKIP ends the whole test. The case that needs O_TMPFILE comes last, so the two
        // fallback cases have already run by then.
        if (c.anonymous_error == 0 && !test::anonymous_files_in(usb_)) {
            GTEST_SKIP() << "the file system of the test folder has no files without a name (O_TMPFILE)";
        }
        fs::remove(usb_ / "a.enc");
        test::FaultyFileSystem faults;
        faults.anonymous_error = c.anonymous_error;
        std::vector<std::string> while_written;
        EXPECT_FALSE(write(usb_ / "a.enc", "new", DestinationName::Free, false,
                           [&] { while_written = test::temporaries_in(usb_); }));
        EXPECT_EQ(while_written.size(), c.named_while_written ? 1u : 0u);
        EXPECT_EQ(names_in(usb_), std::vector<std::string>{"a.enc"});
    }
}

// The batch of the case-insensitive USB stick: two sources whose
// destinations differ only in letter case.
TEST(DestinationNameBatch, SecondDestinationOfTheSameFoldedNameFailsTheRun) {
    struct Case {
        const char* what;
        bool erase;
        // The expected transcripts differ only by whether /S was given.
        const char* transcript;
    };
    const Case cases[] = {
        {"without /S", false, "destination/folded_name_taken_tail"},
        {"with /S", true, "destination/folded_name_taken_erase_tail"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        test::TempDir dir;
        fs::create_directory(dir / "usb");
        test::write_file(dir / "Report.txt", std::string("the first report"));
        test::write_file(dir / "report.txt", std::string("the second report"));
        CommandSettings settings;
        settings.input_spec = "*.txt";
        settings.output_spec = "usb/*.enc";
        settings.direction = EncryptFirst;
        settings.key_value = "01-23-45-67-89-AB-CD-EF";
        settings.mode = CipherMode::Ecb;
        settings.brief = true;
        settings.erase_flag = c.erase;
        // The run happens in a child process, so the chdir and the fake installed there leave the
        // test process alone; ProcessExit carries run_batch's status out as the child's status.
        const test::ChildOutcome outcome = test::run_in_child([&] {
            if (::chdir(dir.path().c_str()) != 0) throw std::runtime_error("chdir failed");
            test::FaultyFileSystem faults;
            faults.folding_folder = "usb";
            throw ProcessExit{run_batch(settings)};
        });
        EXPECT_EQ(outcome.status, STATUS_ERROR);
        EXPECT_EQ(outcome.text, test::transcript(c.transcript));
        // The first file's destination, and every source that was not erased.
        EXPECT_EQ(fs::file_size(dir / "usb" / "report.enc"), 16u);
        // Report.txt, whose destination was written, is gone only when /S erased it.
        EXPECT_EQ(fs::exists(dir / "Report.txt"), !c.erase);
        // The second source keeps all 17 bytes of "the second report", with or without /S.
        EXPECT_EQ(test::read_file(dir / "report.txt").size(), 17u);
        EXPECT_TRUE(test::temporaries_in(dir / "usb").empty());
    }
}

}  // namespace
}  // namespace kobalt
