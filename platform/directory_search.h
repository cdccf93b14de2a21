// The directory search: the regular files that a source file specification names.
#pragma once

#include <compare>
#include <cstdint>
#include <sys/stat.h>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

namespace kobalt {

// Device and inode of a file.
struct FileIdentity {
    std::uint64_t device = 0;
    std::uint64_t inode = 0;
    auto operator<=>(const FileIdentity&) const = default;
};

// The device and inode of a file's status.
inline FileIdentity identity_of(const struct stat& status) {
    return {static_cast<std::uint64_t>(status.st_dev), static_cast<std::uint64_t>(status.st_ino)};
}

// One match: its bare name (what follows the drive and directory text of
// the file specification), its size, and the identity of the file it leads
// to when the search knows it (the file system's search does: one status
// call per name serves the search and the batch's checks).
struct FoundFile {
    FoundFile() = default;
    FoundFile(std::string found_name, std::uint64_t found_size, std::optional<FileIdentity> found_identity = {})
        : name(std::move(found_name)), size(found_size), identity(found_identity) {}

    std::string name;
    std::uint64_t size = 0;
    std::optional<FileIdentity> identity;
};

// The matches in byte-wise order of their names. When there is none, `error`
// holds the reason as an errno value (ENOENT when the folder exists but no
// name matches).
struct SearchResult {
    std::vector<FoundFile> files;
    int error = 0;
};

// Words: a file specification is a whole argument as typed ("data/*.txt");
// its name pattern is the part after the drive and directory text ("*.txt"),
// the part the search matches names against.
//
// A source file specification is split by the caller into `prefix` (its
// drive and directory text) and its `name_pattern`. Names are used as typed:
// a match is a file whose path is the prefix followed by the found name.
//
// Matching is case-sensitive; '*' matches any run of characters and '?'
// exactly one; a name pattern ending in ".*" also matches names without a
// dot. Names beginning with '.' match only a name pattern beginning with
// '.'. Only regular files match (a symbolic link when it leads to one). A
// name pattern without wildcards names one file.
class DirectorySearch {
public:
    virtual ~DirectorySearch() = default;
    virtual SearchResult find_files(std::string_view prefix, std::string_view name_pattern) = 0;
};

// The search in use: the file system unless a test has put another in place.
DirectorySearch& directory_search();
// Replaces the search (tests); nullptr restores the file system.
void set_directory_search(DirectorySearch* replacement);

// True when `name` matches the name pattern by the rules above.
bool matches_name_pattern(std::string_view name_pattern, std::string_view name);

// Device and inode of the file a path leads to (links followed).
std::optional<FileIdentity> file_identity(const std::string& path);

// An absolute path with "." and ".." removed and the symbolic links of its
// existing leading part resolved, for comparing names that do not exist yet.
std::string normalised_path(const std::string& path);

// normalised_path() of the name `name` in a folder whose normalised path is
// `folder`, without asking the file system again where it can: for a bare
// name (no '/', not "." or ".."), the folder's path and the name. A final
// symbolic link is not resolved then; the identity of what it leads to
// tells two names of one existing file apart.
std::string normalised_path_in(const std::string& folder, const std::string& name);

}  // namespace kobalt
