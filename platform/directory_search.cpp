/*
 * Finds the regular files a specification names. A name pattern without wildcards is one fstatat()
 * of prefix plus name; otherwise the prefix's folder is listed, entries must begin with the
 * prefix's text after its last '/', the rest of each name is matched by matches_name_pattern() and
 * checked against the open directory, and the matches are sorted. The search in use is the static
 * file-system instance unless set_directory_search() stored another. The path helpers let callers
 * tell whether two names lead to one file.
 */
#include "platform/directory_search.h"

#include <algorithm>
#include <cerrno>
#include <dirent.h>
#include <fcntl.h>
#include <filesystem>
#include <memory>
#include <sys/stat.h>

namespace kobalt {
namespace {

bool has_wildcards(std::string_view name_pattern) {
    return name_pattern.find_first_of("*?") != std::string_view::npos;
}

// Glob matching with '*' and '?', iterative with one backtracking point.
bool glob_match(std::string_view name_pattern, std::string_view name) {
    // p and n walk pattern and name; star is the last '*' seen and star_n the name position it has
    // absorbed up to. Trace "a*c" on "abc": 'a' matches, '*' sets star=1 and star_n=1, 'c' fails
    // on 'b', so p=2 and n=2, then 'c' matches and the pattern is used up: true.
    std::size_t p = 0;
    std::size_t n = 0;
    std::size_t star = std::string_view::npos;
    std::size_t star_n = 0;
    while (n < name.size()) {
        // A '*' in the name pattern is always a wildcard, also where the name holds a '*'.
        if (p < name_pattern.size() && name_pattern[p] != '*' &&
            (name_pattern[p] == '?' || name_pattern[p] == name[n])) {
            ++p;
            ++n;
        } else if (p < name_pattern.size() && name_pattern[p] == '*') {
            star = p++;
            star_n = n;
        } else if (star != std::string_view::npos) {
            p = star + 1;
            n = ++star_n;
        } else {
            return false;
        }
    }
    while (p < name_pattern.size() && name_pattern[p] == '*') ++p;
    return p == name_pattern.size();
}

// The size and identity of a regular file (links followed), or nothing.
std::optional<FoundFile> regular_file(int folder, const std::string& name, std::string found) {
    struct stat status {};
    // Flags 0 follow symbolic links, so a link counts when its target is a regular file; any
    // fstatat() failure drops the name without an error.
    if (::fstatat(folder, name.c_str(), &status, 0) != 0 || !S_ISREG(status.st_mode)) return std::nullopt;
    return FoundFile{std::move(found), static_cast<std::uint64_t>(status.st_size), identity_of(status)};
}

// Entries that cannot be regular files, whatever they lead to, are left
// without a status call.
bool may_be_regular(unsigned char type) { return type == DT_REG || type == DT_LNK || type == DT_UNKNOWN; }

class FileSystemSearch final : public DirectorySearch {
public:
    SearchResult find_files(std::string_view prefix_text, std::string_view name_pattern) override {
        const std::string prefix(prefix_text);
        SearchResult result;
        // An empty name pattern gives ENOENT even when the prefix alone names a regular file.
        if (!has_wildcards(name_pattern)) {
            auto file = regular_file(AT_FDCWD, prefix + std::string(name_pattern), std::string(name_pattern));
            if (file && !name_pattern.empty()) {
                result.files.push_back(std::move(*file));
            } else {
                result.error = ENOENT;
            }
            return result;
        }
        // The folder is the prefix up to its last '/'; what follows (a drive
        // text or a '\' written into a name) must begin every entry's name.
        const std::size_t slash = prefix.rfind('/');
        // Example: prefix "data/x" gives folder "data/" and lead "x", so the entry "x1.txt" is
        // found as "1.txt" and matched against the pattern; the lead itself is never treated as
        // wildcards.
        const std::string folder = slash == std::string::npos ? "." : prefix.substr(0, slash + 1);
        const std::string lead = slash == std::string::npos ? prefix : prefix.substr(slash + 1);

        const std::unique_ptr<DIR, int (*)(DIR*)> directory(::opendir(folder.c_str()), ::closedir);
        if (!directory) {
            // A folder part that passes through a non-directory reads as "no such file", like a
            // missing one.
            result.error = errno == ENOTDIR ? ENOENT : errno;
            return result;
        }
        for (;;) {
            errno = 0;
            const dirent* entry = ::readdir(directory.get());
            if (entry == nullptr) break;
            const std::string_view entry_name = entry->d_name;
            if (!entry_name.starts_with(lead)) continue;
            const std::string_view found = entry_name.substr(lead.size());
            // DT_UNKNOWN from file systems that do not report types still gets its status call;
            // the dot rule is applied to the found part, after the lead.
            if (!may_be_regular(entry->d_type) || !matches_name_pattern(name_pattern, found)) continue;
            // The status is taken relative to the already open directory, so the folder path is
            // not resolved again for each entry.
            if (auto file = regular_file(::dirfd(directory.get()), std::string(entry_name), std::string(found))) {
                result.files.push_back(std::move(*file));
            }
        }
        // std::string comparison is byte-wise, so "B" sorts before "a".
        std::sort(result.files.begin(), result.files.end(),
                  [](const FoundFile& a, const FoundFile& b) { return a.name < b.name; });
        if (result.files.empty()) result.error = ENOENT;
        return result;
    }
};

DirectorySearch* current = nullptr;

}  // namespace

DirectorySearch& directory_search() {
    static FileSystemSearch file_system;
    return current ? *current : file_system;
}

void set_directory_search(DirectorySearch* replacement) { current = replacement; }

bool matches_name_pattern(std::string_view name_pattern, std::string_view name) {
    // Example: "*" does not match ".profile", ".*" does; an empty name matches nothing.
    if (name.empty()) return false;
    if (name.front() == '.' && (name_pattern.empty() || name_pattern.front() != '.')) return false;
    if (glob_match(name_pattern, name)) return true;
    // "x.*" also matches "x": a name without a dot has an empty extension.
    return name_pattern.ends_with(".*") && name.find('.') == std::string_view::npos &&
           glob_match(name_pattern.substr(0, name_pattern.size() - 2), name);
}

std::optional<FileIdentity> file_identity(const std::string& path) {
    struct stat status {};
    if (::stat(path.c_str(), &status) != 0) return std::nullopt;
    return identity_of(status);
}

std::string normalised_path(const std::string& path) {
    std::error_code error;
    // Each step falls back rather than fails: no absolute path keeps the path as given, and a
    // failed weakly_canonical() keeps only lexical normalisation.
    std::filesystem::path absolute = std::filesystem::absolute(path, error);
    if (error) absolute = path;
    std::filesystem::path resolved = std::filesystem::weakly_canonical(absolute, error);
    if (error) resolved = absolute.lexically_normal();
    return resolved.string();
}

std::string normalised_path_in(const std::string& folder, const std::string& name) {
    // A name that could change the folder part is normalised in full; a bare name is joined with
    // exactly one '/', e.g. "/home/u" and "a.txt" give "/home/u/a.txt".
    if (name.empty() || name == "." || name == ".." || name.find('/') != std::string::npos) {
        return normalised_path((std::filesystem::path(folder) / name).string());
    }
    std::string path = folder;
    if (!path.ends_with('/')) path.push_back('/');
    return path.append(name);
}

}  // namespace kobalt
