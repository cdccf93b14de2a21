// The key lines shown on a terminal and masked into a pipe.
#include <gtest/gtest.h>

#include <filesystem>
#include <string>
#include <vector>

#include "tests/support.h"

namespace kobalt {
namespace {

namespace fs = std::filesystem;

const std::string PLAIN = "sixteen bytes!!\n";
const std::string PHRASE = "correct horse battery";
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
