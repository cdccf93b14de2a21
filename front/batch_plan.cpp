#include "front/batch_plan.h"

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <filesystem>
#include <functional>
#include <numeric>
#include <optional>
#include <sys/stat.h>

#include "front/front.h"
#include "front/name_map.h"
#include "platform/file_system.h"
#include "report/messages.h"
#include "report/report.h"
#include "report/texts.h"

namespace kobalt {
namespace {

// What a name denotes, for telling whether two names are the same file: the
// identity of an existing file, and the normalised path. The path is kept
// as a hash, small for a batch of many files; where two hashes are equal
// the paths themselves are compared.
struct FileKey {
    FileIdentity identity;
    bool exists = false;
    std::uint64_t path_hash = 0;
};

FileKey key_of(const std::string& name) {
    const std::optional<FileIdentity> identity = file_identity(name);
    return {identity.value_or(FileIdentity{}), identity.has_value(), std::hash<std::string>{}(normalised_path(name))};
}

// The keys of one kind of name (the sources, or the destinations) in plan
// order, with two orders of their positions for looking them up.
class FileKeys {
public:
    FileKeys(std::size_t count, const std::function<std::string(std::size_t)>& name) : name_(name) {
        keys_.reserve(count);
        for (std::size_t i = 0; i < count; ++i) keys_.push_back(key_of(name(i)));
        by_identity_.resize(count);
        std::iota(by_identity_.begin(), by_identity_.end(), 0u);
        by_path_ = by_identity_;
        std::stable_sort(by_identity_.begin(), by_identity_.end(), [this](std::uint32_t a, std::uint32_t b) {
            return identity_order(keys_[a]) < identity_order(keys_[b]);
        });
        std::stable_sort(by_path_.begin(), by_path_.end(),
                         [this](std::uint32_t a, std::uint32_t b) { return keys_[a].path_hash < keys_[b].path_hash; });
    }

    const FileKey& operator[](std::size_t i) const { return keys_[i]; }

    // Whether a file at a position before `before` (any, when not given) is
    // the same file as `key`, named `path`: by identity where both exist,
    // and by normalised path.
    bool contains(const FileKey& key, const std::string& path, std::size_t before = SIZE_MAX) const {
        if (key.exists) {
            const auto first = std::lower_bound(
                by_identity_.begin(), by_identity_.end(), identity_order(key),
                [this](std::uint32_t i, const auto& order) { return identity_order(keys_[i]) < order; });
            // Positions keep plan order within a group: the first is the earliest.
            if (first != by_identity_.end() && keys_[*first].exists && keys_[*first].identity == key.identity &&
                *first < before) {
                return true;
            }
        }
        const auto [first, last] = std::equal_range(
            by_path_.begin(), by_path_.end(), key.path_hash, [this](const auto& a, const auto& b) {
                return hash_of(a) < hash_of(b);
            });
        for (auto i = first; i != last && *i < before; ++i) {
            if (normalised_path(name_(*i)) == normalised_path(path)) return true;
        }
        return false;
    }

private:
    static std::pair<bool, FileIdentity> identity_order(const FileKey& key) { return {!key.exists, key.identity}; }
    std::uint64_t hash_of(std::uint32_t i) const { return keys_[i].path_hash; }
    std::uint64_t hash_of(std::uint64_t hash) const { return hash; }

