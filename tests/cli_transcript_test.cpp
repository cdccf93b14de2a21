// The binary refusing its command line: the whole standard output and the
// exit status, byte for byte, and the files around it left as they were.
#include <gtest/gtest.h>

#include <filesystem>
#include <map>
#include <string>
#include <vector>

#include "tests/support.h"

namespace kobalt {
namespace {

namespace fs = std::filesystem;

struct TranscriptCase {
    const char* what;
    std::vector<std::string> args;
    const char* message;  // printed between two line breaks after the banner
};

// One row for each message and status the command line can end with; the
// rules that lead to them are tested in-process (command_line_test.cpp).
TEST(CliTranscript, CommandLineRefusals) {
    const TranscriptCase cases[] = {
        {"same file in another case", {"a.txt", "A.TXT", "/E", "/K:abcdefgh"},
         "FATAL: CIPIT, cannot cipher file to itself"},
        {"K without colon", {"a.txt", "b.enc", "/E", "/Kabcdefgh"},
         "FATAL: SYNERR, syntax error. missing ':' from keyvalue"},
        {"M without colon", {"a.txt", "b.enc", "/E", "/K:abcdefgh", "/M"},
         "FATAL: SYNERR, syntax error. missing ':' from mode"},
        {"V without colon", {"a.txt", "b.enc", "/E", "/K:abcdefgh", "/V01"},
         "FATAL: SYNERR, syntax error. missing ':' from vector"},
        {"unknown switch", {"a.txt", "b.enc", "/X", "/K:abcdefgh"},
         "FATAL: SYNERR, syntax error. unknown switch"},
        {"no direction", {"a.txt", "b.enc", "/K:abcdefgh"},
         "FATAL: SYNERR, syntax error. missing function, specify /E or /D"},
        {"no key", {"a.txt", "b.enc", "/D", "/M:CBC"},
         "FATAL: SYNERR, syntax error. missing keyvalue"},
        {"unknown mode", {"a.txt", "b.enc", "/E", "/K:abcdefgh", "/M:CTR"},
         "ERROR: NOMODE, missing or invalid mode"},
    };
    for (const TranscriptCase& c : cases) {
        SCOPED_TRACE(c.what);
        const test::TempDir folder;
        const test::RunResult run = test::run_kobalt(c.args, folder.path());
        EXPECT_EQ(run.output, test::BANNER_TEXT + "\n" + c.message + "\n");
        EXPECT_EQ(run.status, 1);
    }
}

// Every entry under `root`: its path, and its contents, "<folder>" or
// "<link to ...>".
std::map<std::string, std::string> snapshot(const fs::path& root) {
    std::map<std::string, std::string> entries;
    for (const fs::directory_entry& entry : fs::recursive_directory_iterator(root)) {
        const std::string name = fs::relative(entry.path(), root).string();
        if (entry.is_symlink()) {
            entries[name] = "<link to " + fs::read_symlink(entry.path()).string() + ">";
        } else if (entry.is_directory()) {
            entries[name] = "<folder>";
        } else {
            const std::vector<std::uint8_t> bytes = test::read_file(entry.path());
            entries[name] = std::string(bytes.begin(), bytes.end());
        }
    }
    return entries;
}

constexpr const char* HEX_KEY = "/K:01-23-45-67-89-AB-CD-EF";  // odd parity, accepted silently
constexpr const char* QUOTE = "; quote wildcard patterns";
const std::string EXISTING = "FATAL: SYNERR, syntax error. switch argument '";
const std::string NAMES_FILE = "' names an existing file or folder";
const std::string VECTOR_REFUSAL =
    "\nERROR: VECFORMAT, vector format error\n\nVector format is: HH-HH-HH-HH-HH-HH-HH-HH\n";
const std::string WEAK_REFUSAL = "\nERROR: KEYFORMAT, key format error\n\nDES key is weak. Weak keys may not be used\n";
const std::string SEMI_WEAK_REFUSAL =
    "\nERROR: KEYFORMAT, key format error\n\nDES key is semi-weak. Semi-weak keys may not be used\n";
const std::string BARE_HEX_HINT =
    "Note: 16 hex digits without hyphens are a keyphrase; a hex key is written HH-HH-HH-HH-HH-HH-HH-HH\n";
const std::string JOINED_HINT =
    "Note: the keyphrase was joined from several arguments and the blanks between them were dropped; "
    "quote it to keep them: /K:\"my key phrase\"\n";

std::string refused_name(const std::string& name) { return "\n" + EXISTING + name + NAMES_FILE + QUOTE + "\n"; }

struct GuardedCase {
    const char* what;
    std::vector<std::string> args;  // "@" stands for the test folder's absolute path
    std::vector<std::string> files;  // created with their own name as contents; a trailing '/' makes a folder
    std::vector<std::pair<std::string, std::string>> links;  // name, target
    std::string transcript;  // everything printed, banner included; "@" as in args
    int status;
};

std::string with_folder(std::string text, const fs::path& folder) {
    for (std::size_t at = text.find('@'); at != std::string::npos; at = text.find('@', at + folder.string().size()))
        text.replace(at, 1, folder.string());
    return text;
}

// Command lines that a shell can make out of a forgotten pair of quotes, the
// checked vector, the hints about keys, the parity loophole and the
// stand-alone options: what is printed, the status, and that no file
// was read into a destination, written or erased.
TEST(CliTranscript, GuardedCommandLines) {
    const std::string packed_password = "\nDES keyphrase packed to: 3e-4f-f4-29-10-38-c8-8c\n";
    const std::string packed_hex_digits = "\nDES keyphrase packed to: df-fb-f4-4c-10-fb-23-c7\n";
    const GuardedCase cases[] = {
        // The shell expanded photos/* and backup/ was read as /B.
        {"expanded specification, folder as /B",
         {"photos/1.jpg", "photos/2.jpg", "backup/", HEX_KEY, "/E", "/S", "/B"},
         {"photos/", "photos/1.jpg", "photos/2.jpg", "backup/"}, {},
         test::BANNER_TEXT + refused_name("backup/"), 1},
        // The shell expanded *.txt and summary.txt was read as /S.
        {"expanded specification, file as /S",
         {"alpha.txt", "budget.txt", "summary.txt", "vault/", HEX_KEY, "/E"},
         {"alpha.txt", "budget.txt", "summary.txt", "vault/"}, {},
         test::BANNER_TEXT + refused_name("summary.txt"), 1},
        {"absolute path read as /D and /S", {"a.txt", "b.enc", "/E", HEX_KEY, "@/data/secret.txt"},
         {"a.txt", "data/", "data/secret.txt"}, {},
         test::BANNER_TEXT + refused_name("@/data/secret.txt"), 1},
        {"dangling symbolic link", {"a.txt", "b.enc", "/E", HEX_KEY, "Sx"}, {"a.txt"}, {{"Sx", "gone"}},
         test::BANNER_TEXT + refused_name("Sx"), 1},
        {"link to a folder, not followed", {"a.txt", "b.enc", "/E", HEX_KEY, "Bk"}, {"a.txt", "real/"},
         {{"Bk", "real"}}, test::BANNER_TEXT + refused_name("Bk"), 1},
        {"control bytes shown harmless", {"a.txt", "b.enc", "/E", HEX_KEY, "S\x1b[2J"}, {"a.txt", "S\x1b[2J"}, {},
         test::BANNER_TEXT + refused_name("S?[2J"), 1},
        {"existing name before a faulty switch", {"a.txt", "b.enc", "/X", "summary.txt"}, {"a.txt", "summary.txt"}, {},
         test::BANNER_TEXT + refused_name("summary.txt"), 1},
        {"identity check still first", {"a.txt", "A.TXT", "summary.txt"}, {"a.txt", "summary.txt"}, {},
         test::BANNER_TEXT + "\nFATAL: CIPIT, cannot cipher file to itself\n", 1},
        {"name that does not exist is a switch", {"a.txt", "b.enc", "Sx", "/E", HEX_KEY}, {"a.txt"}, {},
         test::BANNER_TEXT + "\nFATAL: SYNERR, syntax error. unknown switch\n", 1},
        // The vector: exactly eight pairs, nothing after them.
        {"text after the eighth pair", {"a.txt", "b.enc", "/E", HEX_KEY, "/V:0123456789abcdefJUNK"}, {"a.txt"}, {},
         test::BANNER_TEXT + VECTOR_REFUSAL, 1},
        // Hints under the packed key; the run goes on (here to a vector refusal).
        {"sixteen hex digits taken as a keyphrase", {"a.txt", "b.enc", "/E", "/K:0123456789ABCDEF", "/V:x"},
         {"a.txt"}, {}, test::BANNER_TEXT + packed_hex_digits + BARE_HEX_HINT + VECTOR_REFUSAL, 1},
        {"keyphrase joined from two arguments", {"a.txt", "b.enc", "/E", "/K:pass", "word", "/V:x"}, {"a.txt"}, {},
         test::BANNER_TEXT + packed_password + JOINED_HINT + VECTOR_REFUSAL, 1},
        // Weak and semi-weak keys through the parity adjustment.
        {"weak only through parity, encrypting", {"a.txt", "b.enc", "/E", "/K:00-00-00-00-00-00-00-00"}, {"a.txt"},
         {}, test::BANNER_TEXT + WEAK_REFUSAL, 1},
        {"semi-weak only through parity, encrypting", {"a.txt", "b.enc", "/E", "/K:00-FE-00-FE-00-FE-00-FE"},
         {"a.txt"}, {}, test::BANNER_TEXT + SEMI_WEAK_REFUSAL, 1},
        {"weak only through parity, decrypting", {"a.enc", "b.txt", "/D", "/K:00-00-00-00-00-00-00-00", "/V:x"},
         {"a.enc"}, {},
         test::BANNER_TEXT + "\nINFORMATIONAL: DESPARITY, DES key parity invalid\n\nParity adjusted key is: "
                   "01-01-01-01-01-01-01-01\n" + VECTOR_REFUSAL,
         1},
        // Stand-alone options.
        {"help", {"--help"}, {"a.txt"}, {}, test::BANNER_TEXT + test::USAGE_TEXT, 0},
        {"short help", {"-h"}, {"a.txt"}, {}, test::BANNER_TEXT + test::USAGE_TEXT, 0},
        {"version", {"--version"}, {"a.txt"}, {}, "kobalt 2.2.1\n", 0},
        {"help with another argument is a file name", {"--help", "b.enc"}, {"a.txt"}, {},
         test::BANNER_TEXT + "\nFATAL: SYNERR, syntax error. missing function, specify /E or /D\n", 1},
    };
    for (const GuardedCase& c : cases) {
        SCOPED_TRACE(c.what);
        const test::TempDir folder;
        for (const std::string& name : c.files) {
            if (name.ends_with('/'))
                fs::create_directories(folder / name);
            else
                test::write_file(folder / name, name);
        }
        for (const auto& [name, target] : c.links) fs::create_symlink(target, folder / name);
        std::vector<std::string> args;
        for (const std::string& arg : c.args) args.push_back(with_folder(arg, folder.path()));
        const auto before = snapshot(folder.path());

        const test::RunResult run = test::run_kobalt(args, folder.path());
        EXPECT_EQ(run.output, with_folder(c.transcript, folder.path()));
        EXPECT_EQ(run.status, c.status);
        EXPECT_EQ(snapshot(folder.path()), before);
    }
}

// The hints do not stop the run: the file is encrypted after them.
TEST(CliTranscript, HintsLetTheRunGoOn) {
    const test::TempDir folder;
    test::write_file(folder / "a.txt", std::string("eight by"));
    const test::RunResult run = test::run_kobalt({"a.txt", "b.enc", "/E", "/K:0123456789ABCDEF", "/B"}, folder.path());
    // The progress lines are the file loop's; only their start is looked at.
    const std::string expected_start = test::BANNER_TEXT + "\nDES keyphrase packed to: df-fb-f4-4c-10-fb-23-c7\n" +
                                       BARE_HEX_HINT + "\nEncrypting  a.txt ";
    EXPECT_EQ(run.output.substr(0, expected_start.size()), expected_start);
    EXPECT_EQ(run.status, 0);
    EXPECT_EQ(test::read_file(folder / "b.enc").size(), 8u);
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
