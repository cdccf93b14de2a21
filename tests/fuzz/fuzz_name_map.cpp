// Fuzz target: output name mapping. The input is a found name and a file
// specification, separated by a NUL. split_path() must cut a specification
// into parts that join back to it; map_name() is compared with a plain model
// of the mapping rules, and its result must lie under the file specification's
// drive and directory, with no separator in what follows them.
#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>

#include "front/name_map.h"
#include "tests/fuzz/fuzz_support.h"

namespace kobalt::fuzz {
namespace {

bool is_separator(char c) { return c == '\\' || c == '/'; }

struct Parts {
    std::string drive, directory, name, extension;
};

Parts model_split(std::string_view spec) {
    Parts parts;
    if (spec.size() >= 2 && spec[1] == ':') {
        parts.drive = spec.substr(0, 2);
        spec.remove_prefix(2);
    }
    std::size_t cut = 0;
    for (std::size_t i = 0; i < spec.size(); ++i)
        if (is_separator(spec[i])) cut = i + 1;
    parts.directory = spec.substr(0, cut);
    spec.remove_prefix(cut);
    std::size_t dot = std::string_view::npos;
    for (std::size_t i = 0; i < spec.size(); ++i)
        if (spec[i] == '.') dot = i;
    parts.name = spec.substr(0, dot);
    if (dot != std::string_view::npos) parts.extension = spec.substr(dot);
    return parts;
}

// Walks the name or extension part, measuring it again at every step.
std::string model_fill(std::string part, std::string_view found) {
    for (std::size_t i = 0; i < part.size(); ++i) {
        if (part[i] == '?') {
            if (i >= found.size())
                part.erase(i);
            else
                part[i] = found[i];
        } else if (part[i] == '*') {
            part.erase(i);
            if (i < found.size()) part += found.substr(i);
            break;
        }
    }
    return part;
}

std::string model_map(std::string_view found_name, std::string_view spec) {
    const Parts found = model_split(found_name);
    Parts parts = model_split(spec);
    if (parts.name.empty()) parts.name = "*";
    if (parts.extension.empty()) parts.extension = "*";
    const std::string name = model_fill(parts.name, found.name);
    const std::string extension = model_fill(parts.extension, found.extension);
    std::string result;
    if (!parts.drive.empty()) result += std::string{parts.drive[0], ':'};
    result += parts.directory;  // always ends in a separator when not empty
    result += name;
    if (!extension.empty()) result += (extension[0] == '.' ? "" : ".") + extension;
    return result;
}

void check_split(std::string_view spec) {
    const PathParts parts = split_path(spec);
    require(parts.drive + parts.directory + parts.name + parts.extension == spec, "parts do not join to the text");
    require(parts.drive.empty() || (parts.drive.size() == 2 && parts.drive[1] == ':'), "bad drive part");
    require(parts.directory.empty() || is_separator(parts.directory.back()), "directory without separator");
    require(parts.name.find_first_of("\\/") == std::string::npos, "separator in the name part");
    require(parts.extension.empty() ||
                (parts.extension[0] == '.' && parts.extension.find_first_of(".\\/", 1) == std::string::npos),
            "bad extension part", parts.extension);
    require(make_path(parts) == spec, "make_path does not rebuild the text", make_path(parts));
}

}  // namespace
}  // namespace kobalt::fuzz

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    using namespace kobalt;
    using namespace kobalt::fuzz;
    const std::vector<std::string> parts = split_at_nul(data, size);
    if (parts.size() != 2) return 0;
    const std::string& found = parts[0];
    const std::string& spec = parts[1];
    // A name from the directory search never holds '/'; '\' and ':' it may.
    if (found.find('/') != std::string::npos) return 0;

    check_split(spec);
    check_split(found);

    const std::string mapped = map_name(found, spec);
    require(mapped == model_map(found, spec), "map_name differs from the model", mapped);
    const PathParts spec_parts = split_path(spec);
    const std::string prefix = spec_parts.drive + spec_parts.directory;
    require(mapped.starts_with(prefix), "mapped name leaves the file specification's directory", mapped);
    require(mapped.find_first_of("\\/", prefix.size()) == std::string::npos, "separator behind the directory",
            mapped);
    return 0;
}
