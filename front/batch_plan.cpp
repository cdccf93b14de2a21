#include "front/batch_plan.h"

#include <cerrno>
#include <cstring>
#include <optional>
#include <set>

#include "front/name_map.h"
#include "platform/directory_search.h"
#include "report/messages.h"
#include "report/report.h"

namespace kobalt {
namespace {

// What a name denotes, for telling whether two names are the same file:
// the identity of an existing file, and the normalised path in any case.
struct FileKey {
    std::optional<FileIdentity> identity;
    std::string path;

    bool same_file(const FileKey& other) const {
        if (identity && other.identity && *identity == *other.identity) return true;
        return path == other.path;
    }
};

FileKey key_of(const std::string& name) { return {file_identity(name), normalised_path(name)}; }

// Names already claimed, looked up as FileKey::same_file compares them: by
// identity where the file exists, and by normalised path.
class FileKeySet {
public:
    bool contains(const FileKey& key) const {
        return (key.identity && identities_.contains(*key.identity)) || paths_.contains(key.path);
    }
    void insert(const FileKey& key) {
        if (key.identity) identities_.insert(*key.identity);
        paths_.insert(key.path);
    }

private:
    std::set<FileIdentity> identities_;
    std::set<std::string> paths_;
};

}  // namespace

std::string created_name(std::string mapped, std::string_view found_name) {
    if (mapped.ends_with('.') && !found_name.ends_with('.')) mapped.pop_back();
    return mapped;
}

int column_width(std::string_view specification) {
    const PathParts parts = split_path(specification);
    return static_cast<int>(parts.drive.size() + parts.directory.size()) + 12;
}

std::vector<PlannedFile> plan_batch(std::string_view input_spec, std::string_view output_spec) {
    const PathParts parts = split_path(input_spec);
    const std::string prefix = parts.drive + parts.directory;
    const SearchResult found = directory_search().find_files(prefix, parts.name + parts.extension);
    if (found.files.empty()) {
        report_and_stop(MSG_INPOP, std::strerror(found.error != 0 ? found.error : ENOENT));
    }

    std::vector<PlannedFile> plan;
    plan.reserve(found.files.size());
    for (const FoundFile& file : found.files) {
        plan.push_back({prefix + file.name, created_name(map_name(file.name, output_spec), file.name), file.size});
    }

    // Refuse the whole run before anything is written: with /S any of these
    // would lose data.
    std::vector<FileKey> sources;
    sources.reserve(plan.size());
    FileKeySet all_sources;
    for (const PlannedFile& file : plan) {
        sources.push_back(key_of(file.source));
        all_sources.insert(sources.back());
    }
    FileKeySet destinations;
    for (std::size_t i = 0; i < plan.size(); ++i) {
        const FileKey destination = key_of(plan[i].destination);
        if (destination.same_file(sources[i])) report_and_stop(MSG_CIPIT);
        if (all_sources.contains(destination)) report_and_stop(MSG_OUTSRC, printable_name(plan[i].destination));
        if (destinations.contains(destination)) report_and_stop(MSG_OUTDUP, printable_name(plan[i].destination));
        destinations.insert(destination);
    }
    return plan;
}

}  // namespace kobalt
