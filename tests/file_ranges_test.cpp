// One large file cut into ranges that several workers cipher at once: the
// same bytes, transcript, status and disk as one worker going through the
// file, in every mode and direction, when a read or a write fails anywhere,
// when the device fills up, on a stop and when the source changes; and the
// count, which shows the written start of the file.
#include <gtest/gtest.h>

#include <csignal>
#include <filesystem>
#include <fstream>
#include <functional>
#include <memory>
#include <span>
#include <string>
#include <unistd.h>
#include <vector>

#include "des/des.h"
#include "files/file_job.h"
#include "files/file_ranges.h"
#include "front/front.h"
#include "platform/processors.h"
#include "platform/signals.h"
#include "platform/threads.h"
#include "report/report.h"
#include "tests/files_support.h"
#include "tests/support.h"

namespace kobalt {
namespace {

namespace fs = std::filesystem;

// Three ranges, the last one short and ending in a tail of odd length; ECB
// and CBC decryption take whole blocks only.
constexpr std::size_t LARGE = 2 * RANGE_SIZE + CHUNK_SIZE + 13;
constexpr std::size_t LARGE_WHOLE = 2 * RANGE_SIZE + CHUNK_SIZE + 16;

// How a run of cipher_file ended: its status (-1 when it returned), what it
// printed, and the destination afterwards (empty when there is none).
struct RunResult {
    int status = -1;
    std::string text;
    bool destination = false;
    test::Bytes bytes;
    std::vector<std::string> temporaries;
};

struct ModeCase {
    const char* what;
    CipherMode mode;
    bool encrypt;
    std::size_t size;
};

class FileRangesTest : public ::testing::Test {
protected:
    void SetUp() override { des_set_key(test::FILE_TEST_KEY); }
    void TearDown() override { set_available_processors(0); }

    // Runs the source into the destination on `processors` processors at
    // most, under the fakes that `fakes` puts in place; the destination
    // holds "old" before.
    RunResult run(unsigned processors, CipherMode mode, bool encrypt, bool brief,
            const std::function<std::shared_ptr<void>()>& fakes = [] { return nullptr; }) {
        test::write_file(destination_, std::string("old"));
        set_available_processors(processors);
        RunResult result;
        {
            test::FakePlatform platform;
            const std::shared_ptr<void> in_place = fakes();
            try {
                cipher_file(source_.string(), destination_.string(), encrypt ? EncryptFirst : DecryptFirst, mode,
                            test::FILE_TEST_VECTOR, brief);
            } catch (const ProcessExit& end) {
                result.status = end.status;
            }
            result.text = platform.console.text();
        }
        result.destination = fs::exists(destination_);
        if (result.destination) result.bytes = test::read_file(destination_);
        result.temporaries = test::temporaries_in(dir_.path());
        return result;
    }

    void expect_modes(std::span<const ModeCase> cases, int workers);

