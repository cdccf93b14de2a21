// Shared test helpers, one home each: running the built binary, temporary
// folders, whole-file comparison, the terminal screen, fakes.
#pragma once

#include <sys/resource.h>

#include <algorithm>
#include <cerrno>
#include <cstdint>
#include <filesystem>
#include <functional>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "front/front.h"
#include "platform/clock.h"
#include "platform/console.h"
#include "platform/directory_search.h"
#include "platform/terminal_prompt.h"
#include "platform/tone.h"
#include "report/report.h"

namespace testing {
class AssertionResult;
}  // namespace testing

namespace kobalt::test {

struct RunResult {
    std::string output;  // everything kobalt wrote to standard output (PIPE and TERMINAL)
    std::string error;   // everything it wrote to standard error (RunOptions::capture_error)
    int status = -1;     // exit status, or 128 + signal number
    bool core_dumped = false;  // ended by a signal that wrote a core file
    std::string terminal;  // what a controlling terminal beside a piped output showed
    std::optional<bool> echo_at_end;  // with a terminal: whether it echoes once kobalt has ended
    std::uint64_t peak_memory_kib = 0;  // the run's largest resident set
};

// Called with the child's process id and its output so far, after each piece
// of output arrives (to signal the child at a chosen moment).
using OutputWatcher = std::function<void(int child, const std::string& output)>;

// Where the binary's standard output goes.
enum class StandardOutput {
    PIPE,         // a pipe, read into RunResult::output
    TERMINAL,     // a raw pseudo-terminal, read into RunResult::output
    FULL_PIPE,    // a pipe filled before the start: the first write waits until
                  // `started` has returned; the filler is not in the output
    UNREAD_PIPE,  // a pipe whose reading end is closed (writes fail with EPIPE)
    CLOSED,       // no standard output at all
    FILE,         // RunOptions::output_file, opened as a shell's '>' opens it (created, emptied)
};

// A resource limit set in the child before the binary starts.
struct ResourceLimit {
    int resource = 0;
    rlim_t soft = 0;
    rlim_t hard = 0;
};

// Typed on the terminal once it has shown `after` (after what the previous
// input waited for).
struct TerminalInput {
    std::string after;
    std::string text;
};

struct RunOptions {
    explicit RunOptions(std::filesystem::path folder = ".", StandardOutput standard_output = StandardOutput::PIPE)
        : cwd(std::move(folder)), output(standard_output) {}
    std::filesystem::path cwd;
    StandardOutput output;
    OutputWatcher watch;                      // PIPE and TERMINAL only
    std::function<void(int child)> started;   // before any output is read
    std::vector<ResourceLimit> limits;        // a limit that cannot be set ends the child with status 126
    std::vector<int> ignored_signals;         // started with these ignored, as a shell's background job
    std::filesystem::path program;            // the binary to start; empty: build/kobalt
    // PIPE: a pseudo-terminal as kobalt's controlling terminal (/dev/tty)
    // and standard error, beside the piped standard output; what it shows
    // is RunResult::terminal.
    bool controlling_terminal = false;
    // The terminal as a shell leaves it (line editing, echo, Ctrl-C sends
    // SIGINT, "\n" shown as "\r\n") instead of raw.
    bool cooked_terminal = false;
    std::vector<TerminalInput> typed;  // typed on the terminal, in order
    // Set in kobalt's environment, in place of the tests' own; a KOBALT_KEY
    // of the tests' own is never passed on.
    std::vector<std::pair<std::string, std::string>> environment;
    unsigned processors = 0;                  // when not 0: held to that many processors (taskset)
    // Standard input is /dev/null unless one of these is given:
    // `input`, written into a pipe while kobalt runs, the pipe closed after
    // it; with `input_written`, the pipe stays open (a stream that stalls)
    // and that is called once all of `input` is written.
    std::optional<std::vector<std::uint8_t>> input;
    std::function<void(int child)> input_written;
    std::filesystem::path input_file;  // opened for reading: a file, a folder, a device
    std::filesystem::path output_file;  // StandardOutput::FILE
    // Standard error into a pipe of its own, read into RunResult::error
    // (also beside a terminal).
    bool capture_error = false;
};

// The one way the tests start build/kobalt: with `args`, and standard input,
// output and error as `options` say. It runs in a session of
// its own, with no controlling terminal but the one that TERMINAL or
// controlling_terminal gives it, whatever the tests run under.
RunResult run_kobalt(const std::vector<std::string>& args, const RunOptions& options);
// The common case: standard output into a pipe, in folder `cwd`.
inline RunResult run_kobalt(const std::vector<std::string>& args, const std::filesystem::path& cwd = ".",
                            const OutputWatcher& watch = {}) {
    RunOptions options(cwd);
    options.watch = watch;
    return run_kobalt(args, options);
}

// Whether the child `pid`, started by run_kobalt, runs the binary and is
// asleep (in a blocking call), as /proc/PID/stat and /proc/PID/cmdline show
// it: every user may read these, even of a process that is not dumpable.
bool runs_kobalt_asleep(int pid);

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

// A block count as the counter prints it ("%05llu"), formatted independently
// of the counter.
std::string count_text(unsigned long long blocks);

// What a terminal `columns` cells wide (0: wide enough for any line) shows
// after `text`, row by row from the row `text` starts on, trailing blanks
// left out. A character takes the cell under the cursor (one cell for each
// UTF-8 character) and moves it right; in the last column it leaves the
// cursor there, waiting to wrap: the next character goes to the next row,
// while a carriage return or a clear still acts on the row it is in. A line
// break starts the next row at its first column (as a terminal's line
// discipline turns "\n" into "\r\n"), a carriage return goes to the first
// column, a backspace one to the left, ESC [ K clears from the cursor to the
// row's end, a bell shows nothing. Any other control byte or escape sequence
// throws std::invalid_argument: the model shows only what it knows.
std::vector<std::string> screen_rows(const std::string& text, unsigned columns = 0);
// The last row of screen_rows(text): what the terminal's last line shows.
std::string screen_line(const std::string& text);

// A gtest predicate-formatter for whole byte strings (files, cipher output):
//   EXPECT_PRED_FORMAT2(test::same_bytes, test::read_file(path), expected);
// On a difference it names the first differing offset and both values there
// (or where the shorter one ends) and both sizes.
::testing::AssertionResult same_bytes(const char* actual_text, const char* expected_text,
                                      std::span<const std::uint8_t> actual, std::span<const std::uint8_t> expected);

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

// A terminal to ask for the key on, or none (the default): records each
// prompt shown and gives the answers listed, in order; NoAnswer when they
// run out.
class FakeTerminalPrompt final : public TerminalPrompt {
public:
    struct Answer {
        PromptResult result;
        std::string text;
    };
    bool available() override { return present; }
    PromptResult ask(std::string_view prompt, SecretString& answer) override {
        prompts.emplace_back(prompt);
        if (!present || answers.empty()) return PromptResult::NoAnswer;
        const Answer next = answers.front();
        answers.erase(answers.begin());
        answer.assign(next.text);
        return next.result;
    }
    bool present = false;
    std::vector<Answer> answers;
    std::vector<std::string> prompts;
};

// Puts a capture console, a recording speaker, a manual clock and a prompt
// without a terminal in place for one scope.
class FakePlatform {
public:
    explicit FakePlatform(bool terminal = false) : console(terminal) {
        set_console(&console);
        set_speaker(&speaker);
        set_monotonic_clock(&clock);
        set_terminal_prompt(&prompt);
    }
    ~FakePlatform() {
        set_console(nullptr);
        set_speaker(nullptr);
        set_monotonic_clock(nullptr);
        set_terminal_prompt(nullptr);
    }
    FakePlatform(const FakePlatform&) = delete;
    FakePlatform& operator=(const FakePlatform&) = delete;
    CaptureConsole console;
    RecordingSpeaker speaker;
    ManualClock clock;
    FakeTerminalPrompt prompt;
};

// The command line parsed under a FakePlatform: the settings, or the status
// the run ended with; what was printed and sounded.
struct ParseOutcome {
    std::optional<CommandSettings> settings;
    std::string output;
    std::vector<unsigned> tones;
    int status = -1;  // -1: the parser returned
};
inline ParseOutcome parse_captured(const std::vector<std::string>& args) {
    FakePlatform fake;
    const std::vector<std::string_view> views(args.begin(), args.end());
    ParseOutcome outcome;
    try {
        outcome.settings = parse_command_line(views);
    } catch (const ProcessExit& end) {
        outcome.status = end.status;
    }
    outcome.output = fake.console.text();
    outcome.tones = fake.speaker.tones;
    return outcome;
}

// The directory search over a fixed list of names, in place for its lifetime:
// it answers with the names that match the name pattern, in byte-wise order,
// with the sizes given (ENOENT when none matches), and records each search
// as "prefix|name pattern". `during_search` runs at each search (to raise a
// break while the run is looking for files).
class FakeDirectorySearch final : public DirectorySearch {
public:
    explicit FakeDirectorySearch(std::vector<FoundFile> files, std::function<void()> during_search = {})
        : files_(std::move(files)), during_search_(std::move(during_search)) {
        std::sort(files_.begin(), files_.end(),
                  [](const FoundFile& a, const FoundFile& b) { return a.name < b.name; });
        set_directory_search(this);
    }
    ~FakeDirectorySearch() override { set_directory_search(nullptr); }
    FakeDirectorySearch(const FakeDirectorySearch&) = delete;
    FakeDirectorySearch& operator=(const FakeDirectorySearch&) = delete;

    SearchResult find_files(std::string_view prefix, std::string_view name_pattern) override {
        asked.emplace_back(std::string(prefix) + "|" + std::string(name_pattern));
        if (during_search_) during_search_();
        SearchResult result;
        for (const FoundFile& file : files_)
            if (matches_name_pattern(name_pattern, file.name)) result.files.push_back(file);
        if (result.files.empty()) result.error = ENOENT;
        return result;
    }
    std::vector<std::string> asked;

private:
    std::vector<FoundFile> files_;
    std::function<void()> during_search_;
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

// An expected console transcript, byte for byte: the file
// tests/data/transcripts/<name>.txt, passed through with_folder when a
// folder is given.
std::string transcript(const std::string& name, const std::filesystem::path& folder = {});
// `text` with each "{folder}" replaced by `folder` (a run's temporary folder).
std::string with_folder(std::string text, const std::filesystem::path& folder);

}  // namespace kobalt::test
