#include "front/batch_plan.h"

#include <cerrno>
#include <cstring>
#include <filesystem>
#include <optional>
#include <set>
#include <sys/stat.h>

#include "front/name_map.h"
#include "platform/directory_search.h"
#include "platform/file_system.h"
#include "report/messages.h"
#include "report/report.h"
#include "report/texts.h"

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

bool has_wildcards(std::string_view specification) {
    return specification.find_first_of("*?") != std::string_view::npos;
}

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

namespace {

// A source specification without wildcards that names something other than
// a regular file (a folder, a FIFO, a device) is refused as such, not as
// missing.
void refuse_source_that_is_not_a_file(std::string_view input_spec) {
    if (has_wildcards(input_spec)) return;
    struct stat status {};
    if (file_system().stat(std::string(input_spec), status) == 0 && !S_ISREG(status.st_mode)) {
        report_and_stop(MSG_INPOP, NOT_REGULAR_DETAIL);
    }
}

// An output specification without wildcards that names a character device
// or a FIFO: written as it stands, whatever the source's name.
bool names_device(std::string_view output_spec) {
    if (has_wildcards(output_spec)) return false;
    struct stat status {};
    return file_system().lstat(std::string(output_spec), status) == 0 &&
           (S_ISCHR(status.st_mode) || S_ISFIFO(status.st_mode));
}

// What is under the destination's name now; a name its folder cannot hold
// refuses the run before anything is read.
DestinationName look_at_destination(const std::string& destination) {
    FileSystem& files = file_system();
    const std::filesystem::path path(destination);
    const std::string folder = path.has_parent_path() ? path.parent_path().string() : std::string(".");
    const long longest = files.name_max(folder);
    int error = 0;
    struct stat status {};
    if (longest > 0 && path.filename().string().size() > static_cast<std::size_t>(longest)) {
        error = ENAMETOOLONG;
    } else if (files.lstat(destination, status) == 0) {
        return DestinationName::Existing;
    } else {
        error = errno;
    }
    if (error == ENAMETOOLONG) {
        report_and_stop(MSG_OUTOP, printable_name(destination) + ": " + std::strerror(ENAMETOOLONG));
    }
    return DestinationName::Free;
}

// ECB and CBC never write a length that is not a multiple of 8: decrypting
// one would write a garbage last block.
void refuse_cut_length(const PlannedFile& file, BlockPhase direction, CipherMode mode) {
    if (is_encryption(direction) || (mode != CipherMode::Ecb && mode != CipherMode::Cbc)) return;
    if (file.size % 8 == 0) return;
    std::string detail = printable_name(file.source);
    detail.append(": ").append(std::to_string(file.size)).append(LENGTH_DETAIL_TAIL);
    report_and_stop(MSG_INLEN, detail);
}

}  // namespace

std::vector<PlannedFile> plan_batch(std::string_view input_spec, std::string_view output_spec,
                                    BlockPhase direction, CipherMode mode) {
    const PathParts parts = split_path(input_spec);
    const std::string prefix = parts.drive + parts.directory;
    const SearchResult found = directory_search().find_files(prefix, parts.name + parts.extension);
    if (found.files.empty()) {
        refuse_source_that_is_not_a_file(input_spec);
        report_and_stop(MSG_INPOP, std::strerror(found.error != 0 ? found.error : ENOENT));
    }

    const bool to_device = names_device(output_spec);
    std::vector<PlannedFile> plan;
    plan.reserve(found.files.size());
    for (const FoundFile& file : found.files) {
        std::string destination =
            to_device ? std::string(output_spec) : created_name(map_name(file.name, output_spec), file.name);
        plan.push_back({prefix + file.name, std::move(destination), file.size});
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
        // Each file in turn into one device or FIFO, as `cat a b > /dev/null`.
        if (!to_device && destinations.contains(destination)) {
            report_and_stop(MSG_OUTDUP, printable_name(plan[i].destination));
        }
        destinations.insert(destination);
        plan[i].destination_name = look_at_destination(plan[i].destination);
        refuse_cut_length(plan[i], direction, mode);
    }
    return plan;
}

}  // namespace kobalt
