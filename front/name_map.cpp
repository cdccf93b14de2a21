#include "front/name_map.h"

#include <utility>

namespace kobalt {
namespace {

bool is_separator(char c) { return c == '\\' || c == '/'; }

// Fills the wildcards of `part` (the name or extension part of a file
// specification) from `found`, position by position.
std::string fill_wildcards(std::string part, std::string_view found) {
    for (std::size_t i = 0; i < part.size(); ++i) {
        if (part[i] == '?') {
            if (i >= found.size()) {
                part.resize(i);
                break;
            }
            part[i] = found[i];
        } else if (part[i] == '*') {
            // The rest of the found text replaces the star and everything after it.
            part.resize(i);
            if (i < found.size()) part.append(found.substr(i));
            break;
        }
    }
    return part;
}

}  // namespace

PathParts split_path(std::string_view specification) {
    PathParts parts;
    std::string_view rest = specification;
    // A ':' as the second character makes the first two characters a drive, so "c:x.bin" splits
    // into drive "c:", name "x" and extension ".bin".
    if (rest.size() >= 2 && rest[1] == ':') {
        parts.drive = rest.substr(0, 2);
        rest.remove_prefix(2);
    }
    const std::size_t last_separator = rest.find_last_of("\\/");
    if (last_separator != std::string_view::npos) {
        parts.directory = rest.substr(0, last_separator + 1);
        rest.remove_prefix(last_separator + 1);
    }
    // The dot is searched only after the directory, so a dot in a folder name is no extension:
    // "v.1/key" has none.
    const std::size_t last_dot = rest.rfind('.');
    if (last_dot != std::string_view::npos) {
        parts.extension = rest.substr(last_dot);
        rest = rest.substr(0, last_dot);
    }
    parts.name = rest;
    return parts;
}

std::string make_path(const PathParts& parts) {
    std::string path;
    path.reserve(parts.drive.size() + parts.directory.size() + parts.name.size() + parts.extension.size() + 2);
    if (!parts.drive.empty()) {
        path.push_back(parts.drive.front());
        path.push_back(':');
    }
    if (!parts.directory.empty()) {
        path.append(parts.directory);
        if (!is_separator(parts.directory.back())) path.push_back('/');
    }
    path.append(parts.name);
    if (!parts.extension.empty()) {
        if (parts.extension.front() != '.') path.push_back('.');
        path.append(parts.extension);
    }
    return path;
}

std::string map_name(std::string_view found_name, std::string_view specification) {
    const PathParts found = split_path(found_name);
    PathParts result = split_path(specification);
    if (result.name.empty()) result.name.push_back('*');
    if (result.extension.empty()) result.extension.push_back('*');
    result.name = fill_wildcards(std::move(result.name), found.name);
    result.extension = fill_wildcards(std::move(result.extension), found.extension);
    return make_path(result);
}

}  // namespace kobalt