    std::function<std::string(std::size_t)> name_;
    std::vector<FileKey> keys_;
    std::vector<std::uint32_t> by_identity_;
    std::vector<std::uint32_t> by_path_;
};

bool same_file(const FileKey& a, const std::string& a_path, const FileKey& b, const std::string& b_path) {
    if (a.exists && b.exists && a.identity == b.identity) return true;
    return a.path_hash == b.path_hash && normalised_path(a_path) == normalised_path(b_path);
}

bool has_wildcards(std::string_view specification) {
    return specification.find_first_of("*?") != std::string_view::npos;
}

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
void refuse_cut_length(const BatchPlan& plan, std::size_t index, BlockPhase direction, CipherMode mode) {
    if (is_encryption(direction) || (mode != CipherMode::Ecb && mode != CipherMode::Cbc)) return;
    const std::uint64_t size = plan.found_size(index);
    if (size % 8 == 0) return;
    std::string detail = printable_name(plan.source(index));
    detail.append(": ").append(std::to_string(size)).append(LENGTH_DETAIL_TAIL);
    report_and_stop(MSG_INLEN, detail);
}

}  // namespace

BatchPlan::BatchPlan(std::string source_prefix, std::string output_spec, bool to_device,
                     std::vector<FoundFile> found, PlanStreams streams)
    : source_prefix_(std::move(source_prefix)),
      output_spec_(std::move(output_spec)),
      to_device_(to_device),
      streams_(streams),
      found_(std::move(found)),
      destination_names_(found_.size(), DestinationName::Free) {}

std::string BatchPlan::source(std::size_t index) const { return source_prefix_ + found_[index].name; }

std::string BatchPlan::destination(std::size_t index) const {
    if (to_device_) return output_spec_;
    const std::string& name = found_[index].name;
    return created_name(map_name(name, output_spec_), name);
}

PlannedFile BatchPlan::operator[](std::size_t index) const {
    return {source(index), destination(index), found_[index].size, destination_names_[index]};
}

std::string created_name(std::string mapped, std::string_view found_name) {
    if (mapped.ends_with('.') && !found_name.ends_with('.')) mapped.pop_back();
    return mapped;
}

int column_width(std::string_view specification) {
    const PathParts parts = split_path(specification);
    return static_cast<int>(parts.drive.size() + parts.directory.size()) + 12;
}

BatchPlan plan_batch(std::string_view input_spec, std::string_view output_spec, BlockPhase direction,
                     CipherMode mode) {
    const PlanStreams streams{is_stream(input_spec), is_stream(output_spec)};
    if (streams.input) {
        // Nothing to search for and no name to map; its length is known
        // only once it has been read.
        BatchPlan plan({}, std::string(output_spec), true, {{std::string(STREAM_ARGUMENT), 0}}, streams);
        if (!streams.output) plan.set_destination_name(0, look_at_destination(std::string(output_spec)));
        return plan;
    }
    const PathParts parts = split_path(input_spec);
    std::string prefix = parts.drive + parts.directory;
    SearchResult found = directory_search().find_files(prefix, parts.name + parts.extension);
    if (found.files.empty()) {
        refuse_source_that_is_not_a_file(input_spec);
        report_and_stop(MSG_INPOP, std::strerror(found.error != 0 ? found.error : ENOENT));
    }
    if (streams.output) {
        if (found.files.size() > 1) {
            std::string detail = printable_name(input_spec);
            detail.append(": ").append(std::to_string(found.files.size())).append(MANY_SOURCES_TAIL);
            report_and_stop(MSG_OUTMANY, detail);
        }
        BatchPlan plan(std::move(prefix), std::string(output_spec), true, std::move(found.files), streams);
        refuse_cut_length(plan, 0, direction, mode);
        return plan;
    }
    BatchPlan plan(std::move(prefix), std::string(output_spec), names_device(output_spec), std::move(found.files));

    // Refuse the whole run before anything is written: with /S any of these
    // would lose data.
    const FileKeys sources(plan.size(), [&plan](std::size_t i) { return plan.source(i); });
    const FileKeys destinations(plan.size(), [&plan](std::size_t i) { return plan.destination(i); });
    for (std::size_t i = 0; i < plan.size(); ++i) {
        const std::string destination = plan.destination(i);
        if (same_file(destinations[i], destination, sources[i], plan.source(i))) report_and_stop(MSG_CIPIT);
        if (sources.contains(destinations[i], destination)) {
            report_and_stop(MSG_OUTSRC, printable_name(destination));
        }
        // Each file in turn into one device or FIFO, as `cat a b > /dev/null`.
        if (!plan.to_device() && destinations.contains(destinations[i], destination, i)) {
            report_and_stop(MSG_OUTDUP, printable_name(destination));
        }
        plan.set_destination_name(i, look_at_destination(destination));
        refuse_cut_length(plan, i, direction, mode);
    }
    return plan;
}

}  // namespace kobalt
