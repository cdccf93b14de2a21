// Shared test helpers: running the built binary, temporary folders, fakes.
#pragma once

#include <cstdint>
#include <filesystem>
#include <functional>
#include <string>
#include <utility>
#include <vector>

#include "platform/console.h"
#include "platform/tone.h"

namespace kobalt::test {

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

// Puts a capture console and a recording speaker in place for one scope.
class FakePlatform {
public:
    explicit FakePlatform(bool terminal = false) : console(terminal) {
        set_console(&console);
        set_speaker(&speaker);
    }
    ~FakePlatform() {
        set_console(nullptr);
        set_speaker(nullptr);
    }
    FakePlatform(const FakePlatform&) = delete;
    FakePlatform& operator=(const FakePlatform&) = delete;
    CaptureConsole console;
    RecordingSpeaker speaker;
};

// The folder of the repository's test data.
std::filesystem::path test_data(const std::string& name);

}  // namespace kobalt::test
