// The examples of README.md's "Pipelines and keys", run as they stand there:
// the script with KOBALT_KEY, and the prompt on a terminal. Each example is
// the fenced block after its "<!-- example: ... -->" line.
#include <gtest/gtest.h>

#include <cerrno>
#include <filesystem>
#include <sstream>
#include <stdexcept>
#include <string>
#include <sys/wait.h>
#include <unistd.h>
#include <vector>

#include "des/des.h"
#include "tests/libcrypto_reference.h"
#include "tests/support.h"

namespace kobalt {
namespace {

namespace fs = std::filesystem;

const DesKey PACKED = {0x02, 0xc4, 0xc1, 0x29, 0xdf, 0x7c, 0xad, 0x29};  // "correct horse battery"
const DesVector DEFAULT_VECTOR = {0x5c, 0xa3, 0xe1, 0x07, 0x9d, 0x4b, 0xf2, 0x68};

fs::path readme() { return test::test_data("../../README.md"); }

// The lines of the fenced block that follows the line "<!-- example: <name>".
std::vector<std::string> example(const std::string& name) {
    const std::vector<std::uint8_t> bytes = test::read_file(readme());
    std::istringstream text(std::string(bytes.begin(), bytes.end()));
    const std::string marker = "<!-- example: " + name;
    std::string line;
    while (std::getline(text, line) && !line.starts_with(marker)) {
    }
    while (std::getline(text, line) && !line.starts_with("```")) {
    }
    std::vector<std::string> lines;
    while (std::getline(text, line) && !line.starts_with("```")) lines.push_back(line);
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
        line.erase(line.find_last_not_of(' ') + 1);
        lines.push_back(line);
    }
    return lines;
}

std::vector<std::string> trimmed(std::vector<std::string> lines) {
    for (std::string& line : lines) line.erase(line.find_last_not_of(' ') + 1);
    return lines;
}

// Runs `sh script` in `folder` with HOME there and kobalt on the PATH, in a
// session of its own (no terminal to ask on); returns its status.
int run_script(const fs::path& folder, const fs::path& script) {
    const std::string path = "PATH=" + fs::path(KOBALT_BINARY).parent_path().string() + ":/usr/bin:/bin";
    const std::string home = "HOME=" + folder.string();
    const pid_t child = ::fork();
    if (child < 0) throw std::runtime_error("fork failed");
    if (child == 0) {
        ::setsid();
        if (::chdir(folder.c_str()) != 0) ::_exit(127);
        std::string shell = "/bin/sh";
        std::string script_name = script.string();
        std::string path_entry = path;
        std::string home_entry = home;
        char* argv[] = {shell.data(), script_name.data(), nullptr};
        char* envp[] = {path_entry.data(), home_entry.data(), nullptr};
        ::execve(shell.c_str(), argv, envp);
        ::_exit(127);
    }
    int status = 0;
    while (::waitpid(child, &status, 0) < 0 && errno == EINTR) {
    }
    return WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
}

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
    const std::vector<std::uint8_t> april(200, 'a');
    const std::vector<std::uint8_t> may(104, 'm');
    test::write_file(folder / "reports/april.csv", april);
    test::write_file(folder / "reports/may.csv", may);
    std::string script;
    for (const std::string& line : example("key in a script")) script += line + "\n";
    test::write_file(folder / "nightly.sh", script);

    EXPECT_EQ(run_script(folder.path(), folder / "nightly.sh"), 0);
    EXPECT_PRED_FORMAT2(test::same_bytes, test::read_file(folder / "vault/april.enc"), encrypted(april));
    EXPECT_PRED_FORMAT2(test::same_bytes, test::read_file(folder / "vault/may.enc"), encrypted(may));
    const std::vector<std::uint8_t> log = test::read_file(folder / "kobalt.log");
    EXPECT_EQ(trimmed_lines(std::string(log.begin(), log.end())), trimmed(example("key in a script, kobalt.log")));
}

TEST(ReadmeExamples, ThePrompt) {
    const std::vector<std::string> session = example("the prompt");
    const std::string command = session.front();
    ASSERT_TRUE(command.starts_with("$ kobalt ")) << command;
    std::vector<std::string> args;
    std::istringstream words(command.substr(std::string("$ kobalt ").size()));
    for (std::string word; words >> word;) args.push_back(word);

    const test::TempDir folder;
    const std::vector<std::uint8_t> notes = {'s', 'i', 'x', 't', 'e', 'e', 'n', ' ',
                                             'b', 'y', 't', 'e', 's', '!', '!', '\n'};
    test::write_file(folder / "notes.txt", notes);
    test::RunOptions options(folder.path(), test::StandardOutput::TERMINAL);
    options.cooked_terminal = true;
    options.typed = {{"Key: ", "correct horse battery\n"}, {"Key again: ", "correct horse battery\n"}};
    const test::RunResult run = test::run_kobalt(args, options);
    EXPECT_EQ(run.status, 0);
    std::string screen = run.output;
    std::erase(screen, '\r');
    EXPECT_EQ(trimmed_lines(screen), std::vector<std::string>(session.begin() + 1, session.end()));
    EXPECT_PRED_FORMAT2(test::same_bytes, test::read_file(folder / "notes.enc"), encrypted(notes));
}

}  // namespace
}  // namespace kobalt
