// The plan of a batch run: every source the search finds and its derived
// destination, fixed and checked before the first file is touched.
#pragma once

#include <cstddef>
#include <cstdint>
#include <iterator>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "des/des.h"
#include "files/batch_scheduler.h"
#include "files/file_descriptor.h"
#include "files/files.h"
#include "platform/directory_search.h"

namespace kobalt {

struct PlannedFile {
    std::string source;       // the source specification's drive and directory, then the found name
    std::string destination;  // the mapped name, as it will be created
    std::uint64_t size = 0;   // the source's size when it was found
    // Whether anything existed under the destination's name when planned.
    DestinationName destination_name = DestinationName::Free;
};

// '-' as the source or the destination of a run: standard input, standard
// output.
struct PlanStreams {
    bool input = false;
    bool output = false;
};

// The planned files in plan order. Each found name is held once, beside the
// folder text they share; a file's source and destination names are built
// when asked for, so that a batch of many files stays small.
//
// The sources' folder and the destinations' folder are opened once, when
// planned, and the files are opened, named and erased in them by name: the
// run works in the folders the user named when it started, also when one of
// them is renamed or replaced during the run (names are shown as typed). A
// folder that cannot be opened (a missing destination folder) is reached by
// its path, so that each file fails as it would.
class BatchPlan {
public:
    BatchPlan() = default;
    // `to_device`: the output specification names a device or FIFO (or is
    // standard output), every file's destination as it stands.
    BatchPlan(std::string source_prefix, std::string output_spec, bool to_device, std::vector<FoundFile> found,
              PlanStreams streams = {});

    std::size_t size() const { return found_.size(); }
    bool empty() const { return found_.empty(); }
    std::string source(std::size_t index) const;
    std::string destination(std::size_t index) const;
    std::uint64_t found_size(std::size_t index) const { return found_[index].size; }
    const std::optional<FileIdentity>& found_identity(std::size_t index) const { return found_[index].identity; }
    DestinationName destination_name(std::size_t index) const { return destination_names_[index]; }
    void set_destination_name(std::size_t index, DestinationName name) { destination_names_[index] = name; }
    bool to_device() const { return to_device_; }
    bool from_standard_input() const { return streams_.input; }
    bool to_standard_output() const { return streams_.output; }
    PlannedFile operator[](std::size_t index) const;

    // Where a worker finds the source and destination of file `index`: the
    // names in the plan's open folders.
    JobFiles job_files(std::size_t index) const;
    // The order facts of each file (see FileOrder).
    const std::vector<FileOrder>& order() const { return order_; }
    void set_order(std::vector<FileOrder> order) { order_ = std::move(order); }

    // The folder the source or destination of a file lies in (a descriptor,
    // or AT_FDCWD), with its normalised path, and the file's name in it.
    struct InFolder {
        int folder;
        std::string name;
    };
    InFolder source_in_folder(std::size_t index) const;
    InFolder destination_in_folder(std::size_t index) const;
    const std::string& source_folder_path() const { return source_folder_.normalised; }
    const std::string& destination_folder_path() const { return destination_folder_.normalised; }
    // The longest name the destinations' folder can hold; -1 when unknown.
    long destination_name_max() const;

    // Walks the files in plan order, each built when reached.
    class Iterator {
    public:
        using iterator_category = std::input_iterator_tag;
        using value_type = PlannedFile;
        using difference_type = std::ptrdiff_t;
        using pointer = void;
        using reference = PlannedFile;
        Iterator(const BatchPlan& plan, std::size_t index) : plan_(&plan), index_(index) {}
        PlannedFile operator*() const { return (*plan_)[index_]; }
        Iterator& operator++() {
            ++index_;
            return *this;
        }
        bool operator==(const Iterator& other) const { return index_ == other.index_; }

    private:
        const BatchPlan* plan_;
        std::size_t index_;
    };
    Iterator begin() const { return {*this, 0}; }
    Iterator end() const { return {*this, size()}; }

private:
    // A folder the names of one side lie in: opened when the folder text of
    // the first name is known, and each name cut behind it.
    struct Folder {
        std::string text;  // up to and including the last '/'; empty: the current folder
        FileDescriptor handle;
        std::string normalised;
        void open(const std::string& path);
        InFolder find(const std::string& path) const;
    };

    std::string source_prefix_;
    std::string output_spec_;
    bool to_device_ = false;
    PlanStreams streams_;
    std::vector<FoundFile> found_;
    std::vector<DestinationName> destination_names_;
    std::vector<FileOrder> order_;
    Folder source_folder_;
    Folder destination_folder_;
};

// Searches once for the sources of `input_spec` and maps each to its
// destination under `output_spec`; an output specification without
// wildcards that names a character device or a FIFO is every file's
// destination as it stands. Ends the run, before any file is touched, when
// nothing matches (INPOP; "not a regular file" when the name without
// wildcards exists), when a destination is its own source (CIPIT), is
// another source of the run (OUTSRC) or is the destination of an earlier
// source (OUTDUP, except a device or FIFO), when its name is too long for its
// folder (OUTOP), and when ECB or CBC decryption (`direction`, `mode`) meets
// a length that is not a multiple of 8 (INLEN). Each source and destination
// name is looked at once (one status call; two for a destination that is a
// symbolic link); the folders are normalised once.
//
// '-' as `input_spec` is standard input: one file, named "-", whose
// destination is `output_spec` as it stands (or standard output); its length
// is checked as it is read. '-' as `output_spec` is standard output, which
// takes one source only (OUTMANY otherwise). A stream has no folder: its
// file is reached by its path.
BatchPlan plan_batch(std::string_view input_spec, std::string_view output_spec, BlockPhase direction,
                     CipherMode mode);

// The destination name as created: a mapped name ending in '.' stands for a
// name without extension, so the dot goes (unless the found name itself
// ends in '.').
std::string created_name(std::string mapped, std::string_view found_name);

// Column width of the names of a specification: its drive and directory
// length plus 12.
int column_width(std::string_view specification);

}  // namespace kobalt
