// Splitting, joining and wildcard mapping of file specifications.
#include <gtest/gtest.h>

#include <string>

#include "front/name_map.h"

namespace kobalt {
namespace {

// A found file name, a destination specification, and what map_name should give for them.
struct MappingCase {
    const char* found;
    const char* specification;
    const char* expected;
};

TEST(NameMap, WorkedExamples) {
    // A '?' takes the found character at the same place and adds nothing past its end ("AB?.ENC"
    // on A.TXT gives AB.ENC). A '*' takes the rest of that part and drops whatever follows it
    // ("A*B" gives ABCDEF). A name with no extension keeps the found one ("B" gives B.DOC), while
    // "B." clears it.
    static const MappingCase cases[] = {
        {"A.TXT", "*.TXT", "A.TXT"},
        {"A.TXT", "*.ENC", "A.ENC"},
        {"REPORT.DOC", "E:\\OUT\\*.*", "E:\\OUT\\REPORT.DOC"},
        {"REPORT.DOC", "E:\\OUT\\", "E:\\OUT\\REPORT.DOC"},
        {"REPORT.DOC", "E:\\OUT\\.ENC", "E:\\OUT\\REPORT.ENC"},
        {"REPORT.DOC", "B", "B.DOC"},
        {"REPORT.DOC", "B.", "B."},
        {"REPORT.DOC", "?X", "RX.DOC"},
        {"LETTER.TXT", "E:\\OUT", "E:\\OUT.TXT"},
        {"LETTER.TXT", "D:*.*", "D:LETTER.TXT"},
        {"LETTER.TXT", "SAVE\\*.BAK", "SAVE\\LETTER.BAK"},
        {"LETTER.TXT", "*1.ENC", "LETTER.ENC"},
        {"ABCDEF.TXT", "??X*.ENC", "ABXDEF.ENC"},
        {"ABCDEF.TXT", "A*B.ENC", "ABCDEF.ENC"},
        {"A.TXT", "*.E?C", "A.EXC"},
        {"A.TXT", "*.?", "A.T"},
        {"AB.TXT", "*.??X", "AB.TXX"},
        {"AB.TXT", "????????.???", "AB.TXT"},
        {"A.TXT", "AB?.ENC", "AB.ENC"},
        {"README", "*.*", "README."},
        {"README", "*.ENC", "README.ENC"},
        {"README", "X", "X"},
    };
    for (const MappingCase& c : cases) {
        SCOPED_TRACE(std::string(c.found) + " with " + c.specification);
        // The trace names the pair, so a failing row can be found among the others.
        EXPECT_EQ(map_name(c.found, c.specification), c.expected);
    }
}

TEST(NameMap, LinuxNamesAndLongNames) {
    static const MappingCase cases[] = {
        {"notes.txt", "vault/*.enc", "vault/notes.enc"},
        {"x.tar.gz", "out/*.*", "out/x.tar.gz"},
        {"x.tar.gz", "./", "./x.tar.gz"},
        {".profile", "*.*", ".profile"},  // a leading dot is an extension
        {"notes.txt", "/tmp/a.b/c/*", "/tmp/a.b/c/notes.txt"},
        // No length limit anywhere.
        {"0123456789012345678901234567890123456789.txt",
         "some/deep/folder/with/a/long/name/*.enc",
         "some/deep/folder/with/a/long/name/0123456789012345678901234567890123456789.enc"},
    };
    for (const MappingCase& c : cases) {
        SCOPED_TRACE(std::string(c.found) + " with " + c.specification);
        EXPECT_EQ(map_name(c.found, c.specification), c.expected);
    }
    const std::string long_name(1000, 'n');
    // A 1000-character name under a 300-character folder is mapped whole, showing that nothing is
    // truncated.
    EXPECT_EQ(map_name(long_name + ".e", std::string(300, 'd') + "/*.x"), std::string(300, 'd') + "/" + long_name + ".x");
}

TEST(NameMap, SplitPath) {
    struct SplitCase {
        const char* specification;
        PathParts expected;
    };
    // The extension runs from the last '.' of the final component, so "c.tar.gz" splits into c.tar
    // and .gz. Both '\\' and '/' end the folder part, and an empty specification gives four empty
    // parts.
    static const SplitCase cases[] = {
        {"D:\\DATA\\*.TXT", {"D:", "\\DATA\\", "*", ".TXT"}},
        {"D:*.*", {"D:", "", "*", ".*"}},
        {"vault/old.d/notes", {"", "vault/old.d/", "notes", ""}},  // a '.' in the folder starts no extension
        {"a\\b/c.tar.gz", {"", "a\\b/", "c.tar", ".gz"}},
        {"B.", {"", "", "B", "."}},
        {"", {"", "", "", ""}},
        {":x", {"", "", ":x", ""}},  // ':' must be the second character
    };
    for (const SplitCase& c : cases) {
        SCOPED_TRACE(c.specification);
        const PathParts parts = split_path(c.specification);
        // Each field is compared on its own, so a failure shows which part was split wrongly.
        EXPECT_EQ(parts.drive, c.expected.drive);
        EXPECT_EQ(parts.directory, c.expected.directory);
        EXPECT_EQ(parts.name, c.expected.name);
        EXPECT_EQ(parts.extension, c.expected.extension);
    }
}

TEST(NameMap, MakePathAddsOnlyMissingSeparators) {
    struct JoinCase {
        PathParts parts;
        const char* expected;
    };
    // make_path joins the drive as it stands, adds '/' after a folder that lacks a trailing
    // separator and '.' before an extension that lacks one. So {"E:","OUT","A","ENC"} gives
    // E:OUT/A.ENC, while "OUT\\" gets no '/'.
    static const JoinCase cases[] = {
        {{"E:", "OUT", "A", "ENC"}, "E:OUT/A.ENC"},
        {{"", "out/", "a", ".enc"}, "out/a.enc"},
        {{"", "OUT\\", "A", ""}, "OUT\\A"},
        {{"", "", "a", ""}, "a"},
    };
    for (const JoinCase& c : cases) {
        SCOPED_TRACE(c.expected);
        EXPECT_EQ(make_path(c.parts), c.expected);
    }
}

}  // namespace
}  // namespace kobalt
