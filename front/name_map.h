// Output name mapping: a file specification with the wildcards '*' and '?'
// and a name found by the directory search give one concrete file name.
#pragma once

#include <string>
#include <string_view>

namespace kobalt {

// The four parts of a file specification.
//   drive      the first two characters when the second is ':'; else empty
//   directory  after the drive, up to and including the last '\' or '/'
//   name       after the directory, up to the last '.' behind the directory
//   extension  from that '.' to the end, the '.' included; empty without one
struct PathParts {
    std::string drive;
    std::string directory;
    std::string name;
    std::string extension;
};

PathParts split_path(std::string_view specification);

// Joins the parts again: the drive letter and ':', the directory followed by
// '/' unless it ends in '\' or '/', the name, and the extension with a
// leading '.' unless it has one.
std::string make_path(const PathParts& parts);

// The concrete name for a bare found name under a file specification: drive
// and directory from the file specification, each '?' of its name and extension
// parts filled from the same position of the found name or extension, each
// '*' replaced by the rest of it. An empty name part acts as "*"; an empty
// extension part takes the found extension.
std::string map_name(std::string_view found_name, std::string_view specification);

}  // namespace kobalt
