// Fuzz target: the directory search's name matcher. The input is a name pattern
// and a name, separated by a NUL. matches_name_pattern() is compared with a plain
// table-driven model of the rules ('*' any run, '?' one character, a name
// beginning with '.' only for a name pattern beginning with '.', "x.*" also
// matching "x"); a name without wildcards must match itself.
#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "platform/directory_search.h"
#include "tests/fuzz/fuzz_support.h"

namespace kobalt::fuzz {
namespace {

// reach[j]: the name pattern's first i characters can match the name's first j.
bool model_glob(std::string_view name_pattern, std::string_view name) {
    std::vector<char> reach(name.size() + 1, 0);
    reach[0] = 1;
    for (const char p : name_pattern) {
        std::vector<char> next(name.size() + 1, 0);
        for (std::size_t j = 0; j <= name.size(); ++j) {
            if (p == '*') {
                next[j] = reach[j] || (j > 0 && next[j - 1]);
            } else if (j > 0 && reach[j - 1] && (p == '?' || p == name[j - 1])) {
                next[j] = 1;
            }
        }
        reach.swap(next);
    }
    return reach[name.size()] != 0;
}

bool model_match(std::string_view name_pattern, std::string_view name) {
    if (name.empty()) return false;
    if (name[0] == '.' && (name_pattern.empty() || name_pattern[0] != '.')) return false;
    if (model_glob(name_pattern, name)) return true;
    return name_pattern.ends_with(".*") && name.find('.') == std::string_view::npos &&
           model_glob(name_pattern.substr(0, name_pattern.size() - 2), name);
}

}  // namespace
}  // namespace kobalt::fuzz

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    using namespace kobalt;
    using namespace kobalt::fuzz;
    const std::vector<std::string> parts = split_at_nul(data, size);
    if (parts.size() != 2) return 0;
    const std::string& name_pattern = parts[0];
    const std::string& name = parts[1];
    require(matches_name_pattern(name_pattern, name) == model_match(name_pattern, name),
            "matcher differs from the model");
    if (!name.empty() && name.find_first_of("*?") == std::string::npos)
        require(matches_name_pattern(name, name), "a plain name does not match itself", name);
    return 0;
}
