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
    const char* transcript;  // the expected output: a fixture under tests/data/transcripts
};

// One row for each message and status the command line can end with; the
// rules that lead to them are tested in-process (command_line_test.cpp).
TEST(CliTranscript, CommandLineRefusals) {
    const TranscriptCase cases[] = {
        {"same file in another case", {"a.txt", "A.TXT", "/E", "/K:abcdefgh"}, "refusal/same_file_in_another_case"},
        {"K without colon", {"a.txt", "b.enc", "/E", "/Kabcdefgh"}, "refusal/k_without_colon"},
        {"M without colon", {"a.txt", "b.enc", "/E", "/K:abcdefgh", "/M"}, "refusal/m_without_colon"},
        {"V without colon", {"a.txt", "b.enc", "/E", "/K:abcdefgh", "/V01"}, "refusal/v_without_colon"},
        {"unknown switch", {"a.txt", "b.enc", "/X", "/K:abcdefgh"}, "refusal/unknown_switch"},
        {"no direction", {"a.txt", "b.enc", "/K:abcdefgh"}, "refusal/no_direction"},
        {"no key", {"a.txt", "b.enc", "/D", "/M:CBC"}, "refusal/no_key"},
        {"unknown mode", {"a.txt", "b.enc", "/E", "/K:abcdefgh", "/M:CTR"}, "refusal/unknown_mode"},
    };
    for (const TranscriptCase& c : cases) {
        SCOPED_TRACE(c.what);
        const test::TempDir folder;
        const test::RunResult run = test::run_kobalt(c.args, folder.path());
        EXPECT_EQ(run.output, test::transcript(c.transcript));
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

struct GuardedCase {
    const char* what;
    std::vector<std::string> args;  // "{folder}" stands for the test folder's absolute path
    std::vector<std::string> files;  // created with their own name as contents; a trailing '/' makes a folder
    std::vector<std::pair<std::string, std::string>> links;  // name, target
    const char* transcript;  // the expected output: a fixture, "{folder}" as in args
    int status;
};

// Command lines that a shell can make out of a forgotten pair of quotes, the
// checked vector, the hints about keys, the parity loophole and the
// stand-alone options: what is printed, the status, and that no file
// was read into a destination, written or erased.
TEST(CliTranscript, GuardedCommandLines) {
    const GuardedCase cases[] = {
        // The shell expanded photos/* and backup/ was read as /B.
        {"expanded specification, folder as /B",
         {"photos/1.jpg", "photos/2.jpg", "backup/", HEX_KEY, "/E", "/S", "/B"},
         {"photos/", "photos/1.jpg", "photos/2.jpg", "backup/"}, {},
         "guarded/folder_read_as_b", 1},
        // The shell expanded *.txt and summary.txt was read as /S.
        {"expanded specification, file as /S",
         {"alpha.txt", "budget.txt", "summary.txt", "vault/", HEX_KEY, "/E"},
         {"alpha.txt", "budget.txt", "summary.txt", "vault/"}, {},
         "guarded/file_read_as_s", 1},
        {"absolute path read as /D and /S", {"a.txt", "b.enc", "/E", HEX_KEY, "{folder}/data/secret.txt"},
         {"a.txt", "data/", "data/secret.txt"}, {},
         "guarded/absolute_path_read_as_d_and_s", 1},
        {"dangling symbolic link", {"a.txt", "b.enc", "/E", HEX_KEY, "Sx"}, {"a.txt"}, {{"Sx", "gone"}},
         "guarded/dangling_link", 1},
        {"link to a folder, not followed", {"a.txt", "b.enc", "/E", HEX_KEY, "Bk"}, {"a.txt", "real/"},
         {{"Bk", "real"}}, "guarded/link_to_a_folder", 1},
        {"control bytes shown harmless", {"a.txt", "b.enc", "/E", HEX_KEY, "S\x1b[2J"}, {"a.txt", "S\x1b[2J"}, {},
         "guarded/control_bytes_in_name", 1},
        {"existing name before a faulty switch", {"a.txt", "b.enc", "/X", "summary.txt"}, {"a.txt", "summary.txt"}, {},
         "guarded/existing_name_before_a_faulty_switch", 1},
        {"identity check still first", {"a.txt", "A.TXT", "summary.txt"}, {"a.txt", "summary.txt"}, {},
         "guarded/identity_check_first", 1},
        {"name that does not exist is a switch", {"a.txt", "b.enc", "Sx", "/E", HEX_KEY}, {"a.txt"}, {},
         "guarded/missing_name_is_a_switch", 1},
        // The vector: exactly eight pairs, nothing after them.
        {"text after the eighth pair", {"a.txt", "b.enc", "/E", HEX_KEY, "/V:0123456789abcdefJUNK"}, {"a.txt"}, {},
         "guarded/text_after_the_eighth_vector_pair", 1},
        // Hints under the packed key; the run goes on (here to a vector refusal).
        {"sixteen hex digits taken as a keyphrase", {"a.txt", "b.enc", "/E", "/K:0123456789ABCDEF", "/V:x"},
         {"a.txt"}, {}, "guarded/sixteen_hex_digits_keyphrase", 1},
        {"keyphrase joined from two arguments", {"a.txt", "b.enc", "/E", "/K:pass", "word", "/V:x"}, {"a.txt"}, {},
         "guarded/joined_keyphrase", 1},
        {"hex key written with colons", {"a.txt", "b.enc", "/E", "/K:01:23:45:67:89:AB:CD:EF", "/V:x"}, {"a.txt"},
         {}, "guarded/hex_key_written_with_colons", 1},
        // Weak and semi-weak keys through the parity adjustment.
        {"weak only through parity, encrypting", {"a.txt", "b.enc", "/E", "/K:00-00-00-00-00-00-00-00"}, {"a.txt"},
         {}, "guarded/weak_through_parity_encrypting", 1},
        {"semi-weak only through parity, encrypting", {"a.txt", "b.enc", "/E", "/K:00-FE-00-FE-00-FE-00-FE"},
         {"a.txt"}, {}, "guarded/semi_weak_through_parity_encrypting", 1},
        {"weak only through parity, decrypting", {"a.enc", "b.txt", "/D", "/K:00-00-00-00-00-00-00-00", "/V:x"},
         {"a.enc"}, {},
         "guarded/weak_through_parity_decrypting", 1},
        // Stand-alone options.
        {"help", {"--help"}, {"a.txt"}, {}, "guarded/help", 0},
        {"short help", {"-h"}, {"a.txt"}, {}, "guarded/help", 0},
        {"version", {"--version"}, {"a.txt"}, {}, "guarded/version", 0},
        {"help with another argument is a file name", {"--help", "b.enc"}, {"a.txt"}, {},
         "guarded/help_with_a_file_name", 1},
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
        for (const std::string& arg : c.args) args.push_back(test::with_folder(arg, folder.path()));
        const auto before = snapshot(folder.path());

        const test::RunResult run = test::run_kobalt(args, folder.path());
        EXPECT_EQ(run.output, test::transcript(c.transcript, folder.path()));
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
    const std::string expected_start = test::transcript("guarded/hints_then_encrypting_start");
    EXPECT_EQ(run.output.substr(0, expected_start.size()), expected_start);
    EXPECT_EQ(run.status, 0);
    EXPECT_EQ(test::read_file(folder / "b.enc").size(), 8u);
}


struct LineEndCase {
    const char* what;
    std::vector<std::string> args;
    const char* tail;  // how the output ends: a fixture
    int status;
};

TEST(CliTranscript, OutputEndsWithOneLineBreakOnEveryPath) {
    const LineEndCase cases[] = {
        {"totals after a counter", {"a.txt", "a.enc", "/E", "/K:01-23-45-67-89-AB-CD-EF"},
         "line_end/totals_after_a_counter_tail", 0},
        {"totals, brief", {"a.txt", "a.enc", "/E", "/K:01-23-45-67-89-AB-CD-EF", "/B"},
         "line_end/totals_brief_tail", 0},
        {"key refused", {"a.txt", "a.enc", "/E", "/K:01-23-45-67-89-AB-CD-E"},
         "line_end/key_refused_tail", 1},
        {"no matching file", {"*.doc", "*.enc", "/E", "/K:01-23-45-67-89-AB-CD-EF"},
         "line_end/no_matching_file_tail", 1},
        {"usage", {}, "line_end/usage_tail", 1},
    };
    for (const LineEndCase& c : cases) {
        SCOPED_TRACE(c.what);
        const test::TempDir folder;
        test::write_file(folder / "a.txt", std::string("abc"));
        const test::RunResult run = test::run_kobalt(c.args, folder.path());
        EXPECT_TRUE(run.output.ends_with(test::transcript(c.tail))) << run.output;
        EXPECT_FALSE(run.output.ends_with("\n\n")) << run.output;
        EXPECT_EQ(run.status, c.status);
    }
}

}  // namespace
}  // namespace kobalt
