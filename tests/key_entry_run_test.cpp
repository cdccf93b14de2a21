// The binary taking its key from the terminal or the environment, and the
// key lines shown on a terminal and masked into a pipe: what the terminal and
// the output show, the status, the files, and the terminal's echo afterwards.
#include <gtest/gtest.h>

#include <csignal>
#include <chrono>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <string>
#include <thread>
#include <unistd.h>
#include <vector>

#include "des/des.h"
#include "tests/libcrypto_reference.h"
#include "tests/support.h"

namespace kobalt {
namespace {

namespace fs = std::filesystem;

const std::string PLAIN = "sixteen bytes!!\n";
const std::string PHRASE = "correct horse battery";
// The key "correct horse battery" packs to.
const DesKey PACKED = {0x02, 0xc4, 0xc1, 0x29, 0xdf, 0x7c, 0xad, 0x29};
const DesVector DEFAULT_VECTOR = {0x5c, 0xa3, 0xe1, 0x07, 0x9d, 0x4b, 0xf2, 0x68};

std::vector<std::uint8_t> bytes_of(const std::string& text) { return {text.begin(), text.end()}; }

std::vector<std::uint8_t> encrypted_plain() {
    return test::libcrypto_cipher(CipherMode::Cbc, true, PACKED, DEFAULT_VECTOR, bytes_of(PLAIN));
}

// What a terminal in its usual settings shows, as the transcripts hold it:
// without the carriage returns it puts before each line feed, and without
// the bells of the message tones.
std::string screen(std::string text) {
    std::erase(text, '\r');
    std::erase(text, '\a');
    return text;
}

test::RunOptions cooked_terminal(const fs::path& folder, std::vector<test::TerminalInput> typed) {
    test::RunOptions options(folder, test::StandardOutput::TERMINAL);
    options.cooked_terminal = true;
    options.typed = std::move(typed);
    return options;
}

// The key typed at the prompts (twice for /E) is the key: the same file as
// with /K, the key never echoed, the packed key shown on the terminal, and
// the terminal echoing again afterwards.
TEST(KeyPrompt, TheKeyTypedOnTheTerminalEncryptsAndDecrypts) {
    const test::TempDir folder;
    test::write_file(folder / "a.txt", PLAIN);

    const test::RunResult encrypted = test::run_kobalt(
        {"a.txt", "a.enc", "/E", "/M:CBC", "/B"},
        cooked_terminal(folder.path(), {{"Key: ", PHRASE + "\n"}, {"Key again: ", PHRASE + "\n"}}));
    EXPECT_EQ(encrypted.status, 0);
    EXPECT_EQ(screen(encrypted.output), test::transcript("prompt/encrypt_on_terminal"));
    EXPECT_EQ(encrypted.output.find(PHRASE), std::string::npos) << "the key was echoed";
    EXPECT_EQ(encrypted.echo_at_end, true);
    EXPECT_PRED_FORMAT2(test::same_bytes, test::read_file(folder / "a.enc"), encrypted_plain());

    const test::RunResult decrypted = test::run_kobalt({"a.enc", "a.dec", "/D", "/M:CBC", "/B"},
                                                       cooked_terminal(folder.path(), {{"Key: ", PHRASE + "\n"}}));
    EXPECT_EQ(decrypted.status, 0);
    EXPECT_EQ(screen(decrypted.output), test::transcript("prompt/decrypt_on_terminal"));
    EXPECT_EQ(decrypted.echo_at_end, true);
    EXPECT_PRED_FORMAT2(test::same_bytes, test::read_file(folder / "a.dec"), bytes_of(PLAIN));
}

struct PromptEndCase {
    const char* what;
    std::vector<test::TerminalInput> typed;
    int signal;  // sent once the terminal shows "Key: " (0: none)
    const char* transcript;
    int status;
};

// However the prompt ends short of a key, nothing is written and the
// terminal echoes again.
TEST(KeyPrompt, EveryEndShortOfAKeyWritesNothingAndRestoresTheEcho) {
    const PromptEndCase cases[] = {
        {"keys differ", {{"Key: ", PHRASE + "\n"}, {"Key again: ", "correct horse batterx\n"}}, 0,
         "prompt/keys_differ", 1},
        {"Ctrl-C at the first prompt", {{"Key: ", "\x03"}}, 0, "prompt/break_at_the_prompt", 2},
        {"Ctrl-C half way through the key", {{"Key: ", "correct \x03"}}, 0, "prompt/break_at_the_prompt", 2},
        {"SIGTERM", {}, SIGTERM, "prompt/stopped_at_the_prompt", 128 + SIGTERM},
        {"SIGHUP", {}, SIGHUP, "prompt/stopped_at_the_prompt", 128 + SIGHUP},
        {"Ctrl-\\ (SIGQUIT)", {{"Key: ", "\x1c"}}, 0, "prompt/quit_at_the_prompt", 128 + SIGQUIT},
        {"end of input (Ctrl-D)", {{"Key: ", "\x04"}}, 0, "prompt/no_key_typed", 1},
        {"empty key", {{"Key: ", "\n"}}, 0, "prompt/no_key_typed", 1},
    };
    for (const PromptEndCase& c : cases) {
        SCOPED_TRACE(c.what);
        const test::TempDir folder;
        test::write_file(folder / "a.txt", PLAIN);
        test::RunOptions options = cooked_terminal(folder.path(), c.typed);
        bool sent = false;
        options.watch = [&](int child, const std::string& output) {
            if (c.signal == 0 || sent || output.find("Key: ") == std::string::npos) return;
            ::kill(child, c.signal);
            sent = true;
        };
        const test::RunResult run = test::run_kobalt({"a.txt", "a.enc", "/E", "/M:CBC", "/B"}, options);
        EXPECT_EQ(run.status, c.status);
        EXPECT_EQ(screen(run.output), test::transcript(c.transcript));
        EXPECT_EQ(run.echo_at_end, true);
        EXPECT_FALSE(run.core_dumped);
        EXPECT_EQ(std::vector<fs::path>(fs::directory_iterator(folder.path()), fs::directory_iterator()),
                  std::vector<fs::path>{folder / "a.txt"});
    }
}

// With the output going to a log, the prompts still come on the terminal,
// and the log holds the key lines masked.
TEST(KeyPrompt, AsksOnTheTerminalWhileTheOutputGoesToAPipe) {
    const test::TempDir folder;
    test::write_file(folder / "a.txt", PLAIN);
    test::RunOptions options(folder.path());
    options.controlling_terminal = true;
    options.cooked_terminal = true;
    options.typed = {{"Key: ", PHRASE + "\n"}, {"Key again: ", PHRASE + "\n"}};
    const test::RunResult run = test::run_kobalt({"a.txt", "a.enc", "/E", "/M:CBC", "/B"}, options);
    EXPECT_EQ(run.status, 0);
    EXPECT_EQ(run.output, test::transcript("keys/packed_into_a_pipe"));
    EXPECT_EQ(screen(run.terminal), test::transcript("prompt/asked_on_the_terminal_beside_a_pipe"));
    EXPECT_EQ(run.echo_at_end, true);
    EXPECT_PRED_FORMAT2(test::same_bytes, test::read_file(folder / "a.enc"), encrypted_plain());
}

// The prompt comes only once every check of the command line has passed.
TEST(KeyPrompt, NotWhileTheCommandLineIsRefused) {
    const test::TempDir folder;
    const test::RunResult run =
        test::run_kobalt({"a.txt", "a.enc", "/E", "/M:CTR"}, cooked_terminal(folder.path(), {}));
    EXPECT_EQ(run.status, 1);
    EXPECT_EQ(screen(run.output), test::transcript("refusal/unknown_mode"));
}

struct EnvironmentCase {
    const char* what;
    std::vector<std::string> args;
    std::vector<std::pair<std::string, std::string>> environment;
    test::StandardOutput output;
    const char* transcript;
    int status;
};

// KOBALT_KEY is the key when no /K is given and it is not empty; /K wins
// over it; with neither and no terminal the run is refused as before.
TEST(KeyFromEnvironment, TakenWhenNoKeySwitchIsGiven) {
    const EnvironmentCase cases[] = {
        {"KOBALT_KEY", {"a.txt", "a.enc", "/E", "/M:CBC", "/B"}, {{"KOBALT_KEY", PHRASE}},
         test::StandardOutput::PIPE, "keys/packed_into_a_pipe", 0},
        {"KOBALT_KEY on a terminal: no prompt", {"a.txt", "a.enc", "/E", "/M:CBC", "/B"}, {{"KOBALT_KEY", PHRASE}},
         test::StandardOutput::TERMINAL, "keys/packed_on_a_terminal", 0},
        {"/K wins over KOBALT_KEY", {"a.txt", "a.enc", "/E", "/M:CBC", "/B", "/K:" + PHRASE},
         {{"KOBALT_KEY", "a wrong keyphrase"}}, test::StandardOutput::PIPE, "keys/packed_into_a_pipe", 0},
        {"empty KOBALT_KEY, no terminal", {"a.txt", "a.enc", "/E", "/M:CBC", "/B"}, {{"KOBALT_KEY", ""}},
         test::StandardOutput::PIPE, "refusal/no_key", 1},
        {"neither KOBALT_KEY nor a terminal", {"a.txt", "a.enc", "/E", "/M:CBC", "/B"}, {},
         test::StandardOutput::PIPE, "refusal/no_key", 1},
    };
    for (const EnvironmentCase& c : cases) {
        SCOPED_TRACE(c.what);
        const test::TempDir folder;
        test::write_file(folder / "a.txt", PLAIN);
        test::RunOptions options(folder.path(), c.output);
        options.environment = c.environment;
        const test::RunResult run = test::run_kobalt(c.args, options);
        EXPECT_EQ(run.status, c.status);
        EXPECT_EQ(run.output, test::transcript(c.transcript));
        if (c.status == 0) {
            EXPECT_PRED_FORMAT2(test::same_bytes, test::read_file(folder / "a.enc"), encrypted_plain());
        } else {
            EXPECT_FALSE(fs::exists(folder / "a.enc"));
        }
    }
}

// While the run is held in a write to a full pipe, /proc/PID/environ shows
// KOBALT_KEY overwritten where it stood. kobalt makes itself not dumpable,
// and the kernel then shows its environment to root alone.
TEST(KeyFromEnvironment, ProcessEnvironmentShowsNoKey) {
    if (::geteuid() != 0) {
        GTEST_SKIP() << "only root may read /proc/PID/environ of a process that is not dumpable";
    }
    const test::TempDir folder;
    test::write_file(folder / "a.txt", PLAIN);
    bool blocked = false;
    bool read = false;
    std::string environ_text;
    test::RunOptions options(folder.path(), test::StandardOutput::FULL_PIPE);
    options.environment = {{"KOBALT_KEY", PHRASE}};
    // The program sleeps nowhere before its first write: once it runs the
    // binary and sleeps, it is held there, with the key taken.
    options.started = [&](int child) {
        const std::string proc = "/proc/" + std::to_string(child);
        for (int attempt = 0; attempt < 10000 && !blocked; ++attempt) {
            blocked = test::runs_kobalt_asleep(child);
            if (!blocked) std::this_thread::sleep_for(std::chrono::milliseconds(1));
        }
        if (!blocked) return;
        std::ifstream environ_file(proc + "/environ", std::ios::binary);
        read = environ_file.is_open();
        environ_text.assign(std::istreambuf_iterator<char>(environ_file), std::istreambuf_iterator<char>());
    };
    const test::RunResult run = test::run_kobalt({"a.txt", "a.enc", "/E", "/M:CBC", "/B"}, options);
    ASSERT_TRUE(blocked) << "the program never blocked writing its output";
    ASSERT_TRUE(read) << "/proc/PID/environ could not be read";
    EXPECT_EQ(environ_text.find(PHRASE), std::string::npos);
    EXPECT_NE(environ_text.find(std::string("KOBALT_KEY=") + std::string(PHRASE.size(), 'x') + '\0'),
              std::string::npos);
    EXPECT_EQ(run.status, 0);
    EXPECT_PRED_FORMAT2(test::same_bytes, test::read_file(folder / "a.enc"), encrypted_plain());
}

struct KeyLineCase {
    const char* what;
    std::vector<std::string> args;
    const char* on_a_terminal;
    const char* into_a_pipe;
};

// The key lines show the key on a terminal and mask it into a pipe, with
// their words and place kept.
TEST(KeyLines, ShownOnATerminalMaskedIntoAPipe) {
    const KeyLineCase cases[] = {
        {"packed keyphrase", {"a.txt", "a.enc", "/E", "/M:CBC", "/B", "/K:" + PHRASE}, "keys/packed_on_a_terminal",
         "keys/packed_into_a_pipe"},
        {"parity-adjusted key", {"a.enc", "a.dec", "/D", "/M:CBC", "/B", "/K:00-00-00-00-00-00-00-00"},
         "keys/parity_adjusted_on_a_terminal", "keys/parity_adjusted_into_a_pipe"},
    };
    for (const KeyLineCase& c : cases) {
        SCOPED_TRACE(c.what);
        for (const bool terminal : {true, false}) {
            SCOPED_TRACE(terminal ? "on a terminal" : "into a pipe");
            const test::TempDir folder;
            test::write_file(folder / "a.txt", PLAIN);
            test::write_file(folder / "a.enc", PLAIN);
            const test::RunResult run = test::run_kobalt(
                c.args, test::RunOptions(folder.path(),
                                         terminal ? test::StandardOutput::TERMINAL : test::StandardOutput::PIPE));
            EXPECT_EQ(run.status, 0);
            EXPECT_EQ(run.output, test::transcript(terminal ? c.on_a_terminal : c.into_a_pipe));
        }
    }
}

}  // namespace
}  // namespace kobalt
