// Fuzz target: the batch plan over hostile file names. The input, cut at NUL
// bytes, is the source specification, the destination specification and the
// names a directory holds; a fake search answers with those that match. A
// plan that is accepted must give every source its own destination, named by
// the mapping rules, that is no source of the run (or every source the one
// device or FIFO the destination specification names); a refusal must be one
// of the plan's messages with status 1. The names are looked up (identity,
// links) relative to the current folder, where hardly any of them exists.
#include <algorithm>
#include <cerrno>
#include <cstddef>
#include <cstdint>
#include <filesystem>
#include <set>
#include <string>
#include <string_view>
#include <sys/stat.h>
#include <vector>

#include "front/batch_plan.h"
#include "front/name_map.h"
#include "platform/directory_search.h"
#include "report/report.h"
#include "tests/fuzz/fuzz_support.h"
#include "tests/support.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    using namespace kobalt;
    using namespace kobalt::fuzz;
    std::vector<std::string> parts = split_at_nul(data, size);
    if (parts.size() < 3) return 0;
    const std::string input_spec = parts[0];
    const std::string output_spec = parts[1];
    // Names a folder can hold: not empty, no '/', not "." or "..", each once.
    std::set<std::string> unique;
    for (std::size_t i = 2; i < parts.size(); ++i)
        if (!parts[i].empty() && parts[i].find('/') == std::string::npos && parts[i] != "." && parts[i] != "..")
            unique.insert(parts[i]);
    std::vector<FoundFile> names;
    for (const std::string& name : unique) names.push_back({name, name.size()});

    test::FakePlatform fake;
    test::FakeDirectorySearch search(names);
    BatchPlan plan;
    try {
        plan = plan_batch(input_spec, output_spec, EncryptFirst, CipherMode::Ecb);
    } catch (const ProcessExit& end) {
        require(end.status == STATUS_ERROR, "refusal without status 1");
        const std::string& text = fake.console.text();
        require(text.find("INPOP") != std::string::npos || text.find("CIPIT") != std::string::npos ||
                    text.find("OUTSRC") != std::string::npos || text.find("OUTDUP") != std::string::npos ||
                    text.find("OUTOP") != std::string::npos ||
                    (output_spec == "-" && text.find("OUTMANY") != std::string::npos),
                "refusal without a plan message", text);
        return 0;
    }

    // '-' is standard input, one file without a search; as the destination
    // it is standard output, which takes one source.
    if (input_spec == "-") {
        require(plan.size() == 1 && plan[0].source == "-", "standard input not planned as one file");
        require(plan[0].destination == output_spec, "the destination of standard input not as typed",
                plan[0].destination);
        return 0;
    }
    if (output_spec == "-") {
        require(plan.size() == 1 && plan[0].destination == "-", "standard output not planned for one file");
    }

    const PathParts in = split_path(input_spec);
    const std::string prefix = in.drive + in.directory;
    const PathParts out = split_path(output_spec);
    const std::string out_prefix = out.drive + out.directory;
    struct stat typed {};
    const bool device = output_spec.find_first_of("*?") == std::string::npos &&
                        ::lstat(output_spec.c_str(), &typed) == 0 &&
                        (S_ISCHR(typed.st_mode) || S_ISFIFO(typed.st_mode));
    std::set<std::string> destinations;
    std::set<std::string> sources;
    for (const PlannedFile& file : plan) sources.insert(normalised_path(file.source));
    for (const PlannedFile& file : plan) {
        require(file.source.starts_with(prefix), "source outside the source folder", file.source);
        const std::string found = file.source.substr(prefix.size());
        require(unique.contains(found), "source not among the names", found);
        if (device || output_spec == "-") {
            require(file.destination == output_spec, "device not written as named", file.destination);
            continue;
        }
        require(file.destination == created_name(map_name(found, output_spec), found),
                "destination not the mapped name", file.destination);
        require(file.destination.starts_with(out_prefix), "destination outside its folder", file.destination);
        const std::string key = normalised_path(file.destination);
        require(destinations.insert(key).second, "two sources share a destination", file.destination);
        require(!sources.contains(key), "a destination is a source", file.destination);
    }
    return 0;
}
