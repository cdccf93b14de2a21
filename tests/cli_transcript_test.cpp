// The binary refusing its command line: the whole standard output and the
// exit status, byte for byte.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "tests/support.h"

namespace kobalt {
namespace {

const std::string kBanner = "\nPC-Kobalt v2.2-1\nFile encryption with DES (FIPS 46, FIPS 81) for Linux\n";

struct TranscriptCase {
    const char* what;
    std::vector<std::string> args;
    const char* message;  // printed between two line breaks after the banner
};

TEST(CliTranscript, CommandLineRefusals) {
    const TranscriptCase cases[] = {
        {"exactly two arguments", {"a.txt", "b.enc"},
         "FATAL: SYNERR, syntax error. missing function, specify /E or /D"},
        {"same file in another case", {"a.txt", "A.TXT", "/E", "/K:abcdefgh"},
         "FATAL: CIPIT, cannot cipher file to itself"},
        {"same file, faulty switches too", {"a.txt", "A.TXT", "/X", "/K"},
         "FATAL: CIPIT, cannot cipher file to itself"},
        {"K without colon", {"a.txt", "b.enc", "/E", "/Kabcdefgh"},
         "FATAL: SYNERR, syntax error. missing ':' from keyvalue"},
        {"M without colon", {"a.txt", "b.enc", "/E", "/K:abcdefgh", "/M"},
         "FATAL: SYNERR, syntax error. missing ':' from mode"},
        {"V without colon", {"a.txt", "b.enc", "/E", "/K:abcdefgh", "/V01"},
         "FATAL: SYNERR, syntax error. missing ':' from vector"},
        {"unknown switch", {"a.txt", "b.enc", "/X", "/K:abcdefgh"},
         "FATAL: SYNERR, syntax error. unknown switch"},
        {"slash inside the key", {"a.txt", "b.enc", "/E", "/K:AB/CD"},
         "FATAL: SYNERR, syntax error. unknown switch"},
        {"byte above 127", {"a.txt", "b.enc", "/E", "/K:abcdefgh", "/\xc3\xa9"},
         "FATAL: SYNERR, syntax error. unknown switch"},
        {"no direction", {"a.txt", "b.enc", "/K:abcdefgh"},
         "FATAL: SYNERR, syntax error. missing function, specify /E or /D"},
        {"empty key", {"a.txt", "b.enc", "/E", "/K:"},
         "FATAL: SYNERR, syntax error. missing keyvalue"},
        {"no key", {"a.txt", "b.enc", "/D", "/M:CBC"},
         "FATAL: SYNERR, syntax error. missing keyvalue"},
        {"empty mode", {"a.txt", "b.enc", "/E", "/K:abcdefgh", "/M:"},
         "ERROR: NOMODE, missing or invalid mode"},
        {"unknown mode", {"a.txt", "b.enc", "/E", "/K:abcdefgh", "/M:CTR"},
         "ERROR: NOMODE, missing or invalid mode"},
    };
    for (const TranscriptCase& c : cases) {
        SCOPED_TRACE(c.what);
        const test::TempDir folder;
        const test::RunResult run = test::run_kobalt(c.args, folder.path());
        EXPECT_EQ(run.output, kBanner + "\n" + c.message + "\n");
        EXPECT_EQ(run.status, 1);
    }
}

struct LineEndCase {
    const char* what;
    std::vector<std::string> args;
    const char* tail;  // how the output ends
    int status;
};

TEST(CliTranscript, OutputEndsWithOneLineBreakOnEveryPath) {
    const LineEndCase cases[] = {
        {"totals after a counter", {"a.txt", "a.enc", "/E", "/K:01-23-45-67-89-AB-CD-EF"},
         "block: 00001\n\nTotals -  Files: 1   Bytes: 3\n", 0},
        {"totals, brief", {"a.txt", "a.enc", "/E", "/K:01-23-45-67-89-AB-CD-EF", "/B"},
         "a.enc       \n\nTotals -  Files: 1   Bytes: 3\n", 0},
        {"key refused", {"a.txt", "a.enc", "/E", "/K:01-23-45-67-89-AB-CD-E"},
         "Format is: HH-HH-HH-HH-HH-HH-HH-HH\n", 1},
        {"no matching file", {"*.doc", "*.enc", "/E", "/K:01-23-45-67-89-AB-CD-EF"},
         "input file cannot be opened. No such file or directory\n", 1},
        {"usage", {}, "f2-68\n", 1},
    };
    for (const LineEndCase& c : cases) {
        SCOPED_TRACE(c.what);
        const test::TempDir folder;
        test::write_file(folder / "a.txt", std::string("abc"));
        const test::RunResult run = test::run_kobalt(c.args, folder.path());
        EXPECT_TRUE(run.output.ends_with(c.tail)) << run.output;
        EXPECT_FALSE(run.output.ends_with("\n\n")) << run.output;
        EXPECT_EQ(run.status, c.status);
    }
}

}  // namespace
}  // namespace kobalt
