// The examples of README.md's "Pipelines and keys", run as they stand there:
// the script with KOBALT_KEY, the prompt on a terminal, and the pipelines
// with tar and openssl enc. Each example is
// the fenced block after its "<!-- example: ... -->" line.
#include <gtest/gtest.h>

#include <cerrno>
#include <cstdlib>
#include <fcntl.h>
#include <filesystem>
#include <sstream>
#include <stdexcept>
#include <string>
#include <sys/wait.h>
#include <unistd.h>
#include <vector>

#include "des/des.h"
#include "tests/files_support.h"
#include "tests/libcrypto_reference.h"
#include "tests/support.h"

namespace kobalt {
namespace {

namespace fs = std::filesystem;

// Each test pulls a fenced block out of README.md with example() and either writes it out as a
// script, run by run_script under /bin/sh with a minimal environment, or parses it as a terminal
// session for run_kobalt. The files the examples produce are then checked against the libcrypto
// reference in CBC mode with PACKED and DEFAULT_VECTOR, or decrypted by it. Logs and screens are
// compared line by line after trailing blanks are trimmed from both sides. Tests that need tar or
// an openssl with DES are skipped when the tool is missing.
const DesKey PACKED = {0x02, 0xc4, 0xc1, 0x29, 0xdf, 0x7c, 0xad, 0x29};  // "correct horse battery"
const DesVector DEFAULT_VECTOR = {0x5c, 0xa3, 0xe1, 0x07, 0x9d, 0x4b, 0xf2, 0x68};

// Resolved from the test data folder, two levels up.
fs::path readme() { return test::test_data("../../README.md"); }

// The lines of the fenced block that follows the line "<!-- example: <name>".
std::vector<std::string> example(const std::string& name) {
    const std::vector<std::uint8_t> bytes = test::read_file(readme());
    std::istringstream text(std::string(bytes.begin(), bytes.end()));
    const std::string marker = "<!-- example: " + name;
    std::string line;
    // The first line that starts with the marker is taken, so anything after the name on that
    // line, such as the comment's closing, is ignored.
    while (std::getline(text, line) && !line.starts_with(marker)) {
    }
    // The opening fence may carry a language tag, as only its start is matched.
    while (std::getline(text, line) && !line.starts_with("```")) {
    }
    std::vector<std::string> lines;
    while (std::getline(text, line) && !line.starts_with("```")) lines.push_back(line);
    // Reached both when the marker is missing and when the block is empty.
    if (lines.empty()) throw std::runtime_error("README.md has no example " + name);
    return lines;
}

// Lines without their trailing blanks (a column padded at the end of a line
// is not kept in a document).
std::vector<std::string> trimmed_lines(const std::string& text) {
    std::vector<std::string> lines;
    std::istringstream in(text);
    std::string line;
    while (std::getline(in, line)) {
        // An all-blank line gives npos, and npos + 1 wraps to 0, so the whole line is erased; a
        // line with no trailing blank is left as it is.
        line.erase(line.find_last_not_of(' ') + 1);
        lines.push_back(line);
    }
    return lines;
}

std::vector<std::string> trimmed(std::vector<std::string> lines) {
    for (std::string& line : lines) line.erase(line.find_last_not_of(' ') + 1);
    return lines;
}

// Runs `sh -e script` in `folder` with HOME there, kobalt on the PATH and
// `environment` added, in a session of its own (no terminal to ask on),
// its output into `log`; returns its status.
int run_script(const fs::path& folder, const fs::path& script, const std::vector<std::string>& environment = {},
               const fs::path& log = "/dev/null") {
    // The binary's own folder comes first, so scripts that call kobalt by name reach the built
    // one.
    const std::string path = "PATH=" + fs::path(KOBALT_BINARY).parent_path().string() + ":/usr/bin:/bin";
    const std::string home = "HOME=" + folder.string();
    const pid_t child = ::fork();
    if (child < 0) throw std::runtime_error("fork failed");
    if (child == 0) {
        ::setsid();
        // Failures in the child end with _exit(127), skipping the parent's exit handlers, and show
        // up as status 127.
        if (::chdir(folder.c_str()) != 0) ::_exit(127);
        // Appended to, never truncated; the default /dev/null throws the output away.
        const int output = ::open(log.c_str(), O_WRONLY | O_CREAT | O_APPEND, 0600);
        if (output < 0 || ::dup2(output, STDOUT_FILENO) < 0 || ::dup2(output, STDERR_FILENO) < 0) ::_exit(127);
        std::string shell = "/bin/sh";
        std::string exit_on_error = "-e";
        std::string script_name = script.string();
        std::vector<std::string> entries = {path, home};
        entries.insert(entries.end(), environment.begin(), environment.end());
        // execve takes non-const char*, hence the local copies whose data() is passed.
        char* argv[] = {shell.data(), exit_on_error.data(), script_name.data(), nullptr};
        std::vector<char*> envp;
        // Nothing is inherited from the test process, only PATH, HOME and the given entries, so
        // KOBALT_KEY reaches a script only when it is passed in.
        for (std::string& entry : entries) envp.push_back(entry.data());
        envp.push_back(nullptr);
        ::execve(shell.c_str(), argv, envp.data());
        ::_exit(127);
    }
    int status = 0;
    // Retried when a signal interrupts the wait.
    while (::waitpid(child, &status, 0) < 0 && errno == EINTR) {
    }
    // A death by signal is mapped the way a shell reports it: signal 9, for example, gives 137.
    return WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
}

// The script of an example, written into `folder`.
fs::path script_of(const fs::path& folder, const std::string& name) {
    std::string script;
    // Every line ends in a newline, the last one included, so sh reads a complete final command.
    for (const std::string& line : example(name)) script += line + "\n";
    test::write_file(folder / "example.sh", script);
    return folder / "example.sh";
}

std::string text_of(const fs::path& path) {
    const std::vector<std::uint8_t> bytes = test::read_file(path);
    return {bytes.begin(), bytes.end()};
}

// No fill is added here: every source the tests pass through it is a whole number of 8-byte
// blocks.
std::vector<std::uint8_t> encrypted(const std::vector<std::uint8_t>& plain) {
    return test::libcrypto_cipher(CipherMode::Cbc, true, PACKED, DEFAULT_VECTOR, plain);
}

TEST(ReadmeExamples, KeyInAScript) {
    const test::TempDir folder;
    fs::create_directories(folder / ".config/kobalt");
    test::write_file(folder / ".config/kobalt/key", std::string("correct horse battery\n"));
    fs::permissions(folder / ".config/kobalt/key", fs::perms::owner_read | fs::perms::owner_write);
    fs::create_directory(folder / "reports");
    fs::create_directory(folder / "vault");
    // 200 and 104 bytes are 25 and 13 blocks, so encrypted() needs no fill to match.
    const std::vector<std::uint8_t> april(200, 'a');
    const std::vector<std::uint8_t> may(104, 'm');
    test::write_file(folder / "reports/april.csv", april);
    test::write_file(folder / "reports/may.csv", may);
    EXPECT_EQ(run_script(folder.path(), script_of(folder.path(), "key in a script")), 0);
    EXPECT_PRED_FORMAT2(test::same_bytes, test::read_file(folder / "vault/april.enc"), encrypted(april));
    EXPECT_PRED_FORMAT2(test::same_bytes, test::read_file(folder / "vault/may.enc"), encrypted(may));
    const std::vector<std::uint8_t> log = test::read_file(folder / "kobalt.log");
    EXPECT_EQ(trimmed_lines(std::string(log.begin(), log.end())), trimmed(example("key in a script, kobalt.log")));
}

TEST(ReadmeExamples, ThePrompt) {
    const std::vector<std::string> session = example("the prompt");
    // The block's first line is the typed command; the rest is the expected screen.
    const std::string command = session.front();
    ASSERT_TRUE(command.starts_with("$ kobalt ")) << command;
    std::vector<std::string> args;
    std::istringstream words(command.substr(std::string("$ kobalt ").size()));
    // Words are split at blanks with no shell quoting, so an argument containing a blank would be
    // split.
    for (std::string word; words >> word;) args.push_back(word);

    const test::TempDir folder;
    // Sixteen bytes, two whole blocks.
    const std::vector<std::uint8_t> notes = {'s', 'i', 'x', 't', 'e', 'e', 'n', ' ',
                                             'b', 'y', 't', 'e', 's', '!', '!', '\n'};
    test::write_file(folder / "notes.txt", notes);
    test::RunOptions options(folder.path(), test::StandardOutput::TERMINAL);
    options.cooked_terminal = true;
    options.typed = {{"Key: ", "correct horse battery\n"}, {"Key again: ", "correct horse battery\n"}};
    const test::RunResult run = test::run_kobalt(args, options);
    EXPECT_EQ(run.status, 0);
    std::string screen = run.output;
    // A terminal turns each newline into CR LF, so the CRs are removed before comparing.
    std::erase(screen, '\r');
    EXPECT_EQ(trimmed_lines(screen), std::vector<std::string>(session.begin() + 1, session.end()));
    EXPECT_PRED_FORMAT2(test::same_bytes, test::read_file(folder / "notes.enc"), encrypted(notes));
}

// A folder through tar and kobalt into one file, and back: every file
// restored, and the file holds the tar stream encrypted under the key.
TEST(ReadmeExamples, TarIntoKobaltAndBack) {
    if (std::system("command -v tar >/dev/null 2>&1") != 0) KOBALT_SKIP_WITHOUT_TOOL("no tar");
    const test::TempDir folder;
    fs::create_directory(folder / "photos");
    // 300000 random bytes, and a 13-byte file whose length is no multiple of 8.
    const std::vector<std::uint8_t> first = test::random_bytes(300000, 1);
    const std::vector<std::uint8_t> second = test::random_bytes(13, 2);
    test::write_file(folder / "photos/first.jpg", first);
    test::write_file(folder / "photos/second.jpg", second);
    const int status = run_script(folder.path(), script_of(folder.path(), "tar into kobalt and back"),
                                  {"KOBALT_KEY=correct horse battery"}, folder / "example.log");
    ASSERT_EQ(status, 0) << text_of(folder / "example.log");
    EXPECT_PRED_FORMAT2(test::same_bytes, test::read_file(folder / "restored/photos/first.jpg"), first);
    EXPECT_PRED_FORMAT2(test::same_bytes, test::read_file(folder / "restored/photos/second.jpg"), second);
    // Decrypting the kobalt output with the reference checks that it holds the tar stream.
    const std::vector<std::uint8_t> archive = test::libcrypto_cipher(
        CipherMode::Cbc, false, PACKED, DEFAULT_VECTOR, test::read_file(folder / "photos.tar.enc"));
    // A tar stream comes in 512-byte records, a multiple of 8, so a length still divisible by 512
    // shows that no fill was added after it.
    EXPECT_EQ(archive.size() % 512, 0u);
    // The first tar header starts with the first member's name, here the folder itself.
    EXPECT_EQ(std::string(archive.begin(), archive.begin() + 7), "photos/");
}

// kobalt into openssl enc and openssl enc into kobalt: openssl reads
// kobalt's stream (the source and its fill), and kobalt reads openssl's.
TEST(ReadmeExamples, KobaltIntoOpensslAndBack) {
    const test::TempDir folder;
    // One 8-byte block, because -nopad accepts only whole blocks.
    test::write_file(folder / "probe", std::string(8, 'p'));
    const std::string probe = "cd '" + folder.path().string() +
                              "' && openssl enc -e -des-cbc -nopad -K 0123456789abcdef -iv 5ca3e1079d4bf268 "
                              "-provider legacy -provider default <probe >/dev/null 2>&1";
    // The probe only tells whether this openssl can use DES at all; its output is thrown away.
    if (std::system(probe.c_str()) != 0) KOBALT_SKIP_WITHOUT_TOOL("no openssl binary with DES (legacy provider)");
    fs::remove(folder / "probe");
    const std::vector<std::uint8_t> notes = test::random_bytes(1000, 3);
    test::write_file(folder / "notes.txt", notes);
    const int status =
        run_script(folder.path(), script_of(folder.path(), "kobalt into openssl and back"), {}, folder / "example.log");
    ASSERT_EQ(status, 0) << text_of(folder / "example.log");
    std::vector<std::uint8_t> filled = notes;
    while (filled.size() % 8 != 0) filled.push_back(0x1A);
    EXPECT_PRED_FORMAT2(test::same_bytes, test::read_file(folder / "notes.out"), filled);
    EXPECT_PRED_FORMAT2(test::same_bytes, test::read_file(folder / "notes.back"), notes);
}

}  // namespace
}  // namespace kobalt
