// Name pattern matching and the file-system directory search.
#include <gtest/gtest.h>

#include <filesystem>
#include <string>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <unistd.h>
#include <vector>

#include "platform/directory_search.h"
#include "tests/support.h"

namespace kobalt {
namespace {

// The table pins down the pattern dialect: '*' and '?' are the only wildcards, matching is
// case-sensitive, a trailing ".*" also accepts a name with no dot ("x.*" takes "x" but not "xy"),
// '?' takes exactly one character, brackets and a '*' inside a name are plain characters, and a
// name beginning with '.' matches only a pattern that itself begins with '.'.
TEST(DirectorySearch, NamePatternMatching) {
    struct MatchCase {
        const char* name_pattern;
        const char* name;
        bool matches;
    };
    static const MatchCase cases[] = {
        {"*.txt", "a.txt", true},
        {"*.txt", "a.TXT", false},  // case-sensitive
        {"*.txt", "a.txt.bak", false},
        {"*.*", "README", true},  // ".*" also matches a name without a dot
        {"*.*", "x.tar.gz", true},
        {"a*.*", "abc", true},
        {"a*.*", "bcd", false},
        {"x.*", "x", true},
        {"x.*", "xy", false},
        {"?.c", "a.c", true},
        {"?.c", "ab.c", false},
        {"?.c", ".c", false},
        {"a*b*c", "aXbYbZc", true},
        {"a*b*c", "aXbYbZ", false},
        {"*", "anything at all", true},
        {"*.*", ".hidden", false},  // hidden names need a name pattern beginning with '.'
        {"*", ".hidden", false},
        {"?hidden", ".hidden", false},
        {".*", ".hidden", true},
        {".h*", ".hidden", true},
        {"[ab]", "a", false},  // no character classes
        {"[ab]", "[ab]", true},
        {"*", "*x", true},  // a '*' in a name is an ordinary character
        {"*.TXT", "*a.TXT", true},
        {"a*", "a*b", true},
    };
    for (const MatchCase& c : cases) {
        // Every case shares one EXPECT line, so the trace is what tells a failure's pattern and
        // name apart.
        SCOPED_TRACE(std::string(c.name_pattern) + " against " + c.name);
        EXPECT_EQ(matches_name_pattern(c.name_pattern, c.name), c.matches);
    }
}

// Keeps the names in the order find_files returned them, so the comparisons check order as well as
// membership.
std::vector<std::string> names_of(const SearchResult& result) {
    std::vector<std::string> names;
    for (const FoundFile& file : result.files) names.push_back(file.name);
    return names;
}

// Each test gets a fresh folder where many entries end in ".txt" but only some are regular files
// or lead to one. The sizes 0, 7 and 100 bytes tell the files apart in the size checks.
class FileSystemSearchTest : public ::testing::Test {
protected:
    void SetUp() override {
        namespace fs = std::filesystem;
        test::write_file(dir / "b.txt", std::string(7, 'b'));
        test::write_file(dir / "a.txt", std::string(100, 'a'));
        test::write_file(dir / "B.txt", std::string());
        test::write_file(dir / "README", std::string("r"));
        test::write_file(dir / ".hidden.txt", std::string("h"));
        test::write_file(dir / "x.tar.gz", std::string("gz"));
        fs::create_directory(dir / "folder.txt");
        // The relative target resolves against the link's own folder. The search lists the link
        // under its own name with a.txt's 100-byte size.
        fs::create_symlink("a.txt", dir / "link.txt");
        // The target does not exist, and broken.txt appears in no expected list.
        fs::create_symlink("missing", dir / "broken.txt");
        // This link leads to a directory and is never reported, so a link is judged by what it
        // leads to.
        fs::create_symlink("folder.txt", dir / "dirlink.txt");
        // ASSERT stops the test here rather than letting it run without the FIFO.
        ASSERT_EQ(::mkfifo((dir / "fifo.txt").c_str(), 0600), 0);
    }
    test::TempDir dir;
    // find_files joins names directly onto the prefix, so the folder needs its trailing '/';
    // without it the last part becomes a name prefix (see PrefixWithoutSlashIsPartOfTheNames).
    std::string prefix() const { return dir.path().string() + "/"; }
};

// The order is by bytes, not by letters. 'B' (0x42) sorts before 'a' (0x61), giving sizes 0, 100,
// 7, 100.
TEST_F(FileSystemSearchTest, RegularFilesInByteOrder) {
    const SearchResult result = directory_search().find_files(prefix(), "*.txt");
    EXPECT_EQ(names_of(result), (std::vector<std::string>{"B.txt", "a.txt", "b.txt", "link.txt"}));
    ASSERT_EQ(result.files.size(), 4u);
    EXPECT_EQ(result.files[0].size, 0u);
    EXPECT_EQ(result.files[1].size, 100u);
    EXPECT_EQ(result.files[2].size, 7u);
    EXPECT_EQ(result.files[3].size, 100u);  // the size of the file the link leads to
}

// 'Z' (0x5A) sorts before 'z' (0x7A), and a name whose first byte is 0xC3 comes after both.
TEST_F(FileSystemSearchTest, ByteOrderPutsHighBytesLast) {
    test::write_file(dir / "\xc3\xa9t\xc3\xa9.dat", std::string("1"));
    test::write_file(dir / "zed.dat", std::string("2"));
    test::write_file(dir / "Zed.dat", std::string("3"));
    EXPECT_EQ(names_of(directory_search().find_files(prefix(), "*.dat")),
              (std::vector<std::string>{"Zed.dat", "zed.dat", "\xc3\xa9t\xc3\xa9.dat"}));
}

TEST_F(FileSystemSearchTest, NamePatterns) {
    struct SearchCase {
        const char* name_pattern;
        std::vector<std::string> names;
    };
    // "*" and "*.*" give the same six names, and '?' keeps the four-letter "link.txt" out of
    // "?.txt".
    const SearchCase cases[] = {
        {"*.*", {"B.txt", "README", "a.txt", "b.txt", "link.txt", "x.tar.gz"}},
        {"*", {"B.txt", "README", "a.txt", "b.txt", "link.txt", "x.tar.gz"}},
        {".*", {".hidden.txt"}},
        {"?.txt", {"B.txt", "a.txt", "b.txt"}},
        {"a.txt", {"a.txt"}},            // no wildcards: one file
        {".hidden.txt", {".hidden.txt"}},
        {"folder.txt", {}},              // a directory never matches
        {"fifo.txt", {}},
        {"*.TXT", {}},
    };
    for (const SearchCase& c : cases) {
        SCOPED_TRACE(c.name_pattern);
        const SearchResult result = directory_search().find_files(prefix(), c.name_pattern);
        EXPECT_EQ(names_of(result), c.names);
        // ENOENT comes exactly when nothing matched, even though the folder exists. Any match
        // reports 0.
        EXPECT_EQ(result.error, c.names.empty() ? ENOENT : 0);
    }
}

TEST_F(FileSystemSearchTest, SocketsNeverMatch) {
    const std::string path = prefix() + "sock.txt";
    sockaddr_un address{};
    address.sun_family = AF_UNIX;
    // The address was zeroed and the copy below writes no terminator, so the path must leave at
    // least one zero byte in sun_path.
    if (path.size() >= sizeof address.sun_path) GTEST_SKIP() << "temporary folder path too long for a socket";
    path.copy(address.sun_path, path.size());
    const int fd = ::socket(AF_UNIX, SOCK_STREAM, 0);
    ASSERT_GE(fd, 0);
    // bind creates the socket entry sock.txt in the folder. The descriptor stays open until the
    // search is done.
    ASSERT_EQ(::bind(fd, reinterpret_cast<const sockaddr*>(&address), sizeof address), 0);
    const SearchResult result = directory_search().find_files(prefix(), "sock*");
    ::close(fd);
    EXPECT_TRUE(result.files.empty());
}

TEST_F(FileSystemSearchTest, MissingFolderAndNoMatch) {
    // All three cases give ENOENT: a missing folder, a folder part that is the regular file a.txt,
    // and a folder with no match.
    EXPECT_EQ(directory_search().find_files(prefix() + "nowhere/", "*.txt").error, ENOENT);
    EXPECT_EQ(directory_search().find_files(prefix() + "a.txt/", "*").error, ENOENT);
    EXPECT_EQ(directory_search().find_files(prefix(), "*.doc").error, ENOENT);
}

TEST_F(FileSystemSearchTest, PrefixWithoutSlashIsPartOfTheNames) {
    // A drive text or a '\' is part of a Linux file name: "C:" with "*.txt"
    // finds the file named "C:one.txt" in the folder and reports "one.txt".
    test::write_file(dir / "C:one.txt", std::string("1"));
    // This is one file whose name contains a backslash, not a subfolder. The prefix "sub\\" is
    // stripped from the reported name.
    test::write_file(dir / "sub\\two.txt", std::string("22"));
    EXPECT_EQ(names_of(directory_search().find_files(prefix() + "C:", "*.txt")), std::vector<std::string>{"one.txt"});
    EXPECT_EQ(names_of(directory_search().find_files(prefix() + "sub\\", "*.txt")),
              std::vector<std::string>{"two.txt"});
}

TEST(DirectorySearch, FileIdentityAndNormalisedPaths) {
    test::TempDir dir;
    test::write_file(dir / "a", std::string("a"));
    std::filesystem::create_hard_link(dir / "a", dir / "hard");
    const std::string a = (dir / "a").string();
    // Two hard links to one file share an identity, the folder has another, and a missing name
    // gives an empty optional.
    EXPECT_EQ(file_identity(a), file_identity((dir / "hard").string()));
    EXPECT_NE(file_identity(a), file_identity(dir.path().string()));
    EXPECT_FALSE(file_identity((dir / "none").string()).has_value());

    std::filesystem::create_directory(dir / "real");
    std::filesystem::create_directory_symlink("real", dir / "alias");
    // new.enc exists under neither path. The folder part is still resolved through the directory
    // link and the ".".
    EXPECT_EQ(normalised_path((dir / "alias/new.enc").string()), normalised_path((dir / "real/./new.enc").string()));
    EXPECT_EQ(normalised_path((dir / "real/../a").string()), normalised_path(a));
    // Paths differing only in a final name that does not exist must stay distinct.
    EXPECT_NE(normalised_path((dir / "real/x").string()), normalised_path((dir / "real/y").string()));
}

}  // namespace
}  // namespace kobalt
