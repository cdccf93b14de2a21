// A batch on several workers against the same batch on one: the same
// destinations byte for byte, the same transcript and the same status, over
// sizes around the block and chunk boundaries, every mode, /S, a file that
// fails in the middle and a stop signal; and the rules that keep the result
// of one file after another: names of one inode one after the other, a
// failure beside other files judged only when run again alone (a full
// device), threads that cannot start.
#include <gtest/gtest.h>

#include <algorithm>
#include <csignal>
#include <filesystem>
#include <functional>
#include <map>
#include <memory>
#include <set>
#include <sstream>
#include <string>
#include <unistd.h>
#include <vector>

#include "front/front.h"
#include "platform/processors.h"
#include "platform/threads.h"
#include "platform/signals.h"
#include "report/report.h"
#include "tests/files_support.h"
#include "tests/support.h"

namespace kobalt {
namespace {

namespace fs = std::filesystem;

// FILE_TEST_KEY and FILE_TEST_VECTOR as typed.
constexpr const char* KEY_TEXT = "13-34-57-79-9B-BC-DF-F1";
constexpr const char* VECTOR_TEXT = "12-34-56-78-90-AB-CD-EF";

struct BatchCase {
    const char* what;
    std::vector<std::size_t> sizes;  // one source each, named in plan order
    CipherMode mode;
    const char* mode_text;
    bool decrypt = false;
    bool erase = false;
    int failing = -1;   // the source whose reads fail (EIO)
    bool stop = false;  // SIGTERM noted after the first read
    std::size_t write_limit = 0;  // when not 0: the disk is full once this much is written
};

struct Outcome {
    int status = -1;
    std::string transcript;
    std::map<std::string, test::Bytes> files;  // the folder afterwards
};

std::string source_name(std::size_t i) { return std::string("f").append(std::to_string(100 + i)).append(".dat"); }

// The files of `folder` and its subfolders (by their paths below it), the
// symbolic links among them left out.
std::map<std::string, test::Bytes> snapshot(const fs::path& folder) {
    std::map<std::string, test::Bytes> files;
    for (const auto& entry : fs::recursive_directory_iterator(folder)) {
        if (entry.is_symlink() || !entry.is_regular_file()) continue;
        files[fs::relative(entry.path(), folder).string()] = test::read_file(entry.path());
    }
    return files;
}

// The same names with the same bytes, each compared through same_bytes.
void expect_same_files(const std::map<std::string, test::Bytes>& actual,
                       const std::map<std::string, test::Bytes>& expected) {
    EXPECT_EQ(actual.size(), expected.size());
    for (const auto& [name, bytes] : expected) {
        SCOPED_TRACE(name);
        ASSERT_TRUE(actual.contains(name));
        EXPECT_PRED_FORMAT2(test::same_bytes, actual.at(name), bytes);
        EXPECT_FALSE(fs::path(name).filename().string().starts_with(".kobalt-"));  // no temporary left behind
    }
}

CommandSettings settings_for(const char* input, const char* output, CipherMode mode, const char* mode_text,
                             bool decrypt, bool erase) {
    CommandSettings settings;
    settings.input_spec = input;
    settings.output_spec = output;
    settings.direction = decrypt ? DecryptFirst : EncryptFirst;
    settings.key_value = KEY_TEXT;
    settings.mode_text = mode_text;
    settings.mode = mode;
    settings.vector_text = VECTOR_TEXT;
    settings.erase_flag = erase;
    return settings;
}

// Puts the fakes of a run in place, in the child; they stay while the
// result is held.
using Fakes = std::function<std::shared_ptr<void>()>;

// Runs the batch in `folder` in a child process with `processors` workers
// at most, under the fakes that `fakes` puts in place.
Outcome run_batch_in(const fs::path& folder, const CommandSettings& settings, unsigned processors,
                     const Fakes& fakes) {
    const test::ChildOutcome child = test::run_in_child([&] {
        if (::chdir(folder.c_str()) != 0) throw std::runtime_error("chdir failed");
        set_available_processors(processors);
        const std::shared_ptr<void> in_place = fakes();
        const int status = run_batch(settings);
        if (status != STATUS_OK) throw ProcessExit{status};
    });
    return {child.status, child.text, snapshot(folder)};
}

// Runs the case's batch in a fresh folder with `processors` workers at most.
Outcome run_case(const BatchCase& c, unsigned processors) {
    test::TempDir dir;
    for (std::size_t i = 0; i < c.sizes.size(); ++i) {
        test::write_file(dir / source_name(i), test::random_bytes(c.sizes[i], static_cast<unsigned>(i + 1)));
    }
    const CommandSettings settings = settings_for("*.dat", "*.out", c.mode, c.mode_text, c.decrypt, c.erase);
    return run_batch_in(dir.path(), settings, processors, [&] {
        auto faults = std::make_shared<test::FaultyFileSystem>();
        if (c.failing >= 0) faults->failing_source = source_name(static_cast<std::size_t>(c.failing));
        if (c.stop) faults->after_first_read = [] { raise_stop_signal(SIGTERM); };
        if (c.write_limit != 0) faults->write_limit = c.write_limit;
        return faults;
    });
}

// The outcome of a case itself: every file before the failure ciphered as
// libcrypto does (and erased with /S), nothing of any later one.
void expect_as_libcrypto(const BatchCase& c, const Outcome& one) {
    const bool fails = c.failing >= 0 || c.write_limit != 0;
    const std::size_t ends_at = c.stop                 ? 0
                                : c.failing >= 0       ? static_cast<std::size_t>(c.failing)
                                : c.write_limit != 0 ? 0
                                                       : c.sizes.size();
    EXPECT_EQ(one.status, c.stop ? 128 + SIGTERM : fails ? STATUS_ERROR : STATUS_OK);
    for (std::size_t i = 0; i < c.sizes.size(); ++i) {
        SCOPED_TRACE(source_name(i));
        const test::Bytes plain = test::random_bytes(c.sizes[i], static_cast<unsigned>(i + 1));
        const std::string output = std::string("f").append(std::to_string(100 + i)).append(".out");
        EXPECT_EQ(one.files.contains(source_name(i)), !c.erase || i >= ends_at);
        if (i >= ends_at) {
            EXPECT_FALSE(one.files.contains(output));
            continue;
        }
        ASSERT_TRUE(one.files.contains(output));
        const test::Bytes input = c.decrypt ? plain : test::with_fill(c.mode, plain);
        EXPECT_PRED_FORMAT2(test::same_bytes, one.files.at(output),
                            test::reference_cipher(c.mode, !c.decrypt, input));
    }
    if (c.failing >= 0) {
        EXPECT_NE(one.transcript.find("FATAL: RDIO, i/o error during read. Input/output error"), std::string::npos)
            << one.transcript;
    }
    if (c.write_limit != 0) {
        // The count of the blocks ciphered up to the failed write (five
        // chunks of 256 KiB), then the message.
        EXPECT_TRUE(one.transcript.ends_with(
            "block: 163840\nFATAL: WRIO, i/o error during write. No space left on device\n"))
            << one.transcript;
    }
}

TEST(BatchParallel, SeveralWorkersGiveWhatOneGives) {
    const std::vector<std::size_t> mixed = {0, 1, 7, 8, 9, 4096, (1u << 20) + 3, 100, 65536 + 5, 262144 - 1, 17};
    const std::vector<std::size_t> around_chunks = {262144 - 8, 262144, 262144 + 1, 2 * 262144 + 7, (3u << 20) + 5};
    // ECB and CBC decrypt only whole blocks (anything else is refused before the run).
    const std::vector<std::size_t> whole_blocks = {0, 8, 16, 4096, (1u << 20) + 8, 65536 + 8, 262144 - 8, 262144,
                                                   2 * 262144 + 8, (3u << 20) + 8};
    const BatchCase cases[] = {
        {"ECB encrypt", mixed, CipherMode::Ecb, "ECB"},
        {"CBC encrypt", mixed, CipherMode::Cbc, "CBC"},
        {"CBC encrypt around chunks", around_chunks, CipherMode::Cbc, "CBC"},
        {"CFB encrypt", mixed, CipherMode::Cfb, "CFB"},
        {"CFB8 encrypt", {0, 1, 5, 9000, 70001, 3}, CipherMode::Cfb8, "CFB8"},
        {"OFB encrypt", mixed, CipherMode::Ofb, "OFB"},
        {"OFB8 encrypt", {2, 0, 65537, 12345, 8}, CipherMode::Ofb8, "OFB8"},
        {"CBC decrypt", whole_blocks, CipherMode::Cbc, "CBC", true},
        {"CFB decrypt", mixed, CipherMode::Cfb, "CFB", true},
        {"CFB8 decrypt", {0, 1, 70001, 9}, CipherMode::Cfb8, "CFB8", true},
        {"ECB decrypt", whole_blocks, CipherMode::Ecb, "ECB", true},
        {"CBC encrypt with erase", mixed, CipherMode::Cbc, "CBC", false, true},
        {"a failing file in the middle", mixed, CipherMode::Cbc, "CBC", false, false, 5},
        {"a failing file in the middle with erase", mixed, CipherMode::Ofb, "OFB", false, true, 4},
        {"the first file fails", {10, 20, 30, 40}, CipherMode::Cbc, "CBC", false, true, 0},
        {"a stop signal", around_chunks, CipherMode::Cbc, "CBC", false, true, -1, true},
        // Alone on its worker with processors to spare, a large file has its
        // reads and writes done beside the cipher.
        {"one large file", {(3u << 20) + 5}, CipherMode::Cbc, "CBC", false, true},
        {"one large file, decrypted", {(2u << 20) + 3}, CipherMode::Ofb8, "OFB8", true},
        {"one large file whose reads fail", {(2u << 20) + 3}, CipherMode::Cfb, "CFB", false, true, 0},
        {"one large file on a full disk", {(3u << 20) + 5}, CipherMode::Cbc, "CBC", false, true, -1, false,
         (1u << 20) + 100},
    };
    for (const BatchCase& c : cases) {
        SCOPED_TRACE(c.what);
        const Outcome one = run_case(c, 1);
        const Outcome many = run_case(c, 4);
        EXPECT_EQ(many.status, one.status);
        if (c.stop) {
            // Where the signal meets the run is a matter of timing: only no
            // file is finished.
            EXPECT_EQ(one.transcript.find("Totals"), std::string::npos);
            EXPECT_EQ(many.transcript.find("Totals"), std::string::npos);
        } else {
            EXPECT_EQ(many.transcript, one.transcript);
        }
        expect_same_files(many.files, one.files);

        expect_as_libcrypto(c, one);
    }
}

// Sizes of a batch of many files: empty, around a block, assorted, and now
// and then one of several chunks, so that chains end at different steps.
std::vector<std::size_t> assorted_sizes(std::size_t count) {
    constexpr std::size_t AROUND_A_BLOCK[] = {0, 1, 7, 8, 9};
    std::vector<std::size_t> sizes;
    for (std::size_t i = 0; i < count; ++i) {
        sizes.push_back(i % 50 == 17  ? 2 * CHUNK_SIZE + 3 * i
                        : i % 3 == 0 ? AROUND_A_BLOCK[i / 3 % 5]
                                     : (i * 7919) % 30000);
    }
    return sizes;
}

// Enough files in a serial mode for workers to hold many at once and cipher
// their chains side by side in bitsliced slices: two processors give what
// one gives, and every file what libcrypto gives; a file that fails beside
// many others is judged only when run again alone.
TEST(BatchParallel, ManyFilesInTheSerialModesGiveWhatOneAfterAnotherGives) {
    const std::vector<std::size_t> sizes = assorted_sizes(300);
    std::vector<std::size_t> whole_blocks = sizes;
    for (std::size_t& size : whole_blocks) size -= size % 8;
    const BatchCase cases[] = {
        {"CBC encrypt", sizes, CipherMode::Cbc, "CBC"},
        {"CFB encrypt", sizes, CipherMode::Cfb, "CFB"},
        {"CFB8 encrypt", sizes, CipherMode::Cfb8, "CFB8"},
        {"OFB encrypt", sizes, CipherMode::Ofb, "OFB"},
        {"OFB8 decrypt", sizes, CipherMode::Ofb8, "OFB8", true},
        {"CBC encrypt with erase", whole_blocks, CipherMode::Cbc, "CBC", false, true},
        {"a failing file among many", sizes, CipherMode::Cfb, "CFB", false, true, 117},
    };
    for (const BatchCase& c : cases) {
        SCOPED_TRACE(c.what);
        const Outcome one = run_case(c, 1);
        const Outcome two = run_case(c, 2);
        EXPECT_EQ(two.status, one.status);
        EXPECT_EQ(two.transcript, one.transcript);
        expect_same_files(two.files, one.files);
        expect_as_libcrypto(c, one);
    }
}

// The opens and closes of sources in a child's run ("+name", "-name"),
// written to a file when the run ends.
class SourceRecorder {
public:
    explicit SourceRecorder(fs::path log) : log_(std::move(log)) {}
    ~SourceRecorder() {
        std::string lines;
        for (const std::string& event : files_.source_events()) lines.append(event).append("\n");
        test::write_file(log_, lines);
    }
    SourceRecorder(const SourceRecorder&) = delete;
    SourceRecorder& operator=(const SourceRecorder&) = delete;

private:
    fs::path log_;
    test::FaultyFileSystem files_;
};

// Whether, in `events`, a name of `names` opens while another one is open.
bool opened_at_once(const std::string& events, const std::vector<std::string>& names) {
    std::set<std::string> open;
    std::istringstream lines(events);
    for (std::string event; std::getline(lines, event);) {
        const std::string name = event.substr(1);
        if (std::find(names.begin(), names.end(), name) == names.end()) continue;
        if (event.front() == '-') {
            open.erase(name);
            continue;
        }
        if (!open.empty()) return true;
        open.insert(name);
    }
    return false;
}

// Names of one inode (a hard link, a symbolic link to another source) are
// never open at once: the later starts once the earlier is put in place and
// its source closed. So no run meets its own lock (INUSE), and each file
// gives what libcrypto gives.
TEST(BatchParallel, NamesOfOneInodeRunOneAfterTheOther) {
    for (const unsigned processors : {1u, 4u}) {
        SCOPED_TRACE(processors);
        test::TempDir dir;
        test::TempDir logs;
        const test::Bytes shared = test::random_bytes(3 * CHUNK_SIZE + 5, 7);
        test::write_file(dir / "a.dat", shared);
        test::write_file(dir / "b.dat", test::random_bytes(1000, 8));
        fs::create_hard_link(dir / "a.dat", dir / "c.dat");
        test::write_file(dir / "d.dat", test::random_bytes(5000, 9));
        fs::create_symlink("a.dat", dir / "e.dat");
        const CommandSettings settings = settings_for("*.dat", "*.out", CipherMode::Cbc, "CBC", false, true);
        const Outcome outcome = run_batch_in(dir.path(), settings, processors,
                                             [&] { return std::make_shared<SourceRecorder>(logs / "events"); });
        // The hard link and the symbolic link keep their source (other
        // names, a link); the others are erased as usual.
        EXPECT_EQ(outcome.status, STATUS_NOT_ERASED) << outcome.transcript;
        EXPECT_EQ(outcome.transcript.find("INUSE"), std::string::npos) << outcome.transcript;
        const test::Bytes expected =
            test::reference_cipher(CipherMode::Cbc, true, test::with_fill(CipherMode::Cbc, shared));
        for (const char* name : {"a.out", "c.out", "e.out"}) {
            SCOPED_TRACE(name);
            ASSERT_TRUE(outcome.files.contains(name));
            EXPECT_PRED_FORMAT2(test::same_bytes, outcome.files.at(name), expected);
        }
        const test::Bytes log = test::read_file(logs / "events");
        const std::string events(log.begin(), log.end());
        EXPECT_NE(events.find("+c.dat"), std::string::npos) << events;
        EXPECT_FALSE(opened_at_once(events, {"a.dat", "c.dat", "e.dat"})) << events;
    }
}

// Threads that fail to start as `fails` says, in a child's run; how many
// starts of `asked` were tried is written to `log` when the run ends.
class ThreadLog {
public:
    ThreadLog(std::function<bool(ThreadUse, int)> fails, fs::path log, ThreadUse asked)
        : threads_(std::move(fails)), log_(std::move(log)), asked_(asked) {}
    ~ThreadLog() { test::write_file(log_, std::to_string(threads_.attempts(asked_))); }
    ThreadLog(const ThreadLog&) = delete;
    ThreadLog& operator=(const ThreadLog&) = delete;

private:
    test::FailingThreads threads_;
    fs::path log_;
    ThreadUse asked_;
};

// A thread that cannot be started leaves the batch on the threads it has,
// down to the presenter's own: the transcript, the status and the files are
// those of a run on one processor.
TEST(BatchParallel, ThreadsThatCannotStartLeaveTheBatchOnThoseItHas) {
    struct ThreadCase {
        const char* what;
        std::vector<std::size_t> sizes;
        std::function<bool(ThreadUse, int)> fails;
        ThreadUse asked;  // a start of this use is tried (and fails)
    };
    const std::vector<std::size_t> mixed = {0, 9, 70000, (1u << 20) + 3, 17, 262144, 4096};
    const ThreadCase cases[] = {
        {"no thread at all", mixed, [](ThreadUse, int) { return true; }, ThreadUse::Worker},
        {"the first worker", mixed, [](ThreadUse use, int n) { return use == ThreadUse::Worker && n == 1; },
         ThreadUse::Worker},
        {"a later worker", mixed, [](ThreadUse use, int n) { return use == ThreadUse::Worker && n == 2; },
         ThreadUse::Worker},
        {"the transfer thread", {(3u << 20) + 5}, [](ThreadUse use, int) { return use == ThreadUse::Transfer; },
         ThreadUse::Transfer},
    };
    for (const ThreadCase& c : cases) {
        SCOPED_TRACE(c.what);
        for (const bool erase : {false, true}) {
            SCOPED_TRACE(erase ? "with erase" : "without erase");
            const auto run = [&](unsigned processors, const Fakes& fakes) {
                test::TempDir dir;
                for (std::size_t i = 0; i < c.sizes.size(); ++i) {
                    test::write_file(dir / source_name(i), test::random_bytes(c.sizes[i], static_cast<unsigned>(i + 1)));
                }
                return run_batch_in(dir.path(), settings_for("*.dat", "*.out", CipherMode::Cbc, "CBC", false, erase),
                                    processors, fakes);
            };
            const Outcome one = run(1, [] { return std::shared_ptr<void>(); });
            test::TempDir logs;
            const Outcome failing = run(4, [&] { return std::make_shared<ThreadLog>(c.fails, logs / "asked", c.asked); });
            EXPECT_EQ(failing.status, STATUS_OK) << failing.transcript;
            EXPECT_EQ(failing.status, one.status);
            EXPECT_EQ(failing.transcript, one.transcript);
            expect_same_files(failing.files, one.files);
            const test::Bytes asked = test::read_file(logs / "asked");
            EXPECT_NE(std::string(asked.begin(), asked.end()), "0");
        }
    }
}

// A device shared by the whole batch: the parallel batch leaves what one
// file after another leaves. Files that fail beside others are run again
// alone once the earlier files are done (their erase included); only a
// failure there is reported.
TEST(BatchParallel, ADeviceThatFillsUpLeavesWhatOneAfterAnotherLeaves) {
    struct SpaceCase {
        const char* what;
        std::vector<std::size_t> sizes;
        bool in_place;  // sources on the device too, encrypted beside themselves
        bool erase;
        int status;
        std::size_t written;  // destinations complete, in plan order
        const char* tail;     // how the transcript ends
    };
    constexpr std::uint64_t BUDGET = 1u << 20;
    std::vector<std::size_t> many_and_a_large_one(131, 4000);
    many_and_a_large_one[100] = 1000000;
    const SpaceCase cases[] = {
        // One after another: the first is written; the second meets the full
        // device in its second chunk (1,048,576 - 602,112 bytes free).
        {"two files of 600,000 bytes", {600000, 600000}, false, false, STATUS_ERROR, 1,
         "block: 65536\nFATAL: WRIO, i/o error during write. No space left on device\n"},
        // Each erase frees the room the next destination needs.
        {"four files of 200,000 bytes in place with erase", {200000, 200000, 200000, 200000}, true, true, STATUS_OK, 4,
         "\n\nTotals -  Files: 4   Bytes: 800000"},
        // The large one fails in its last chunk (1,048,576 - 4 x 102,400 bytes free).
        {"many small files and a large one", {100000, 100000, 100000, 100000, 700000, 100000}, false, false,
         STATUS_ERROR, 4, "block: 87500\nFATAL: WRIO, i/o error during write. No space left on device\n"},
        // Enough files for workers to hold many at once, in smaller chunks:
        // the large one still fails in its third chunk of 256 KiB (1,048,576
        // - 100 x 4,096 bytes free), as one after another.
        {"a large file among very many small ones", many_and_a_large_one, false, false, STATUS_ERROR, 100,
         "block: 98304\nFATAL: WRIO, i/o error during write. No space left on device\n"},
    };
    for (const SpaceCase& c : cases) {
        SCOPED_TRACE(c.what);
        std::vector<Outcome> outcomes;
        // Where the device fills up depends on how the workers meet: several
        // runs on several workers.
        for (const unsigned processors : {1u, 2u, 4u, 4u, 4u}) {
            SCOPED_TRACE(processors);
            test::TempDir dir;
            fs::create_directory(dir / "device");
            const fs::path sources = c.in_place ? dir / "device" : dir.path();
            for (std::size_t i = 0; i < c.sizes.size(); ++i) {
                test::write_file(sources / source_name(i), test::random_bytes(c.sizes[i], static_cast<unsigned>(i + 1)));
            }
            const CommandSettings settings =
                settings_for(c.in_place ? "device/*.dat" : "*.dat", "device/*.out", CipherMode::Cbc, "CBC", false, c.erase);
            outcomes.push_back(run_batch_in(dir.path(), settings, processors, [&] {
                return std::make_shared<test::BudgetFileSystem>(BUDGET, dir / "device");
            }));
            const Outcome& outcome = outcomes.back();
            EXPECT_EQ(outcome.status, c.status) << outcome.transcript;
            EXPECT_TRUE(outcome.transcript.ends_with(c.tail)) << outcome.transcript;
            for (std::size_t i = 0; i < c.sizes.size(); ++i) {
                SCOPED_TRACE(source_name(i));
                const std::string output = std::string("device/f").append(std::to_string(100 + i)).append(".out");
                EXPECT_EQ(outcome.files.contains(output), i < c.written);
                if (i >= c.written) continue;
                const test::Bytes plain = test::random_bytes(c.sizes[i], static_cast<unsigned>(i + 1));
                EXPECT_PRED_FORMAT2(test::same_bytes, outcome.files.at(output),
                                    test::reference_cipher(CipherMode::Cbc, true, test::with_fill(CipherMode::Cbc, plain)));
            }
        }
        for (std::size_t k = 1; k < outcomes.size(); ++k) {
            EXPECT_EQ(outcomes[k].status, outcomes[0].status);
            EXPECT_EQ(outcomes[k].transcript, outcomes[0].transcript);
            expect_same_files(outcomes[k].files, outcomes[0].files);
        }
    }
}

}  // namespace
}  // namespace kobalt
