// The plan of a batch run: sources, mapped destinations and the refusals
// made before any file is touched.
#include <gtest/gtest.h>

#include <filesystem>
#include <string>
#include <vector>

#include "front/batch_plan.h"
#include "front/name_map.h"
#include "platform/directory_search.h"
#include "report/report.h"
#include "tests/support.h"

namespace kobalt {
namespace {

TEST(BatchPlan, SourcesComeFromTheFoundNames) {
    test::FakePlatform platform;
    test::FakeDirectorySearch search({{"README", 5}, {"x.tar.gz", 7}});
    const BatchPlan plan = plan_batch("in/*.*", "out/*.*", EncryptFirst, CipherMode::Ecb);
    EXPECT_EQ(search.asked, std::vector<std::string>{"in/|*.*"});
    ASSERT_EQ(plan.size(), 2u);
    EXPECT_EQ(plan[0].source, "in/README");
    // Mapping "*.*" onto a name with no extension leaves a trailing dot, which is dropped when the
    // destination is created from the found name.
    EXPECT_EQ(plan[0].destination, "out/README");  // not "out/README."
    EXPECT_EQ(plan[0].size, 5u);
    EXPECT_EQ(plan[1].source, "in/x.tar.gz");
    EXPECT_EQ(plan[1].destination, "out/x.tar.gz");
    // A plan that succeeds writes nothing to the console.
    EXPECT_EQ(platform.console.text(), "");
}

TEST(BatchPlan, SourceNameIsNotRebuiltFromTheSpecification) {
    test::FakePlatform platform;
    test::FakeDirectorySearch search({{"x.tar.gz", 1}});
    // Mapping the source specification would name another file.
    EXPECT_EQ(map_name("x.tar.gz", "*.t*"), "x.tar.tz");
    // The source is the searched directory plus the name the search returned, so "x.tar.gz" stays
    // as found while only the destination pattern rewrites it.
    const BatchPlan plan = plan_batch("*.t*", "enc/*.e*", EncryptFirst, CipherMode::Ecb);
    ASSERT_EQ(plan.size(), 1u);
    EXPECT_EQ(plan[0].source, "x.tar.gz");
    EXPECT_EQ(plan[0].destination, "enc/x.tar.ez");
}

// Each entry's destination_name is fixed while planning by looking at the mapped path, so a
// regular file and a symbolic link both count as taken.
TEST(BatchPlan, EachDestinationRecordsWhetherItsNameWasTaken) {
    test::TempDir dir;
    test::FakePlatform platform;
    std::filesystem::create_directory(dir / "out");
    for (const char* name : {"a.txt", "b.txt", "c.txt"}) test::write_file(dir / name, std::string(name));
    test::write_file(dir / "out" / "a.enc", std::string("old"));
    // The link's target is never created, so a check that followed the link would find nothing
    // there.
    std::filesystem::create_symlink(dir / "nowhere", dir / "out" / "b.enc");
    const BatchPlan plan =
        plan_batch((dir / "*.txt").string(), (dir / "out" / "*.enc").string(), EncryptFirst, CipherMode::Ecb);
    ASSERT_EQ(plan.size(), 3u);
    EXPECT_EQ(plan[0].destination_name, DestinationName::Existing);
    EXPECT_EQ(plan[1].destination_name, DestinationName::Existing);  // a dangling link is a name taken
    EXPECT_EQ(plan[2].destination_name, DestinationName::Free);
}

// The trailing '.' of a mapped name is dropped unless the found name itself ends in '.';
// "REPORT.DOC" mapped to "B." shows the found extension does not matter.
TEST(BatchPlan, CreatedNames) {
    struct NameCase {
        const char* mapped;
        const char* found;
        const char* created;
    };
    static const NameCase cases[] = {
        {"out/README.", "README", "out/README"},
        {"B.", "REPORT.DOC", "B"},
        {"out/a.", "a.", "out/a."},  // the found name itself ends in '.'
        {"a.enc", "a.txt", "a.enc"},
    };
    for (const NameCase& c : cases) {
        SCOPED_TRACE(c.mapped);
        EXPECT_EQ(created_name(c.mapped, c.found), c.created);
    }
}

// The width is the length of the directory part plus 12, with '\' counted as a separator like '/':
// "D:\DATA\" is 8 so 20, "vault/old/" is 10 so 22, no directory gives 12.
TEST(BatchPlan, ColumnWidths) {
    EXPECT_EQ(column_width("*.TXT"), 12);
    EXPECT_EQ(column_width("D:\\DATA\\*.TXT"), 20);
    EXPECT_EQ(column_width("vault/old/*.enc"), 22);
}

// A refusal reaches the caller as a thrown ProcessExit, not a real exit, so the status can be
// checked after the INPOP line and one error tone.
TEST(BatchPlan, NothingFound) {
    test::FakePlatform platform;
    test::FakeDirectorySearch search({});
    try {
        plan_batch("*.txt", "*.enc", EncryptFirst, CipherMode::Ecb);
        FAIL() << "no refusal";
    } catch (const ProcessExit& end) {
        EXPECT_EQ(end.status, STATUS_ERROR);
    }
    EXPECT_EQ(platform.console.text(), "\nERROR: INPOP, input file cannot be opened. No such file or directory\n");
    EXPECT_EQ(platform.speaker.tones, std::vector<unsigned>{ERROR_TONE_HZ});
}

struct RefusalCase {
    const char* name;
    std::vector<std::string> files;        // created in the folder
    // A link written "hard:name=target" is made as a hard link; any other is a directory symbolic
    // link.
    std::vector<std::string> links;        // "link=target" symbolic links
    std::string input;                     // relative to the folder
    std::string output;
    // Every '%' is replaced by the temporary folder's path before comparing.
    std::string message;                   // expected console text, "%" for the folder
    int status;
};

// The three CIPIT cases reach a.txt by "./", by a folder link to "." and by a hard link, whose
// names share nothing, so the refusal must compare the files themselves rather than the spelled
// paths.
TEST(BatchPlan, Refusals) {
    const RefusalCase cases[] = {
        {"same file by another name", {"a.txt"}, {}, "%/*.txt", "%/./*.txt",
         "\nFATAL: CIPIT, cannot cipher file to itself\n", STATUS_ERROR},
        {"same file through a linked folder", {"a.txt"}, {"alias=."}, "%/*.txt", "%/alias/*.*",
         "\nFATAL: CIPIT, cannot cipher file to itself\n", STATUS_ERROR},
        {"same file through a hard link", {"a.txt"}, {"hard:a.enc=a.txt"}, "%/*.txt", "%/*.enc",
         "\nFATAL: CIPIT, cannot cipher file to itself\n", STATUS_ERROR},
        {"two sources to one destination", {"a.txt", "a.doc"}, {}, "%/a.*", "%/out/a.enc",
         "\nERROR: OUTDUP, two sources map to one destination. %/out/a.enc\n", STATUS_ERROR},
        {"destination is another source", {"a", "a.txt"}, {}, "%/a*", "%/*.txt",
         "\nERROR: OUTSRC, destination is also a source. %/a.txt\n", STATUS_ERROR},
    };
    for (const RefusalCase& c : cases) {
        SCOPED_TRACE(c.name);
        test::TempDir dir;
        const std::string folder = dir.path().string();
        auto expand = [&](std::string text) {
            // The next search starts after the inserted folder text, so a '%' inside the folder
            // path is never replaced again.
            for (std::size_t at = text.find('%'); at != std::string::npos; at = text.find('%', at + folder.size())) {
                text.replace(at, 1, folder);
            }
            return text;
        };
        // "out" is the directory the OUTDUP destination names.
        std::filesystem::create_directory(dir / "out");
        for (const std::string& file : c.files) test::write_file(dir / file, "content of " + file);
        for (const std::string& link : c.links) {
            const std::size_t eq = link.find('=');
            if (link.starts_with("hard:")) {
                // For "hard:a.enc=a.txt", '=' sits at 10, so the link name is the five characters
                // from 5, "a.enc", and the target is "a.txt".
                std::filesystem::create_hard_link(dir / link.substr(eq + 1), dir / link.substr(5, eq - 5));
            } else {
                // The target text stays relative, so "alias=." makes "alias" point at the folder
                // that holds it.
                std::filesystem::create_directory_symlink(link.substr(eq + 1), dir / link.substr(0, eq));
            }
        }
        test::FakePlatform platform;
        // -1 remains when nothing is thrown, so a plan that fails to refuse fails the status
        // check.
        int status = -1;
        try {
            plan_batch(expand(c.input), expand(c.output), EncryptFirst, CipherMode::Ecb);
        } catch (const ProcessExit& end) {
            status = end.status;
        }
        EXPECT_EQ(status, c.status);
        EXPECT_EQ(platform.console.text(), expand(c.message));
    }
}

// '-' plans one stream file: standard input is one file named "-", not
// searched for (a file named '-' is ./-), its destination the output as it
// stands; standard output takes the one file a pattern finds.
TEST(BatchPlan, StreamsPlanOneFile) {
    struct StreamCase {
        const char* what;
        const char* input;
        const char* output;
        std::vector<std::string> asked;  // searches made
        const char* source;
        const char* destination;
        bool from_input;
        bool to_output;
    };
    const StreamCase cases[] = {
        {"standard input into a file", "-", "out/a.enc", {}, "-", "out/a.enc", true, false},
        {"standard input to standard output", "-", "-", {}, "-", "-", true, true},
        {"a file to standard output", "in/*.txt", "-", {"in/|*.txt"}, "in/a.txt", "-", false, true},
        {"a file named '-'", "./-", "out/*.enc", {"./|-"}, "./-", "out/-.enc", false, false},
    };
    for (const StreamCase& c : cases) {
        SCOPED_TRACE(c.what);
        test::FakePlatform platform;
        test::FakeDirectorySearch search({{"a.txt", 5}, {"-", 3}});
        const BatchPlan plan = plan_batch(c.input, c.output, EncryptFirst, CipherMode::Ecb);
        EXPECT_EQ(search.asked, c.asked);
        ASSERT_EQ(plan.size(), 1u);
        EXPECT_EQ(plan[0].source, c.source);
        EXPECT_EQ(plan[0].destination, c.destination);
        EXPECT_EQ(plan.from_standard_input(), c.from_input);
        EXPECT_EQ(plan.to_standard_output(), c.to_output);
        EXPECT_EQ(platform.console.text(), "");
    }
}

// Standard output takes one file: a pattern that finds more is refused
// before anything is touched, with the pattern and the count.
TEST(BatchPlan, StandardOutputTakesOneFile) {
    test::FakePlatform platform;
    test::FakeDirectorySearch search({{"a.txt", 5}, {"b.txt", 6}, {"c.txt", 7}});
    try {
        plan_batch("*.txt", "-", EncryptFirst, CipherMode::Ecb);
        FAIL() << "no refusal";
    } catch (const ProcessExit& end) {
        EXPECT_EQ(end.status, STATUS_ERROR);
    }
    // The message gives the input pattern as typed and the number of matches, three here.
    EXPECT_EQ(platform.console.text(),
              "\nERROR: OUTMANY, standard output ('-') takes one file only. *.txt: 3 files match\n");
    EXPECT_EQ(platform.speaker.tones, std::vector<unsigned>{ERROR_TONE_HZ});
}

}  // namespace
}  // namespace kobalt
