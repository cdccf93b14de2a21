// The binary with '-' as its source (standard input) or destination
// (standard output): the same bytes as a run on files, the console on
// standard error, the refusals, /S, a terminal on standard output, and a
// stream that breaks off or fails.
#include <gtest/gtest.h>

#include <algorithm>
#include <cctype>
#include <cerrno>
#include <csignal>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <optional>
#include <string>
#include <sys/mount.h>
#include <sys/wait.h>
#include <vector>

#include "des/des.h"
#include "files/files.h"
#include "report/report.h"
#include "tests/des_support.h"
#include "tests/files_support.h"
#include "tests/libcrypto_reference.h"
#include "tests/support.h"

namespace kobalt {
namespace {

namespace fs = std::filesystem;

// FILE_TEST_KEY and FILE_TEST_VECTOR, as switches.
const std::string KEY_SWITCH = "/K:13-34-57-79-9B-BC-DF-F1";
const std::string VECTOR_SWITCH = "/V:12-34-56-78-90-AB-CD-EF";
const std::string PHRASE = "correct horse battery";

std::string mode_switch(CipherMode mode) {
    std::string name = test::mode_name(mode);
    for (char& c : name) c = static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
    return "/M:" + name;
}

std::vector<std::string> folder_names(const fs::path& folder) {
    std::vector<std::string> names;
    for (const auto& entry : fs::directory_iterator(folder)) names.push_back(entry.path().filename().string());
    std::sort(names.begin(), names.end());
    return names;
}

// Where a stream run takes its source and puts its destination.
enum class Streams { InputToOutput, InputToFile, FileToOutput };

// One run of `direction` over `source`: on files (source and destination
// named), or through the streams given. Returns the destination's bytes;
// the run's status and standard error land in `run`.
test::Bytes cipher_through(const fs::path& folder, std::optional<Streams> streams, const test::Bytes& source,
                           CipherMode mode, const std::string& direction, test::RunResult& run) {
    test::write_file(folder / "in.dat", source);
    fs::remove(folder / "out.dat");
    test::RunOptions options(folder);
    options.capture_error = true;
    std::string input = "in.dat";
    std::string output = "out.dat";
    if (streams && *streams != Streams::FileToOutput) {
        input = "-";
        options.input = source;
    }
    if (streams && *streams != Streams::InputToFile) output = "-";
    run = test::run_kobalt({input, output, KEY_SWITCH, VECTOR_SWITCH, direction, mode_switch(mode), "/B"}, options);
    if (output == "-") return {run.output.begin(), run.output.end()};
    return test::read_file(folder / "out.dat");
}

// Every mode, both ways, lengths around a block and around a chunk: the
// stream gives the bytes the files give (which are libcrypto's), through
// each of the three ways in turn.
TEST(StreamRun, EveryModeBothWaysGivesTheBytesOfTheFileRun) {
    const std::size_t lengths[] = {0, 1, 7, 8, 9, CHUNK_SIZE - 1, CHUNK_SIZE, CHUNK_SIZE + 1};
    const Streams ways[] = {Streams::InputToOutput, Streams::InputToFile, Streams::FileToOutput};
    const test::TempDir folder;
    unsigned turn = 0;
    for (const test::NamedMode& mode : test::DES_MODES) {
        for (const std::size_t length : lengths) {
            const Streams way = ways[turn % 3];
            SCOPED_TRACE(std::string(mode.name) + ", " + std::to_string(length) + " bytes, way " +
                         std::to_string(turn % 3));
            ++turn;
            const test::Bytes plain = test::random_bytes(length, static_cast<unsigned>(length) + turn);
            test::RunResult run;
            const test::Bytes encrypted = cipher_through(folder.path(), std::nullopt, plain, mode.mode, "/E", run);
            ASSERT_EQ(run.status, STATUS_OK) << run.output;
            EXPECT_PRED_FORMAT2(test::same_bytes, encrypted,
                                test::reference_cipher(mode.mode, true, test::with_fill(mode.mode, plain)));
            const test::Bytes streamed = cipher_through(folder.path(), way, plain, mode.mode, "/E", run);
            EXPECT_EQ(run.status, STATUS_OK) << run.error;
            EXPECT_PRED_FORMAT2(test::same_bytes, streamed, encrypted);

            const test::Bytes decrypted = cipher_through(folder.path(), std::nullopt, encrypted, mode.mode, "/D", run);
            ASSERT_EQ(run.status, STATUS_OK) << run.output;
            EXPECT_PRED_FORMAT2(test::same_bytes, decrypted, test::with_fill(mode.mode, plain));
            const test::Bytes restored = cipher_through(folder.path(), way, encrypted, mode.mode, "/D", run);
            EXPECT_EQ(run.status, STATUS_OK) << run.error;
            EXPECT_PRED_FORMAT2(test::same_bytes, restored, decrypted);
        }
    }
}

// With '-' as the destination the console is on standard error, its texts
// unchanged, and standard output carries the file's bytes alone; the key
// lines follow standard error: masked into a pipe, shown on a terminal.
TEST(StreamRun, ConsoleGoesToStandardError) {
    const test::TempDir folder;
    const test::Bytes plain = test::random_bytes(13, 5);
    test::write_file(folder / "a.txt", plain);
    const test::Bytes expected = test::reference_cipher(CipherMode::Cbc, true, test::with_fill(CipherMode::Cbc, plain));

    test::RunOptions options(folder.path());
    options.capture_error = true;
    options.input = plain;
    test::RunResult run = test::run_kobalt({"-", "-", KEY_SWITCH, VECTOR_SWITCH, "/E", "/M:CBC"}, options);
    EXPECT_EQ(run.status, STATUS_OK);
    EXPECT_EQ(run.error, test::transcript("stream/standard_input_to_standard_output"));
    EXPECT_PRED_FORMAT2(test::same_bytes, test::Bytes(run.output.begin(), run.output.end()), expected);

    const test::Bytes sixteen = test::random_bytes(16, 6);
    const DesKey packed = {0x02, 0xc4, 0xc1, 0x29, 0xdf, 0x7c, 0xad, 0x29};
    const test::Bytes under_phrase =
        test::libcrypto_cipher(CipherMode::Cbc, true, packed, test::FILE_TEST_VECTOR, sixteen);
    for (const bool terminal : {false, true}) {
        SCOPED_TRACE(terminal ? "standard error on a terminal" : "standard error into a pipe");
        test::RunOptions keyed(folder.path());
        keyed.input = sixteen;
        keyed.capture_error = !terminal;
        keyed.controlling_terminal = terminal;
        run = test::run_kobalt({"-", "-", "/K:" + PHRASE, VECTOR_SWITCH, "/E", "/M:CBC", "/B"}, keyed);
        EXPECT_EQ(run.status, STATUS_OK);
        EXPECT_EQ(terminal ? run.terminal : run.error,
                  test::transcript(terminal ? "stream/key_shown_on_a_terminal" : "stream/key_masked_into_a_pipe"));
        EXPECT_PRED_FORMAT2(test::same_bytes, test::Bytes(run.output.begin(), run.output.end()), under_phrase);
    }
}

// Refused before anything is written, each with its message on the console
// and status 1; nothing but the sources is left in the folder.
TEST(StreamRun, Refusals) {
    struct RefusalCase {
        const char* what;
        std::vector<std::string> args;
        const char* tail;
        bool console_on_error;  // the destination is '-'
    };
    const RefusalCase cases[] = {
        {"two sources for standard output", {"*.txt", "-", KEY_SWITCH, "/E"}, "stream/many_sources_tail", true},
        {"/S with standard input", {"-", "b.enc", KEY_SWITCH, "/E", "/S"}, "stream/erase_standard_input_tail", false},
        {"/S with standard input and output", {"-", "-", KEY_SWITCH, "/E", "/S"}, "stream/erase_standard_input_tail",
         true},
        {"a destination pattern", {"-", "*.enc", KEY_SWITCH, "/E"}, "stream/destination_to_map_tail", false},
        {"a destination folder", {"-", "vault/", KEY_SWITCH, "/E"}, "stream/destination_to_map_tail", false},
    };
    for (const RefusalCase& c : cases) {
        SCOPED_TRACE(c.what);
        const test::TempDir folder;
        test::write_file(folder / "a.txt", std::string("first"));
        test::write_file(folder / "b.txt", std::string("second"));
        fs::create_directory(folder / "vault");
        test::RunOptions options(folder.path());
        options.capture_error = true;
        options.input = test::random_bytes(100, 7);
        const test::RunResult run = test::run_kobalt(c.args, options);
        EXPECT_EQ(run.status, STATUS_ERROR);
        const std::string& console = c.console_on_error ? run.error : run.output;
        EXPECT_TRUE(console.ends_with(test::transcript(c.tail))) << console;
        EXPECT_EQ(c.console_on_error ? run.output : run.error, "");
        EXPECT_EQ(folder_names(folder.path()), (std::vector<std::string>{"a.txt", "b.txt", "vault"}));
        EXPECT_TRUE(fs::is_empty(folder / "vault"));
    }
}

// A file on standard input or output that is the other side's file is
// refused as a file run refuses it, and stays as it was.
TEST(StreamRun, SameFileOnBothSidesIsRefused) {
    const test::TempDir folder;
    const test::Bytes plain = test::random_bytes(100, 14);
    test::write_file(folder / "a.txt", plain);
    test::RunOptions options(folder.path());
    options.input_file = folder / "a.txt";
    const test::RunResult run = test::run_kobalt({"-", "a.txt", KEY_SWITCH, "/E", "/B"}, options);
    EXPECT_EQ(run.status, STATUS_ERROR);
    EXPECT_TRUE(run.output.ends_with("\nFATAL: CIPIT, cannot cipher file to itself\n")) << run.output;
    EXPECT_PRED_FORMAT2(test::same_bytes, test::read_file(folder / "a.txt"), plain);

    // Appended to by the shell: it would read what it writes.
    const std::string command = "cd '" + folder.path().string() + "' && '" + KOBALT_BINARY + "' a.txt - '" +
                                KEY_SWITCH + "' /E /B >>a.txt 2>/dev/null";
    const int status = std::system(command.c_str());
    EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == STATUS_ERROR) << status;
    EXPECT_PRED_FORMAT2(test::same_bytes, test::read_file(folder / "a.txt"), plain);
}

// A stream is measured as it is read: ECB or CBC decryption of a length
// that is not a multiple of 8 fails at its end. Into a file nothing is
// left; into standard output the whole blocks before the cut went out.
TEST(StreamRun, CutStreamFailsAtItsEnd) {
    const test::Bytes encrypted = test::reference_cipher(CipherMode::Ecb, true, test::random_bytes(16, 8));
    const test::Bytes cut(encrypted.begin(), encrypted.begin() + 13);
    for (const bool to_output : {false, true}) {
        SCOPED_TRACE(to_output ? "into standard output" : "into a file");
        const test::TempDir folder;
        test::RunOptions options(folder.path());
        options.capture_error = true;
        options.input = cut;
        const test::RunResult run =
            test::run_kobalt({"-", to_output ? "-" : "a.dec", KEY_SWITCH, VECTOR_SWITCH, "/D"}, options);
        EXPECT_EQ(run.status, STATUS_ERROR);
        const std::string& console = to_output ? run.error : run.output;
        EXPECT_TRUE(console.ends_with(test::transcript("stream/cut_stream_tail"))) << console;
        EXPECT_TRUE(fs::is_empty(folder.path()));
        if (to_output) {
            const test::Bytes first(encrypted.begin(), encrypted.begin() + 8);
            EXPECT_PRED_FORMAT2(test::same_bytes, test::Bytes(run.output.begin(), run.output.end()),
                                test::reference_cipher(CipherMode::Ecb, false, first));
        }
    }
}

// /S with '-' as the destination keeps the source: its destination is not
// a regular file put in place. The bytes go out all the same; status 3.
TEST(StreamRun, EraseIntoStandardOutputKeepsTheSource) {
    const test::TempDir folder;
    const test::Bytes plain = test::random_bytes(13, 9);
    test::write_file(folder / "a.txt", plain);
    test::RunOptions options(folder.path());
    options.capture_error = true;
    const test::RunResult run =
        test::run_kobalt({"a.txt", "-", KEY_SWITCH, VECTOR_SWITCH, "/E", "/M:CBC", "/S"}, options);
    EXPECT_EQ(run.status, STATUS_NOT_ERASED);
    EXPECT_EQ(run.error, test::transcript("stream/erase_into_standard_output"));
    EXPECT_PRED_FORMAT2(test::same_bytes, test::Bytes(run.output.begin(), run.output.end()),
                        test::reference_cipher(CipherMode::Cbc, true, test::with_fill(CipherMode::Cbc, plain)));
    EXPECT_PRED_FORMAT2(test::same_bytes, test::read_file(folder / "a.txt"), plain);
}

// A terminal on standard output: ciphertext is refused before anything is
// read; decrypted bytes are shown.
TEST(StreamRun, TerminalOnStandardOutput) {
    const test::TempDir folder;
    const std::string text = "Plain text, shown on the terminal as it stands.\n";
    const test::Bytes plain(text.begin(), text.end());
    test::write_file(folder / "a.txt", plain);
    const test::Bytes encrypted =
        test::reference_cipher(CipherMode::Ofb, true, test::with_fill(CipherMode::Ofb, plain));
    test::write_file(folder / "a.enc", encrypted);

    test::RunOptions options(folder.path(), test::StandardOutput::TERMINAL);
    options.capture_error = true;
    test::RunResult run = test::run_kobalt({"a.txt", "-", KEY_SWITCH, VECTOR_SWITCH, "/E", "/M:OFB"}, options);
    EXPECT_EQ(run.status, STATUS_ERROR);
    EXPECT_TRUE(run.error.ends_with(test::transcript("stream/encrypting_to_a_terminal_tail"))) << run.error;
    // Nothing but the message's bell, which the controlling terminal (this
    // one) sounds.
    EXPECT_EQ(run.output, "\a");

    run = test::run_kobalt({"a.enc", "-", KEY_SWITCH, VECTOR_SWITCH, "/D", "/M:OFB"}, options);
    EXPECT_EQ(run.status, STATUS_OK) << run.error;
    EXPECT_PRED_FORMAT2(test::same_bytes, test::Bytes(run.output.begin(), run.output.end()),
                        test::with_fill(CipherMode::Ofb, plain));
}

// Standard input and output of other kinds: /dev/null (an empty stream), a
// regular file (whole, or from where an earlier command left it), a file or
// /dev/null on standard output, written directly as the shell opened it.
TEST(StreamRun, StandardInputAndOutputOfOtherKinds) {
    const test::TempDir folder;
    const test::Bytes plain = test::random_bytes(CHUNK_SIZE + 3, 10);
    test::write_file(folder / "a.txt", plain);
    const test::Bytes expected = test::reference_cipher(CipherMode::Cfb, true, test::with_fill(CipherMode::Cfb, plain));
    const std::vector<std::string> switches = {KEY_SWITCH, VECTOR_SWITCH, "/E", "/M:CFB", "/B"};
    const auto args = [&](const std::string& source, const std::string& destination) {
        std::vector<std::string> all = {source, destination};
        all.insert(all.end(), switches.begin(), switches.end());
        return all;
    };

    test::RunOptions empty(folder.path());
    empty.input_file = "/dev/null";
    test::RunResult run = test::run_kobalt(args("-", "empty.enc"), empty);
    EXPECT_EQ(run.status, STATUS_OK);
    EXPECT_TRUE(run.output.ends_with("\n\nTotals -  Files: 1   Bytes: 0\n")) << run.output;
    EXPECT_TRUE(fs::exists(folder / "empty.enc"));
    EXPECT_EQ(fs::file_size(folder / "empty.enc"), 0u);

    test::RunOptions file_input(folder.path(), test::StandardOutput::FILE);
    file_input.input_file = folder / "a.txt";
    file_input.output_file = folder / "shell.enc";
    file_input.capture_error = true;
    run = test::run_kobalt(args("-", "-"), file_input);
    EXPECT_EQ(run.status, STATUS_OK) << run.error;
    EXPECT_PRED_FORMAT2(test::same_bytes, test::read_file(folder / "shell.enc"), expected);

    // The rest of a file that an earlier command read in part: its size from
    // there is what the file gives (a file that gave other than its size
    // would be CHANGED).
    std::string command = "cd '" + folder.path().string() + "' && { dd bs=100 count=1 of=/dev/null 2>/dev/null; '" +
                          KOBALT_BINARY + "' - rest.enc";
    for (const std::string& word : switches) command += " '" + word + "'";
    command += " >/dev/null 2>&1; } <a.txt";
    EXPECT_EQ(std::system(command.c_str()), 0);
    const test::Bytes rest(plain.begin() + 100, plain.end());
    EXPECT_PRED_FORMAT2(test::same_bytes, test::read_file(folder / "rest.enc"),
                        test::reference_cipher(CipherMode::Cfb, true, test::with_fill(CipherMode::Cfb, rest)));

    test::RunOptions into_null(folder.path(), test::StandardOutput::FILE);
    into_null.output_file = "/dev/null";
    into_null.capture_error = true;
    run = test::run_kobalt(args("a.txt", "-"), into_null);
    EXPECT_EQ(run.status, STATUS_OK) << run.error;
    EXPECT_TRUE(run.error.ends_with("\n\nTotals -  Files: 1   Bytes: " + std::to_string(plain.size()) + "\n"));
}

// A break while the stream stalls ends the run with status 2 and leaves
// nothing: a file destination's temporary goes.
TEST(StreamRun, BreakMidStreamLeavesNothing) {
    for (const bool to_output : {false, true}) {
        SCOPED_TRACE(to_output ? "into standard output" : "into a file");
        const test::TempDir folder;
        test::RunOptions options(folder.path());
        options.capture_error = true;
        options.input = test::random_bytes(CHUNK_SIZE + CHUNK_SIZE / 2, 11);
        options.input_written = [](int child) { ::kill(child, SIGINT); };
        const test::RunResult run =
            test::run_kobalt({"-", to_output ? "-" : "a.enc", KEY_SWITCH, "/E", "/B"}, options);
        EXPECT_EQ(run.status, STATUS_BREAK);
        const std::string& console = to_output ? run.error : run.output;
        EXPECT_TRUE(console.ends_with(test::transcript("break/abort_line"))) << console;
        EXPECT_TRUE(fs::is_empty(folder.path()));
    }
}

// Failures while the stream flows end as in a file run, status 1, leaving
// nothing: standard input that cannot be read (a folder), standard output
// whose reader has gone, a file destination on a device that fills up.
TEST(StreamRun, FailureMidStreamLeavesNothing) {
    const test::TempDir folder;
    test::RunOptions folder_input(folder.path());
    folder_input.input_file = folder.path();
    test::RunResult run = test::run_kobalt({"-", "a.enc", KEY_SWITCH, "/E", "/B"}, folder_input);
    EXPECT_EQ(run.status, STATUS_ERROR);
    EXPECT_TRUE(run.output.ends_with(test::transcript("stream/folder_on_standard_input_tail"))) << run.output;
    EXPECT_TRUE(fs::is_empty(folder.path()));

    test::RunOptions unread(folder.path(), test::StandardOutput::UNREAD_PIPE);
    unread.capture_error = true;
    unread.input = test::random_bytes(CHUNK_SIZE, 12);
    run = test::run_kobalt({"-", "-", KEY_SWITCH, "/E", "/B"}, unread);
    EXPECT_EQ(run.status, STATUS_ERROR);
    EXPECT_TRUE(run.error.ends_with(test::transcript("stream/reader_gone_tail"))) << run.error;

    const fs::path device = folder / "device";
    fs::create_directory(device);
    if (::mount("tmpfs", device.c_str(), "tmpfs", 0, "size=1m") != 0) {
        GTEST_SKIP() << "cannot mount a tmpfs here (" << std::strerror(errno) << ")";
    }
    test::RunOptions flowing(folder.path());
    flowing.input = test::random_bytes(2u << 20, 13);
    run = test::run_kobalt({"-", "device/a.enc", KEY_SWITCH, "/E", "/B"}, flowing);
    const std::vector<std::string> left = folder_names(device);
    ::umount2(device.c_str(), MNT_DETACH);
    EXPECT_EQ(run.status, STATUS_ERROR);
    EXPECT_TRUE(run.output.ends_with(test::transcript("stream/device_full_tail"))) << run.output;
    EXPECT_EQ(left, std::vector<std::string>{});
}

}  // namespace
}  // namespace kobalt
