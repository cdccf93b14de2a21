// Shared test helpers: running the built binary, temporary folders, fakes.
#pragma once

#include <cstdint>
#include <filesystem>
#include <functional>
#include <string>
#include <utility>
#include <vector>

#include "platform/clock.h"
#include "platform/console.h"
#include "platform/tone.h"

namespace kobalt::test {

// The binary's banner and usage text, byte for byte.
inline const std::string BANNER_TEXT = "\nPC-Kobalt v2.2-1\nFile encryption with DES (FIPS 46, FIPS 81) for Linux\n";
inline const std::string USAGE_TEXT =
    "\nUsage: KOBALT input output /K:keyvalue /E /D /S /B /M:mode /V:vector"
    "\n"
    "\n       input         The source file(s)"
    "\n       output        The destination file(s)"
    "\n       /K:keyvalue   Keyphrase or DES 64 bit hex key"
    "\n       /E            Encrypt the source"
    "\n       /D            Decrypt the source"
    "\n       /S            Secure erase the source after processing"
    "\n       /B            Brief mode - suppress block counting for speed"
    "\n       /M:mode       DES mode: ECB, CBC, CFB, CFB8, OFB, OFB8, default is ECB"
    "\n       /V:vector     Initialization vector, default is 5c-a3-e1-07-9d-4b-f2-68"
    "\n";

struct RunResult {
    std::string output;  // everything kobalt wrote to standard output
    int status = -1;     // exit status, or 128 + signal number
    bool core_dumped = false;  // ended by a signal that wrote a core file
};

// Called with the child's process id and its output so far, after each piece
// of output arrives (to signal the child at a chosen moment).
using OutputWatcher = std::function<void(int child, const std::string& output)>;

// Runs build/kobalt with `args` in folder `cwd`, standard input from
// /dev/null, standard output into a pipe.
RunResult run_kobalt(const std::vector<std::string>& args, const std::filesystem::path& cwd = ".",
                     const OutputWatcher& watch = {});
// The same with standard output on a pseudo-terminal.
RunResult run_kobalt_on_terminal(const std::vector<std::string>& args, const std::filesystem::path& cwd = ".");

// Runs build/kobalt like run_kobalt, with standard output closed; returns
// the exit status.
int run_kobalt_without_stdout(const std::vector<std::string>& args, const std::filesystem::path& cwd = ".");

// A fresh folder under the system's temporary folder, removed afterwards.
class TempDir {
public:
    TempDir();
    ~TempDir();
    TempDir(const TempDir&) = delete;
    TempDir& operator=(const TempDir&) = delete;
    const std::filesystem::path& path() const { return path_; }
    std::filesystem::path operator/(const std::string& name) const { return path_ / name; }

private:
    std::filesystem::path path_;
};

void write_file(const std::filesystem::path& path, const std::vector<std::uint8_t>& bytes);
void write_file(const std::filesystem::path& path, const std::string& text);
std::vector<std::uint8_t> read_file(const std::filesystem::path& path);

// Records the tones asked for instead of sounding them.
class RecordingSpeaker final : public Speaker {
public:
    bool start_tone(unsigned hertz) override {
        tones.push_back(hertz);
        return false;
    }
    void stop_tone() override {}
    std::vector<unsigned> tones;
};

// Puts a capture console, a recording speaker and a manual clock in place
// for one scope.
class FakePlatform {
public:
    explicit FakePlatform(bool terminal = false) : console(terminal) {
        set_console(&console);
        set_speaker(&speaker);
        set_monotonic_clock(&clock);
    }
    ~FakePlatform() {
        set_console(nullptr);
        set_speaker(nullptr);
        set_monotonic_clock(nullptr);
    }
    FakePlatform(const FakePlatform&) = delete;
    FakePlatform& operator=(const FakePlatform&) = delete;
    CaptureConsole console;
    RecordingSpeaker speaker;
    ManualClock clock;
};

// True under CI (CI=true in the environment), where every tool a test needs
// must be present.
bool tools_required();

// Leaves a test whose tool is missing: skipped on a developer's machine,
// failed under CI.
#define KOBALT_SKIP_WITHOUT_TOOL(reason)                                             \
    do {                                                                             \
        if (::kobalt::test::tools_required()) {                                      \
            GTEST_FAIL() << (reason) << "; a missing tool is a failure under CI=true"; \
        } else {                                                                     \
            GTEST_SKIP() << (reason);                                                \
        }                                                                            \
    } while (false)

// The folder of the repository's test data.
std::filesystem::path test_data(const std::string& name);

}  // namespace kobalt::test