    test::TempDir dir_;
    fs::path source_ = dir_ / "source.bin";
    fs::path destination_ = dir_ / "destination.bin";
};

void expect_same_run(const RunResult& many, const RunResult& one) {
    EXPECT_EQ(many.status, one.status);
    EXPECT_EQ(many.text, one.text);
    EXPECT_EQ(many.destination, one.destination);
    EXPECT_PRED_FORMAT2(test::same_bytes, many.bytes, one.bytes);
    EXPECT_TRUE(many.temporaries.empty());
    EXPECT_TRUE(one.temporaries.empty());
}

// Each mode and direction on one processor and on three: the same
// transcript and bytes, those of libcrypto; workers are started to help
// only where the file is cut into ranges.
void FileRangesTest::expect_modes(std::span<const ModeCase> cases, int workers) {
    const test::Bytes random = test::random_bytes(LARGE_WHOLE, 41);
    for (const ModeCase& c : cases) {
        SCOPED_TRACE(c.what);
        const test::Bytes plain(random.begin(), random.begin() + static_cast<std::ptrdiff_t>(c.size));
        test::write_file(source_, plain);
        const RunResult one = run(1, c.mode, c.encrypt, false);
        std::unique_ptr<test::FailingThreads> threads;
        const RunResult many = run(3, c.mode, c.encrypt, false, [&] {
            threads = std::make_unique<test::FailingThreads>([](ThreadUse, int) { return false; });
            return nullptr;
        });
        EXPECT_EQ(one.status, -1) << one.text;
        expect_same_run(many, one);
        const test::Bytes input = c.encrypt ? test::with_fill(c.mode, plain) : plain;
        EXPECT_PRED_FORMAT2(test::same_bytes, one.bytes, test::reference_cipher(c.mode, c.encrypt, input));
        EXPECT_EQ(threads->attempts(ThreadUse::Worker), workers);
    }
}

TEST_F(FileRangesTest, IndependentModesAreCutIntoRanges) {
    const ModeCase cases[] = {
        {"ECB encrypt", CipherMode::Ecb, true, LARGE},
        {"ECB decrypt", CipherMode::Ecb, false, LARGE_WHOLE},
        {"CBC decrypt", CipherMode::Cbc, false, LARGE_WHOLE},
        {"CFB decrypt", CipherMode::Cfb, false, LARGE},
        {"CFB8 decrypt", CipherMode::Cfb8, false, LARGE},
    };
    // The file's worker and two started to help.
    expect_modes(cases, 3);
}

TEST_F(FileRangesTest, SerialModesKeepOneWorker) {
    const ModeCase cases[] = {
        {"CBC encrypt", CipherMode::Cbc, true, LARGE},
        {"CFB encrypt", CipherMode::Cfb, true, LARGE},
        {"CFB8 encrypt", CipherMode::Cfb8, true, LARGE},
        {"OFB encrypt", CipherMode::Ofb, true, LARGE},
        {"OFB decrypt", CipherMode::Ofb, false, LARGE},
        {"OFB8 encrypt", CipherMode::Ofb8, true, LARGE},
        {"OFB8 decrypt", CipherMode::Ofb8, false, LARGE},
    };
    expect_modes(cases, 1);
}

// A read or a write that fails somewhere in the file, and a device that
// fills up: the count one worker would have reached (the blocks up to the
// failing chunk, read or written), the message, the status, and nothing
// left on disk.
TEST_F(FileRangesTest, FailuresGiveWhatOneWorkerGives) {
    struct Fault {
        const char* what;
        std::function<std::shared_ptr<void>(const fs::path& source, const fs::path& folder)> fakes;
        std::uint64_t counted;  // bytes counted when the run ends
        const char* message;
    };
    const auto faulty = [](std::function<void(test::FaultyFileSystem&)> set) {
        return [set](const fs::path&, const fs::path&) {
            auto files = std::make_shared<test::FaultyFileSystem>();
            set(*files);
            return std::shared_ptr<void>(files);
        };
    };
    const std::uint64_t budget = RANGE_SIZE + 100 * test::BudgetFileSystem::DEVICE_BLOCK;
    const Fault faults[] = {
        {"a write that fails in the second range",
         faulty([](test::FaultyFileSystem& files) { files.write_fails_at = RANGE_SIZE + CHUNK_SIZE + 100; }),
         RANGE_SIZE + 2 * CHUNK_SIZE, "FATAL: WRIO, i/o error during write. No space left on device"},
        {"a write without progress in the last range",
         faulty([](test::FaultyFileSystem& files) {
             files.write_fails_at = 2 * RANGE_SIZE + 8;
             files.write_error = 0;
         }),
         2 * RANGE_SIZE + CHUNK_SIZE, "FATAL: WRIO, i/o error during write. Input/output error"},
        {"a read that fails in the second range",
         [](const fs::path& source, const fs::path&) {
             auto files = std::make_shared<test::FaultyFileSystem>();
             files->failing_source = source.string();
             files->read_fails_at = RANGE_SIZE + 1000;
             return std::shared_ptr<void>(files);
         },
         RANGE_SIZE + 1000, "FATAL: RDIO, i/o error during read. Input/output error"},
        {"every read fails",
         [](const fs::path& source, const fs::path&) {
             auto files = std::make_shared<test::FaultyFileSystem>();
             files->failing_source = source.string();
             return std::shared_ptr<void>(files);
         },
         0, "FATAL: RDIO, i/o error during read. Input/output error"},
        // The ranges take room beyond where one worker would have stopped;
        // what they wrote beyond the first gap gives it back.
        {"a device that fills up",
         [budget](const fs::path&, const fs::path& folder) {
             return std::shared_ptr<void>(std::make_shared<test::BudgetFileSystem>(budget, folder));
         },
         RANGE_SIZE + 2 * CHUNK_SIZE, "FATAL: WRIO, i/o error during write. No space left on device"},
    };
    struct Mode {
        CipherMode mode;
        bool encrypt;
        std::size_t size;
    };
    const Mode modes[] = {
        {CipherMode::Ecb, true, LARGE},
        {CipherMode::Cbc, false, LARGE_WHOLE},
        {CipherMode::Cfb8, false, LARGE},
    };
    // The source beside the device, whose only file is the destination.
    const fs::path device = dir_ / "device";
    fs::create_directory(device);
    destination_ = device / "destination.bin";
    for (const Fault& fault : faults) {
        SCOPED_TRACE(fault.what);
        for (const Mode& m : modes) {
            SCOPED_TRACE(static_cast<int>(m.mode));
            test::write_file(source_, test::random_bytes(m.size, 43));
            const auto fakes = [&] {
                fs::remove(destination_);
                return fault.fakes(source_, device);
            };
            const RunResult one = run(1, m.mode, m.encrypt, false, fakes);
            const RunResult many = run(3, m.mode, m.encrypt, false, fakes);
            expect_same_run(many, one);
            EXPECT_EQ(one.status, STATUS_ERROR);
            // No block done, no count.
            const std::string count = fault.counted == 0 ? "" : test::count_text(fault.counted / block_size_of(m.mode));
            EXPECT_EQ(one.text, count + "\n" + fault.message + "\n");
            EXPECT_FALSE(one.destination);
            EXPECT_TRUE(test::temporaries_in(device).empty());
        }
    }
}

TEST_F(FileRangesTest, SourceChangedWhileReadEndsTheRun) {
    for (const unsigned processors : {1u, 3u}) {
        SCOPED_TRACE(processors);
        test::write_file(source_, test::random_bytes(LARGE, 44));
        const RunResult outcome = run(processors, CipherMode::Ecb, true, true, [&] {
            auto files = std::make_shared<test::FaultyFileSystem>();
            files->after_first_read = [&] {
                // A modification time surely different from the one read before.
                ::usleep(10000);
                std::ofstream(source_, std::ios::app) << "appended";
            };
            return std::shared_ptr<void>(files);
        });
        EXPECT_EQ(outcome.status, STATUS_ERROR);
        EXPECT_EQ(outcome.text, "\nERROR: CHANGED, input file changed while being read\n");
        EXPECT_PRED_FORMAT2(test::same_bytes, outcome.bytes, test::Bytes({'o', 'l', 'd'}));
        EXPECT_TRUE(outcome.temporaries.empty());
    }
}

TEST_F(FileRangesTest, StopLeavesTheDestinationAsItWas) {
    test::write_file(source_, test::random_bytes(LARGE, 45));
    test::write_file(destination_, std::string("old"));
    // The flag cannot be lowered for other tests' sake: raised in a child only.
    const test::ChildOutcome outcome = test::run_in_child([&] {
        set_available_processors(3);
        test::FaultyFileSystem files;
        files.after_first_read = [] { raise_stop_signal(SIGINT); };
        cipher_file(source_.string(), destination_.string(), EncryptFirst, CipherMode::Ecb, test::FILE_TEST_VECTOR,
                    true);
    });
    EXPECT_EQ(outcome.status, STATUS_BREAK);
    EXPECT_EQ(outcome.text, "\n[[[ ctrl-BREAK abort ]]]\n");
    EXPECT_PRED_FORMAT2(test::same_bytes, test::read_file(destination_), test::Bytes({'o', 'l', 'd'}));
    EXPECT_TRUE(test::temporaries_in(dir_.path()).empty());
}

// A helper that cannot be started leaves the ranges to the worker that has
// the file.
TEST_F(FileRangesTest, HelperThatCannotStartLeavesTheRangesToOneWorker) {
    test::write_file(source_, test::random_bytes(LARGE, 46));
    const RunResult one = run(1, CipherMode::Ecb, true, false);
    std::unique_ptr<test::FailingThreads> threads;
    const RunResult many = run(3, CipherMode::Ecb, true, false, [&] {
        threads = std::make_unique<test::FailingThreads>(
            [](ThreadUse use, int attempt) { return use == ThreadUse::Worker && attempt == 2; });
        return nullptr;
    });
    expect_same_run(many, one);
    EXPECT_EQ(threads->attempts(ThreadUse::Worker), 2);
}

// Two workers' ranges moved by hand: the count is that of the longest start
// of the file that is written, so it only grows.
class FileRangesStepTest : public ::testing::Test {
protected:
    void SetUp() override {
        des_set_key(test::FILE_TEST_KEY);
        test::write_file(source_, plain_);
        settings_.direction = EncryptFirst;
        settings_.mode = CipherMode::Ecb;
        settings_.vector = test::FILE_TEST_VECTOR;
        ASSERT_TRUE(job_.open(buffer_, CHUNK_SIZE, {}));
        ranges_ = std::make_unique<FileRanges>(job_, 2);
    }

