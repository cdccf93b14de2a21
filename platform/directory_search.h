// The directory search: the regular files that a source specification names.
#pragma once

#include <compare>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace kobalt {

// One match: its bare name (what follows the pattern's drive and
// directory text) and its size.
struct FoundFile {
    std::string name;
    std::uint64_t size = 0;
};

// The matches in byte-wise order of their names. When there is none, `error`
// holds the reason as an errno value (ENOENT when the folder exists but no
// name matches).
struct SearchResult {
    std::vector<FoundFile> files;
    int error = 0;
};

// A source specification is split by the caller into `prefix` (its drive
// and directory text) and a name `pattern`. Names are used as typed: a match
// is a file whose path is the prefix followed by the found name.
//
// Matching is case-sensitive; '*' matches any run of characters and '?'
// exactly one; a pattern ending in ".*" also matches names without a dot.
// Names beginning with '.' match only a pattern beginning with '.'. Only
// regular files match (a symbolic link when it leads to one). A pattern
// without wildcards names one file.
class DirectorySearch {
public:
    virtual ~DirectorySearch() = default;
    virtual SearchResult find_files(std::string_view prefix, std::string_view pattern) = 0;
};

// The search in use: the file system unless a test has put another in place.
DirectorySearch& directory_search();
// Replaces the search (tests); nullptr restores the file system.
void set_directory_search(DirectorySearch* replacement);

// True when `name` matches the name pattern by the rules above.
bool matches_pattern(std::string_view pattern, std::string_view name);

// Device and inode of the file a path leads to (links followed).
struct FileIdentity {
    std::uint64_t device = 0;
    std::uint64_t inode = 0;
    auto operator<=>(const FileIdentity&) const = default;
};
std::optional<FileIdentity> file_identity(const std::string& path);

// An absolute path with "." and ".." removed and the symbolic links of its
// existing leading part resolved, for comparing names that do not exist yet.
std::string normalised_path(const std::string& path);

}  // namespace kobalt
