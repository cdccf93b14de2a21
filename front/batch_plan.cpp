#include "front/batch_plan.h"

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <fcntl.h>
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

using NormalisedName = std::function<std::string(std::size_t)>;

// The keys of one kind of name (the sources, or the destinations) in plan
// order, with two orders of their positions for looking them up.
class FileKeys {
public:
    FileKeys(std::vector<FileKey> keys, NormalisedName normalised)
        : normalised_(std::move(normalised)), keys_(std::move(keys)) {
        by_identity_.resize(keys_.size());
        std::iota(by_identity_.begin(), by_identity_.end(), 0u);
        by_path_ = by_identity_;
        std::stable_sort(by_identity_.begin(), by_identity_.end(), [this](std::uint32_t a, std::uint32_t b) {
            return identity_order(keys_[a]) < identity_order(keys_[b]);
        });
        std::stable_sort(by_path_.begin(), by_path_.end(),
                         [this](std::uint32_t a, std::uint32_t b) { return keys_[a].path_hash < keys_[b].path_hash; });
    }

    const FileKey& operator[](std::size_t i) const { return keys_[i]; }
    std::string normalised(std::size_t i) const { return normalised_(i); }

    // Whether a file at a position before `before` (any, when not given) is
    // the same file as `key`, whose normalised path is `path`: by identity
    // where both exist, and by normalised path.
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
            if (normalised_(*i) == path) return true;
        }
        return false;
    }

private:
    static std::pair<bool, FileIdentity> identity_order(const FileKey& key) { return {!key.exists, key.identity}; }
    std::uint64_t hash_of(std::uint32_t i) const { return keys_[i].path_hash; }
    std::uint64_t hash_of(std::uint64_t hash) const { return hash; }

    NormalisedName normalised_;
    std::vector<FileKey> keys_;
    std::vector<std::uint32_t> by_identity_;
    std::vector<std::uint32_t> by_path_;
};

bool same_file(const FileKey& a, const std::string& a_path, const FileKey& b, const std::string& b_path) {
    if (a.exists && b.exists && a.identity == b.identity) return true;
    return a.path_hash == b.path_hash && a_path == b_path;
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

// What the plan saw under a destination's name.
struct DestinationLook {
    FileKey key;
    DestinationName name = DestinationName::Free;
    bool written_directly = false;  // a device, a FIFO, a folder: neither a regular file nor a link
    bool too_long = false;          // more than its folder can hold
};

// One status call on the name itself (not following a final link), and one
// more for what a symbolic link leads to.
DestinationLook look_at_destination(const BatchPlan::InFolder& place, long longest) {
    FileSystem& files = file_system();
    DestinationLook look;
    const std::size_t slash = place.name.rfind('/');
    const std::size_t length = slash == std::string::npos ? place.name.size() : place.name.size() - slash - 1;
    if (longest > 0 && length > static_cast<std::size_t>(longest)) {
        look.too_long = true;
        return look;
    }
    struct stat status {};
    if (files.stat_at(place.folder, place.name, status, AT_SYMLINK_NOFOLLOW) != 0) {
        look.too_long = errno == ENAMETOOLONG;
        return look;
    }
    look.name = DestinationName::Existing;
    look.written_directly = !S_ISREG(status.st_mode) && !S_ISLNK(status.st_mode);
    if (!S_ISLNK(status.st_mode) || files.stat_at(place.folder, place.name, status, 0) == 0) {
        look.key.identity = identity_of(status);
        look.key.exists = true;
    }
    return look;
}

// ECB and CBC never write a length that is not a multiple of 8: decrypting
// one would write a garbage last block.
void refuse_cut_length(const BatchPlan& plan, std::size_t index, BlockPhase direction, CipherMode mode) {
    if (!decrypts_whole_blocks_only(direction, mode)) return;
    const std::uint64_t size = plan.found_size(index);
    if (size % 8 == 0) return;
    const FileFailure failure = cut_length_failure(plan.source(index), size);
    report_and_stop(failure.message, failure.detail);
}

// Standard input or output cannot be read or written again: its file runs
// alone.
std::vector<FileOrder> stream_order(const BatchPlan& plan) {
    std::vector<FileOrder> order(plan.size());
    for (std::size_t i = 0; i < plan.size(); ++i) {
        order[i].alone = true;
        order[i].size = plan.found_size(i);
    }
    return order;
}

}  // namespace

BatchPlan::BatchPlan(std::string source_prefix, std::string output_spec, bool to_device,
                     std::vector<FoundFile> found, PlanStreams streams)
    : source_prefix_(std::move(source_prefix)),
      output_spec_(std::move(output_spec)),
      to_device_(to_device),
      streams_(streams),
      found_(std::move(found)),
      destination_names_(found_.size(), DestinationName::Free) {
    // Standard input or output has no folder: a stream's file is reached by
    // its path.
    if (found_.empty() || streams_.input || streams_.output) return;
    source_folder_.open(source(0));
    destination_folder_.open(destination(0));
}

void BatchPlan::Folder::open(const std::string& path) {
    const std::size_t slash = path.rfind('/');
    text = slash == std::string::npos ? std::string() : path.substr(0, slash + 1);
    if (!text.empty()) handle = FileDescriptor::open(text, O_PATH | O_DIRECTORY);
    normalised = normalised_path(text.empty() ? std::string(".") : text);
}

BatchPlan::InFolder BatchPlan::Folder::find(const std::string& path) const {
    if (text.empty()) return {AT_FDCWD, path};
    const bool in_folder = handle.valid() && path.size() > text.size() && path.starts_with(text);
    return in_folder ? InFolder{handle.get(), path.substr(text.size())} : InFolder{AT_FDCWD, path};
}

