// Whole runs of the binary over files that are not what they seem: a device
// or FIFO typed as the destination, a source that is no regular file, a
// destination name too long for its folder, an ECB or CBC file cut short,
// and names with control characters.
#include <gtest/gtest.h>

#include <algorithm>
#include <fcntl.h>
#include <filesystem>
#include <string>
#include <sys/stat.h>
#include <thread>
#include <unistd.h>
#include <vector>

#include "report/report.h"
#include "tests/files_support.h"
#include "tests/libcrypto_reference.h"
#include "tests/support.h"

namespace kobalt {
namespace {

namespace fs = std::filesystem;

// Each test runs the built binary in a fresh temporary folder through test::run_kobalt, then
// checks three things: the exit status, that the output ends with a stored transcript, and,
// through names_in, the exact set of names left in the folder. KEY_SWITCH and KEY give the binary
// and the libcrypto reference the same key, so the FIFO case can recompute the bytes the run must
// write. When the destination is a FIFO, a reader thread drains it during the run and is joined
// before anything it collected is compared.
const std::string KEY_SWITCH = "/K:01-23-45-67-89-AB-CD-EF";
// The same eight bytes as KEY_SWITCH, given to the reference cipher.
constexpr DesKey KEY = {0x01, 0x23, 0x45, 0x67, 0x89, 0xAB, 0xCD, 0xEF};
// No run here passes /V:, so this is the vector handed to the reference beside them.
constexpr DesVector DEFAULT_VECTOR = {0x5c, 0xa3, 0xe1, 0x07, 0x9d, 0x4b, 0xf2, 0x68};

// Every name in `folder`.
std::vector<std::string> names_in(const fs::path& folder) {
    std::vector<std::string> names;
    for (const auto& entry : fs::directory_iterator(folder)) names.push_back(entry.path().filename().string());
    // Sorted so the comparisons with fixed lists do not depend on directory order; any extra
    // entry, such as a leftover temporary, makes them fail.
    std::sort(names.begin(), names.end());
    return names;
}

TEST(OddFilesRun, TypedDeviceOrFifoIsTheDestinationWhateverTheSourceIsCalled) {
    test::TempDir dir;
    // Made once and reused by both cases, which is why "pipe" is in every expected listing.
    ASSERT_EQ(::mkfifo((dir / "pipe").c_str(), 0600), 0);
    // Root may create anything in /dev: the device must not gain a sibling.
    const bool null_txt_before = fs::exists("/dev/null.txt");
    struct Case {
        std::string destination;
        const char* transcript;
    };
    const Case cases[] = {
        {"/dev/null", "destination/typed_device_tail"},
        {"pipe", "destination/typed_fifo_tail"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.destination);
        // Seed 31 each time, so both cases start from the same 5000 bytes in a.txt.
        const test::Bytes content = test::random_bytes(5000, 31);
        test::write_file(dir / "a.txt", content);
        test::Bytes received;
        // The reader opens the FIFO for reading and collects every byte written into it until the
        // writer closes it; for /dev/null there is nothing to read.
        std::thread reader([&] {
            if (c.destination == "/dev/null") return;
            const int fd = ::open((dir / "pipe").c_str(), O_RDONLY);
            std::vector<std::uint8_t> buffer(4096);
            // A read of 0 means end of file and a negative one an error; both end the loop, and a
            // failed open skips it.
            for (ssize_t n = 0; fd >= 0 && (n = ::read(fd, buffer.data(), buffer.size())) > 0;) {
                received.insert(received.end(), buffer.begin(), buffer.begin() + n);
            }
            if (fd >= 0) ::close(fd);
        });
        const test::RunResult run =
            test::run_kobalt({"a.txt", c.destination, KEY_SWITCH, "/E", "/B", "/S"}, dir.path());
        // Joined before the checks so that received is complete and no longer written by the
        // thread.
        reader.join();
        // Despite /S the source stays, and the status reports that it was not erased.
        EXPECT_EQ(run.status, STATUS_NOT_ERASED);
        EXPECT_TRUE(run.output.ends_with(test::transcript(c.transcript))) << run.output;
        EXPECT_PRED_FORMAT2(test::same_bytes, test::read_file(dir / "a.txt"), content);
        if (c.destination == "pipe") {
            EXPECT_PRED_FORMAT2(test::same_bytes, received,
                                test::libcrypto_cipher(CipherMode::Ecb, true, KEY, DEFAULT_VECTOR,
                                                       test::with_fill(CipherMode::Ecb, content)));
        }
        // No file named after the destination appears beside the source.
        EXPECT_EQ(names_in(dir.path()), (std::vector<std::string>{"a.txt", "pipe"}));
    }
    // Checked only when the file was absent before the run, so a file left by something else
    // cannot fail the test.
    if (!null_txt_before) {
        EXPECT_FALSE(fs::exists("/dev/null.txt"));
    }
}

TEST(OddFilesRun, SeveralSourcesGoIntoOneDeviceInTurn) {
    test::TempDir dir;
    test::write_file(dir / "a.txt", std::string("first"));
    test::write_file(dir / "b.txt", std::string("second"));
    // The pattern matches both files, and both go into the same device; nothing new is written
    // into the folder.
    const test::RunResult run = test::run_kobalt({"*.txt", "/dev/null", KEY_SWITCH, "/E", "/B"}, dir.path());
    EXPECT_EQ(run.status, STATUS_OK);
    EXPECT_TRUE(run.output.ends_with(test::transcript("destination/sources_into_one_device_tail"))) << run.output;
    EXPECT_EQ(names_in(dir.path()), (std::vector<std::string>{"a.txt", "b.txt"}));
}

TEST(OddFilesRun, SourceThatIsNoRegularFileIsSaidToBeSo) {
    test::TempDir dir;
    ASSERT_EQ(::mkfifo((dir / "pipe").c_str(), 0600), 0);
    fs::create_directory(dir / "folder");
    // A FIFO, a folder and a character device: each is refused with the same transcript, and
    // out.enc is never created.
    for (const std::string source : {"pipe", "folder", "/dev/null"}) {
        SCOPED_TRACE(source);
        const test::RunResult run = test::run_kobalt({source, "out.enc", KEY_SWITCH, "/E", "/S"}, dir.path());
        EXPECT_EQ(run.status, STATUS_ERROR);
        EXPECT_TRUE(run.output.ends_with(test::transcript("batch/source_not_a_regular_file_tail"))) << run.output;
        EXPECT_EQ(names_in(dir.path()), (std::vector<std::string>{"folder", "pipe"}));
    }
}

TEST(OddFilesRun, DestinationNameTooLongForItsFolderIsRefusedBeforeAnythingIsRead) {
    test::TempDir dir;
    // 254 characters: a name the folder holds, whose destination it cannot.
    const std::string stem(250, 'n');
    const test::Bytes content = test::random_bytes(100, 32);
    // The destination name for a.txt fits, yet the checks below expect it untouched too: no
    // "Encrypting" line and no new file.
    test::write_file(dir / "a.txt", std::string("short name first"));
    test::write_file(dir / (stem + ".txt"), content);
    // Replacing .txt with .kobalt-encrypted gives 250 + 17 = 267 characters, over the 255-byte
    // name limit common on Linux file systems.
    const test::RunResult run =
        test::run_kobalt({"*.txt", "*.kobalt-encrypted", KEY_SWITCH, "/E", "/B", "/S"}, dir.path());
    EXPECT_EQ(run.status, STATUS_ERROR);
    EXPECT_TRUE(run.output.ends_with(test::transcript("batch/destination_name_too_long_tail"))) << run.output;
    EXPECT_EQ(run.output.find("Encrypting"), std::string::npos);
    EXPECT_PRED_FORMAT2(test::same_bytes, test::read_file(dir / (stem + ".txt")), content);
    EXPECT_EQ(names_in(dir.path()), (std::vector<std::string>{"a.txt", stem + ".txt"}));
}

TEST(OddFilesRun, CutEcbOrCbcFileIsRefusedBeforeAnythingIsTouched) {
    struct Case {
        const char* mode;
        int status;
        const char* transcript;  // the end of the output; none when the file is decrypted
    };
    // 13 bytes are not a whole number of 8-byte blocks: the ECB and CBC runs must refuse, while
    // CFB and OFB8 decrypt them as they are.
    const Case cases[] = {
        {"/M:ECB", STATUS_ERROR, "batch/cut_length_tail"},
        {"/M:CBC", STATUS_ERROR, "batch/cut_length_tail"},
        {"/M:CFB", STATUS_OK, nullptr},
        {"/M:OFB8", STATUS_OK, nullptr},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.mode);
        test::TempDir dir;
        const test::Bytes content = test::random_bytes(13, 33);
        test::write_file(dir / "a.enc", content);
        // Sixteen bytes, two whole blocks: valid on its own, yet also left alone when a.enc is
        // refused.
        test::write_file(dir / "b.enc", test::random_bytes(16, 34));
        const test::RunResult run =
            test::run_kobalt({"*.enc", "*.txt", KEY_SWITCH, "/D", "/B", "/S", c.mode}, dir.path());
        EXPECT_EQ(run.status, c.status);
        if (c.transcript != nullptr) {
            EXPECT_TRUE(run.output.ends_with(test::transcript(c.transcript))) << run.output;
            EXPECT_EQ(run.output.find("Decrypting"), std::string::npos);
            EXPECT_PRED_FORMAT2(test::same_bytes, test::read_file(dir / "a.enc"), content);
            EXPECT_EQ(names_in(dir.path()), (std::vector<std::string>{"a.enc", "b.enc"}));
        } else {
            // The stream modes give back as many bytes as they read, 13, and /S leaves only the
            // outputs.
            EXPECT_EQ(fs::file_size(dir / "a.txt"), 13u);
            EXPECT_EQ(names_in(dir.path()), (std::vector<std::string>{"a.txt", "b.txt"}));
        }
    }
}

TEST(OddFilesRun, EveryControlCharacterInANameIsShownAsAQuestionMark) {
    test::TempDir dir;
    // C1 CSI as UTF-8 and as a lone byte, then UTF-8 that stays: é, the euro
    // sign (whose middle byte is 0x82) and a character of four bytes.
    const std::string name = "c1-\xc2\x9b" "2J-\x9b" "1m-\xc3\xa9\xe2\x82\xac\xf0\x9f\x94\x91.txt";
    test::write_file(dir / name, std::string("x"));
    const test::RunResult run = test::run_kobalt({"*.txt", "*.enc", KEY_SWITCH, "/E", "/B", "/S"}, dir.path());
    EXPECT_EQ(run.status, STATUS_OK);
    // The whole output is compared, not just its end, so every place the name is shown is checked.
    EXPECT_EQ(run.output, test::transcript("batch/c1_controls_in_names"));
    EXPECT_FALSE(fs::exists(dir / name));
    // With /S the source is removed and only its .enc file remains.
    EXPECT_EQ(names_in(dir.path()).size(), 1u);
}

}  // namespace
}  // namespace kobalt
