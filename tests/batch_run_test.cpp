// Whole runs of the binary over small folders: console transcripts byte for
// byte, exit statuses and the files left behind.
#include <gtest/gtest.h>

#include <algorithm>
#include <clocale>
#include <filesystem>
#include <map>
#include <string>
#include <vector>

#include "des/des.h"
#include "tests/libcrypto_reference.h"
#include "tests/support.h"

namespace kobalt {
namespace {

namespace fs = std::filesystem;

// The same eight bytes appear as the DesKey in the byte checks below.
const std::string KEY_SWITCH = "/K:01-23-45-67-89-AB-CD-EF";

std::vector<std::uint8_t> bytes_of(const std::string& text) { return {text.begin(), text.end()}; }

// Every regular file under `root` with its content.
std::map<std::string, std::vector<std::uint8_t>> snapshot(const fs::path& root) {
    // Keys are paths relative to root; the iterator does not descend into directory links by
    // default, so a link to "." is listed but not followed.
    std::map<std::string, std::vector<std::uint8_t>> files;
    for (const auto& entry : fs::recursive_directory_iterator(root)) {
        if (entry.is_regular_file()) files[fs::relative(entry.path(), root).string()] = test::read_file(entry.path());
    }
    return files;
}

TEST(BatchRun, GoldenTranscriptOfASmallBatch) {
    test::TempDir dir;
    const std::string a = "sixteen bytes!!\n";
    const std::string b = "abc";
    test::write_file(dir / "a.txt", a);
    test::write_file(dir / "b.txt", b);
    // "c.doc" does not match "*.txt" and must not appear in the transcript.
    test::write_file(dir / "c.doc", std::string("not matched"));
    fs::create_directory(dir / "vault");

    const test::RunResult run = test::run_kobalt({"*.txt", "vault/*.enc", KEY_SWITCH, "/E", "/M:CBC"}, dir.path());
    EXPECT_EQ(run.status, 0);
    EXPECT_EQ(run.output, test::transcript("batch/small_batch_cbc"));

    // The files themselves, against libcrypto: CBC from the default vector,
    // a short last block filled with 0x1A.
    const DesKey key = {0x01, 0x23, 0x45, 0x67, 0x89, 0xAB, 0xCD, 0xEF};
    const DesVector vector = {0x5c, 0xa3, 0xe1, 0x07, 0x9d, 0x4b, 0xf2, 0x68};
    for (const auto& [name, text] : {std::pair{"a", a}, std::pair{"b", b}}) {
        SCOPED_TRACE(name);
        std::vector<std::uint8_t> plain = bytes_of(text);
        while (plain.size() % 8 != 0) plain.push_back(0x1A);
        const std::vector<std::uint8_t> expected = test::libcrypto_cipher(CipherMode::Cbc, true, key, vector, plain);
        EXPECT_PRED_FORMAT2(test::same_bytes, test::read_file(dir / "vault" / (std::string(name) + ".enc")), expected);
    }
}

// The hidden file and the directory named "folder.txt" must not count as matches, so all three
// argument lists end with the same transcript and status 1.
TEST(BatchRun, NoMatchingFile) {
    test::TempDir dir;
    test::write_file(dir / ".hidden.txt", std::string("h"));
    fs::create_directory(dir / "folder.txt");
    const std::vector<std::vector<std::string>> argument_lists = {
        {"*.txt", "*.enc", KEY_SWITCH, "/E"},
        {"missing/*.txt", "*.enc", KEY_SWITCH, "/E"},
        {"none.txt", "none.enc", KEY_SWITCH, "/D"},
    };
    for (const auto& args : argument_lists) {
        SCOPED_TRACE(args.front());
        const test::RunResult run = test::run_kobalt(args, dir.path());
        EXPECT_EQ(run.status, 1);
        EXPECT_EQ(run.output, test::transcript("batch/no_matching_file"));
    }
}

TEST(BatchRun, RefusedKeyIsReportedBeforeAnySearch) {
    test::TempDir dir;  // empty: a search would fail too
    // The key has fifteen hex digits; since the folder is empty, a search would fail as well, so
    // the key transcript shows the key is checked first.
    const test::RunResult run = test::run_kobalt({"*.txt", "*.enc", "/K:01-23-45-67-89-AB-CD-E", "/E"}, dir.path());
    EXPECT_EQ(run.status, 1);
    EXPECT_EQ(run.output, test::transcript("batch/refused_key"));
}

TEST(BatchRun, TotalsOfThreeFiles) {
    test::TempDir dir;
    test::write_file(dir / "one.dat", std::string(100, '1'));
    test::write_file(dir / "two.dat", std::string());
    test::write_file(dir / "three.dat", std::string(7, '3'));
    const test::RunResult run = test::run_kobalt({"*.dat", "*.enc", KEY_SWITCH, "/E", "/B"}, dir.path());
    EXPECT_EQ(run.status, 0);
    EXPECT_EQ(run.output, test::transcript("batch/totals_of_three_files"));
    // 100 bytes fill out to 104 (13 blocks of 8), the empty file stays empty and 7 bytes become 8.
    EXPECT_EQ(fs::file_size(dir / "one.enc"), 104u);
    EXPECT_EQ(fs::file_size(dir / "two.enc"), 0u);
    EXPECT_EQ(fs::file_size(dir / "three.enc"), 8u);
}

TEST(BatchRun, ControlBytesInNamesAreShownAsQuestionMarks) {
    test::TempDir dir;
    // The name holds an escape sequence, a bell and a delete byte, all bytes a terminal would act
    // on.
    const std::string hostile = "a\x1b[2J\x07\x7f.txt";
    test::write_file(dir / hostile, std::string("x"));
    const test::RunResult run = test::run_kobalt({"*.txt", "*.enc", KEY_SWITCH, "/E", "/B", "/S"}, dir.path());
    EXPECT_EQ(run.status, 0);
    // The files keep their names; only what reaches the terminal changes.
    EXPECT_EQ(run.output, test::transcript("batch/control_bytes_in_names"));
    EXPECT_TRUE(fs::exists(dir / "a\x1b[2J\x07\x7f.enc"));
    // With /S the source is erased, so its absence shows the run worked on the real name.
    EXPECT_FALSE(fs::exists(dir / hostile));
}

TEST(BatchRun, OutputNobodyReadsDoesNotStopTheRun) {
    test::TempDir dir;
    const std::string content(100000, 'p');
    test::write_file(dir / "a.txt", content);
    test::write_file(dir / "b.txt", content);
    // Standard output on a pipe that nobody reads.
    const test::RunResult run = test::run_kobalt(
        {"*.txt", "*.enc", KEY_SWITCH, "/E"}, test::RunOptions(dir.path(), test::StandardOutput::UNREAD_PIPE));
    // The run must finish and write both files even though its standard output pipe is never read.
    EXPECT_EQ(run.status, 0);
    // 100000 is a multiple of 8, so the ciphertext is no longer than the input.
    EXPECT_EQ(fs::file_size(dir / "a.enc"), 100000u);
    EXPECT_EQ(fs::file_size(dir / "b.enc"), 100000u);
}

TEST(BatchRun, ColumnWidthsFollowTheDirectories) {
    test::TempDir dir;
    fs::create_directories(dir / "data");
    fs::create_directories(dir / "out");
    test::write_file(dir / "data" / "a.txt", std::string("x"));
    // This name is longer than the 17-column source width.
    test::write_file(dir / "data" / "a-much-longer-name.txt", std::string("y"));
    const test::RunResult run = test::run_kobalt({"data/*.txt", "out/*.enc", KEY_SWITCH, "/E", "/B"}, dir.path());
    EXPECT_EQ(run.status, 0);
    // Source width 5 + 12 = 17, destination width 4 + 12 = 16; a longer
    // name is printed whole.
    EXPECT_EQ(run.output, test::transcript("batch/column_widths"));
}

TEST(BatchRun, NamesArePaddedByTheirCellsOnAUtf8TerminalOnly) {
    // The locale is only probed here and freed at once; the runs set their locale through the
    // environment.
    const locale_t utf8 = ::newlocale(LC_CTYPE_MASK, "C.UTF-8", nullptr);
    if (utf8 == nullptr) {
        KOBALT_SKIP_WITHOUT_TOOL("no C.UTF-8 locale on this machine (locale -a)");
    }
    ::freelocale(utf8);
    struct Case {
        const char* what;
        test::StandardOutput output;
        std::vector<std::pair<std::string, std::string>> locale;
        const char* transcript;
    };
    // LC_ALL and LC_CTYPE are set empty so that LANG alone decides the character type.
    const std::vector<std::pair<std::string, std::string>> utf8_from_lang = {
        {"LANG", "C.UTF-8"}, {"LC_ALL", ""}, {"LC_CTYPE", ""}};
    // Names are padded by cells only when output is a terminal and the locale is UTF-8; a pipe or
    // the C locale pads by bytes.
    const Case cases[] = {
        {"a terminal, LC_ALL UTF-8", test::StandardOutput::TERMINAL, {{"LC_ALL", "C.UTF-8"}},
         "batch/names_by_cells_on_a_utf8_terminal"},
        {"a terminal, LANG UTF-8", test::StandardOutput::TERMINAL, utf8_from_lang,
         "batch/names_by_cells_on_a_utf8_terminal"},
        {"a pipe, LC_ALL UTF-8", test::StandardOutput::PIPE, {{"LC_ALL", "C.UTF-8"}}, "batch/names_by_bytes"},
        {"a terminal, LC_ALL C", test::StandardOutput::TERMINAL, {{"LC_ALL", "C"}}, "batch/names_by_bytes"},
    };
    // All four names share one folder, so every case pads the same set of names.
    test::TempDir dir;
    // Accents combining and precomposed, CJK (two cells each), not UTF-8.
    for (const char* name : {"e\xcc\x81te\xcc\x81.txt", "\xc3\xa9t\xc3\xa9.txt", "\xe6\x97\xa5\xe6\x9c\xac.txt",
                             "\xff.txt"}) {
        test::write_file(dir / name, std::string("x"));
    }
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        test::RunOptions options(dir.path(), c.output);
        options.environment = c.locale;
        const test::RunResult run = test::run_kobalt({"*.txt", "*.enc", KEY_SWITCH, "/E", "/B"}, options);
        EXPECT_EQ(run.status, 0);
        EXPECT_EQ(run.output, test::transcript(c.transcript));
    }
}

TEST(BatchRun, AFolderNamedWithoutSlashIsWrittenBesideWithANote) {
    struct Case {
        const char* output;
        const char* transcript;
        const char* written;  // the destination, beside the folder or in it
    };
    // Without a trailing slash both a folder and a link to one are written beside it with a note;
    // with the slash the file goes inside.
    const Case cases[] = {
        {"vault", "batch/folder_named_without_slash", "vault.txt"},
        {"linked", "batch/folder_link_named_without_slash", "linked.txt"},  // a link to a folder
        {"vault/", "batch/folder_named_with_slash", "vault/a.txt"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.output);
        test::TempDir dir;
        fs::create_directory(dir / "vault");
        fs::create_directory_symlink("vault", dir / "linked");
        const std::string plain = "hello\n";
        test::write_file(dir / "a.txt", plain);
        const test::RunResult run = test::run_kobalt({"a.txt", c.output, KEY_SWITCH, "/E"}, dir.path());
        EXPECT_EQ(run.status, 0);
        EXPECT_EQ(run.output, test::transcript(c.transcript));
        // ECB (the default) under the key given, the short block filled with 0x1A.
        const DesKey key = {0x01, 0x23, 0x45, 0x67, 0x89, 0xAB, 0xCD, 0xEF};
        EXPECT_PRED_FORMAT2(
            test::same_bytes, test::read_file(dir / c.written),
            test::libcrypto_cipher(CipherMode::Ecb, true, key, DesVector{}, bytes_of(plain + std::string(2, '\x1a'))));
    }
}

TEST(BatchRun, NameWithoutExtensionAndDecryption) {
    test::TempDir dir;
    fs::create_directory(dir / "out");
    test::write_file(dir / "README", std::string(8, 'r'));
    const test::RunResult encrypted =
        test::run_kobalt({"README", "out/*.*", KEY_SWITCH, "/E", "/B", "/M:OFB"}, dir.path());
    EXPECT_EQ(encrypted.status, 0);
    EXPECT_EQ(encrypted.output, test::transcript("batch/name_without_extension_encrypted"));
    EXPECT_TRUE(fs::exists(dir / "out" / "README"));
    EXPECT_FALSE(fs::exists(dir / "out" / "README."));

    const test::RunResult decrypted =
        test::run_kobalt({"out/README", "README.back", KEY_SWITCH, "/D", "/M:OFB"}, dir.path());
    EXPECT_EQ(decrypted.status, 0);
    EXPECT_EQ(decrypted.output, test::transcript("batch/name_without_extension_decrypted"));
    // Decrypting with the same key and OFB returns the 8 original bytes exactly, since 8 is a
    // whole block.
    EXPECT_PRED_FORMAT2(test::same_bytes, test::read_file(dir / "README.back"), bytes_of(std::string(8, 'r')));
}

TEST(BatchRun, NewDestinationsAreNeverMetAsSources) {
    test::TempDir dir;
    test::write_file(dir / "a", std::string("1"));
    test::write_file(dir / "b", std::string("22"));
    // "*" finds "a" and "b" before anything is written.
    const test::RunResult run = test::run_kobalt({"*", "*.enc", KEY_SWITCH, "/E", "/B"}, dir.path());
    EXPECT_EQ(run.status, 0);
    EXPECT_TRUE(run.output.ends_with(test::transcript("batch/new_destinations_totals_tail"))) << run.output;
    // Two sources and two new destinations; if the new files were met as sources, more would
    // appear.
    EXPECT_EQ(snapshot(dir.path()).size(), 4u);
}

TEST(BatchRun, EraseFollowsEachFile) {
    test::TempDir dir;
    fs::create_directory(dir / "vault");
    test::write_file(dir / "a.txt", std::string("alpha"));
    test::write_file(dir / "b.txt", std::string("beta"));
    const test::RunResult run = test::run_kobalt({"*.txt", "vault/*.enc", KEY_SWITCH, "/E", "/S", "/B"}, dir.path());
    EXPECT_EQ(run.status, 0);
    EXPECT_EQ(run.output, test::transcript("batch/erase_follows_each_file"));
    EXPECT_FALSE(fs::exists(dir / "a.txt"));
    EXPECT_FALSE(fs::exists(dir / "b.txt"));
    // "alpha" and "beta" are 5 and 4 bytes, each filled out to one block.
    EXPECT_EQ(fs::file_size(dir / "vault" / "a.enc"), 8u);
    EXPECT_EQ(fs::file_size(dir / "vault" / "b.enc"), 8u);
}

TEST(BatchRun, PlanRefusalsLeaveEveryFileAsItWas) {
    struct RefusalCase {
        const char* what;
        std::vector<std::string> args;
        const char* transcript;
    };
    const RefusalCase cases[] = {
        {"destination is its own source", {"*.txt", "./*.txt", KEY_SWITCH, "/E", "/S"},
         "batch/plan_destination_is_its_own_source"},
        {"destination is its own source through a link", {"*.txt", "same/*.*", KEY_SWITCH, "/E", "/S"},
         "batch/plan_destination_is_its_own_source_through_a_link"},
        {"two sources map to one destination", {"*.*", "vault/all.enc", KEY_SWITCH, "/E", "/S"},
         "batch/plan_two_sources_one_destination"},
        {"destination is another source", {"b*", "*.txt", KEY_SWITCH, "/E", "/S"},
         "batch/plan_destination_is_another_source"},
    };
    for (const RefusalCase& c : cases) {
        SCOPED_TRACE(c.what);
        test::TempDir dir;
        fs::create_directory(dir / "vault");
        // Every case makes the link, though only the second uses it.
        fs::create_directory_symlink(".", dir / "same");
        test::write_file(dir / "a.txt", std::string("alpha"));
        test::write_file(dir / "b", std::string("beta"));
        test::write_file(dir / "b.txt", std::string("beta text"));
        // /S is given in every case, so a refusal that came late could have erased sources as well
        // as written files.
        const auto before = snapshot(dir.path());
        const test::RunResult run = test::run_kobalt(c.args, dir.path());
        EXPECT_EQ(run.status, 1);
        EXPECT_EQ(run.output, test::transcript(c.transcript));
        const auto after = snapshot(dir.path());
        // Equal counts catch added files; the loop catches removed or changed ones.
        EXPECT_EQ(after.size(), before.size());
        for (const auto& [name, bytes] : before) {
            SCOPED_TRACE(name);
            ASSERT_TRUE(after.contains(name));
            EXPECT_PRED_FORMAT2(test::same_bytes, after.at(name), bytes);
        }
    }
}

TEST(BatchRun, OnATerminalTheCounterShowsShareAndThroughputAndEndsAtTheFullCount) {
    test::TempDir dir;
    // 4 << 20 is 4194304 bytes.
    const std::size_t size = 4u << 20;  // 524,288 blocks of 8 bytes
    test::write_file(dir / "big.bin", std::vector<std::uint8_t>(size, 0x5A));
    const test::RunResult run = test::run_kobalt({"big.bin", "big.enc", KEY_SWITCH, "/E", "/M:OFB"},
                                                  test::RunOptions(dir.path(), test::StandardOutput::TERMINAL));
    EXPECT_EQ(run.status, 0);
    const std::string head = test::transcript("batch/terminal_counter_head");
    ASSERT_TRUE(run.output.starts_with(head)) << run.output;
    const std::string tail = test::transcript("batch/terminal_counter_tail");
    ASSERT_TRUE(run.output.ends_with(tail)) << run.output;

    // The counter is what lies between the fixed head and tail of the transcript.
    const std::string counter = run.output.substr(head.size(), run.output.size() - head.size() - tail.size());
    EXPECT_NE(counter.find('%'), std::string::npos);
    const std::string shown = test::screen_line(head + counter);
    const std::string final_text = "524288  100%";
    // The final counter line must show the full block count and 100% right after the head's last
    // line.
    ASSERT_TRUE(shown.starts_with(head.substr(head.rfind('\n') + 1) + final_text)) << shown;
    // Then the throughput, "  %5.1f MB/s", and blanks at most.
    const std::string speed = shown.substr(shown.find(final_text) + final_text.size());
    EXPECT_TRUE(speed.starts_with("  ")) << speed;
    EXPECT_NE(speed.find(" MB/s"), std::string::npos) << speed;
    // The first character other than blank, digit or '.' must be the 'M' of "MB/s", so only the
    // number and blanks precede it.
    EXPECT_EQ(speed.find_first_not_of(" 0123456789."), speed.find("MB/s")) << speed;
}

}  // namespace
}  // namespace kobalt