BatchPlan::InFolder BatchPlan::source_in_folder(std::size_t index) const { return source_folder_.find(source(index)); }

BatchPlan::InFolder BatchPlan::destination_in_folder(std::size_t index) const {
    return destination_folder_.find(destination(index));
}

long BatchPlan::destination_name_max() const {
    const int folder = destination_folder_.handle.valid() ? destination_folder_.handle.get() : AT_FDCWD;
    const std::string& text = destination_folder_.text;
    return file_system().name_max(folder, text.empty() ? std::string(".") : text);
}

JobFiles BatchPlan::job_files(std::size_t index) const {
    InFolder source = source_in_folder(index);
    InFolder destination = destination_in_folder(index);
    return {source.folder, std::move(source.name), destination.folder, std::move(destination.name),
            destination_names_[index]};
}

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
        if (!streams.output) {
            const std::filesystem::path path(output_spec);
            const long longest =
                file_system().name_max(AT_FDCWD, path.has_parent_path() ? path.parent_path().string() : ".");
            const DestinationLook look = look_at_destination({AT_FDCWD, std::string(output_spec)}, longest);
            if (look.too_long) {
                report_and_stop(MSG_OUTOP, printable_name(output_spec) + ": " + std::strerror(ENAMETOOLONG));
            }
            plan.set_destination_name(0, look.name);
        }
        plan.set_order(stream_order(plan));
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
        plan.set_order(stream_order(plan));
        return plan;
    }
    BatchPlan plan(std::move(prefix), std::string(output_spec), names_device(output_spec), std::move(found.files));
    FileSystem& files = file_system();

    // Each name is looked at once, here; the folders were normalised once. A
    // name outside an open folder (none could be opened) is a path from the
    // working folder.
    const auto normalised = [](const BatchPlan::InFolder& place, const std::string& folder_path) {
        return place.folder == AT_FDCWD ? normalised_path(place.name) : normalised_path_in(folder_path, place.name);
    };
    const auto normalised_source = [&plan, normalised](std::size_t i) {
        return normalised(plan.source_in_folder(i), plan.source_folder_path());
    };
    const auto normalised_destination = [&plan, normalised](std::size_t i) {
        return normalised(plan.destination_in_folder(i), plan.destination_folder_path());
    };
    const std::hash<std::string> hash;
    std::vector<FileKey> source_keys(plan.size());
    for (std::size_t i = 0; i < plan.size(); ++i) {
        FileKey& key = source_keys[i];
        if (const std::optional<FileIdentity>& known = plan.found_identity(i)) {
            key.identity = *known;
            key.exists = true;
        } else {
            const BatchPlan::InFolder place = plan.source_in_folder(i);
            struct stat status {};
            if (files.stat_at(place.folder, place.name, status, 0) == 0) {
                key.identity = identity_of(status);
                key.exists = true;
            }
        }
        key.path_hash = hash(normalised_source(i));
    }
    const long longest = plan.destination_name_max();
    std::vector<FileKey> destination_keys(plan.size());
    std::vector<FileOrder> order(plan.size());
    std::vector<bool> too_long(plan.size());
    for (std::size_t i = 0; i < plan.size(); ++i) {
        const DestinationLook look = look_at_destination(plan.destination_in_folder(i), longest);
        destination_keys[i] = look.key;
        destination_keys[i].path_hash = hash(normalised_destination(i));
        plan.set_destination_name(i, look.name);
        order[i].alone = look.written_directly;
        order[i].size = plan.found_size(i);
        too_long[i] = look.too_long;
    }
    const FileKeys sources(std::move(source_keys), normalised_source);
    const FileKeys destinations(std::move(destination_keys), normalised_destination);

    // Refuse the whole run before anything is written: with /S any of these
    // would lose data.
    for (std::size_t i = 0; i < plan.size(); ++i) {
        const std::string destination_path = destinations.normalised(i);
        if (same_file(destinations[i], destination_path, sources[i], sources.normalised(i))) {
            report_and_stop(MSG_CIPIT);
        }
        if (sources.contains(destinations[i], destination_path)) {
            report_and_stop(MSG_OUTSRC, printable_name(plan.destination(i)));
        }
        // Each file in turn into one device or FIFO, as `cat a b > /dev/null`.
        if (!plan.to_device() && destinations.contains(destinations[i], destination_path, i)) {
            report_and_stop(MSG_OUTDUP, printable_name(plan.destination(i)));
        }
        if (too_long[i]) {
            report_and_stop(MSG_OUTOP, printable_name(plan.destination(i)) + ": " + std::strerror(ENAMETOOLONG));
        }
        refuse_cut_length(plan, i, direction, mode);
    }

    // A file on the inode of an earlier source waits for that one.
    std::vector<std::uint32_t> by_identity;
    by_identity.reserve(plan.size());
    for (std::uint32_t i = 0; i < plan.size(); ++i) {
        if (sources[i].exists) by_identity.push_back(i);
    }
    std::stable_sort(by_identity.begin(), by_identity.end(), [&sources](std::uint32_t a, std::uint32_t b) {
        return sources[a].identity < sources[b].identity;
    });
    for (std::size_t k = 1; k < by_identity.size(); ++k) {
        if (sources[by_identity[k]].identity == sources[by_identity[k - 1]].identity) {
            order[by_identity[k]].after = by_identity[k - 1];
        }
    }
    plan.set_order(std::move(order));
    return plan;
}

}  // namespace kobalt