    // Moves `hold` by one chunk; the count must not have gone back.
    FileRanges::Step step(FileRanges::Hold& hold, ChunkBuffer& buffer) {
        const std::uint64_t before = progress_.blocks;
        const FileRanges::Step moved = ranges_->step(hold, buffer, {});
        EXPECT_GE(progress_.blocks.load(), before);
        return moved;
    }

    test::TempDir dir_;
    fs::path source_ = dir_ / "source.bin";
    test::Bytes plain_ = test::random_bytes(LARGE, 47);
    JobSettings settings_;
    JobProgress progress_;
    FileJob job_{JobFiles{AT_FDCWD, source_.string(), AT_FDCWD, (dir_ / "destination.bin").string()}, settings_,
                 progress_};
    ChunkBuffer buffer_;
    std::unique_ptr<FileRanges> ranges_;  // once the job is open
    ChunkBuffer first_buffer_ = ChunkBuffer(RANGE_CHUNK_SIZE);
    ChunkBuffer second_buffer_ = ChunkBuffer(RANGE_CHUNK_SIZE);
};

TEST_F(FileRangesStepTest, CountShowsTheWrittenStartOfTheFile) {
    FileRanges::Hold first;
    FileRanges::Hold second;
    ASSERT_EQ(step(first, first_buffer_), FileRanges::Step::Moved);
    EXPECT_EQ(progress_.blocks, CHUNK_SIZE / 8);
    // The second range, written whole, shows nothing while the first is not.
    do {
        ASSERT_EQ(step(second, second_buffer_), FileRanges::Step::Moved);
    } while (second.held);
    EXPECT_EQ(progress_.blocks, CHUNK_SIZE / 8);
    // Once the first range is written, so are both.
    do {
        ASSERT_EQ(step(first, first_buffer_), FileRanges::Step::Moved);
    } while (first.held);
    EXPECT_EQ(progress_.blocks, 2 * RANGE_SIZE / 8);
    while (step(first, first_buffer_) == FileRanges::Step::Moved) {
    }
    EXPECT_EQ(step(second, second_buffer_), FileRanges::Step::Left);
    ranges_->close(first);
    EXPECT_EQ(ranges_->written(), LARGE);
    job_.finish_ranges();
    ASSERT_EQ(job_.end(), JobEnd::Done);
    // The short last block counts as one.
    EXPECT_EQ(progress_.blocks, (LARGE + 7) / 8);
    JobOutcome outcome = job_.take_outcome();
    outcome.destination->commit(false);
    EXPECT_PRED_FORMAT2(test::same_bytes, test::read_file(dir_ / "destination.bin"),
                        test::reference_cipher(CipherMode::Ecb, true, test::with_fill(CipherMode::Ecb, plain_)));
}

TEST_F(FileRangesStepTest, AWorkerThatLeavesEndsTheRangesAtTheFirstGap) {
    FileRanges::Hold first;
    FileRanges::Hold second;
    ASSERT_EQ(step(first, first_buffer_), FileRanges::Step::Moved);
    ASSERT_EQ(step(second, second_buffer_), FileRanges::Step::Moved);
    ASSERT_EQ(step(second, second_buffer_), FileRanges::Step::Moved);
    ranges_->leave(second);
    // The other worker leaves at its next chunk, and no range is handed out.
    EXPECT_FALSE(ranges_->wants_help());
    EXPECT_EQ(step(first, first_buffer_), FileRanges::Step::Left);
    FileRanges::Hold third;
    EXPECT_EQ(step(third, second_buffer_), FileRanges::Step::Left);
    ranges_->close(first);
    EXPECT_EQ(ranges_->written(), CHUNK_SIZE);
    EXPECT_EQ(progress_.blocks, CHUNK_SIZE / 8);
}

}  // namespace
}  // namespace kobalt
