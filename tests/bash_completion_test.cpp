// The bash completion that is installed with the program: what it offers for
// a command line typed so far.
#include <gtest/gtest.h>

#include <sys/wait.h>

#include <algorithm>
#include <cstdio>
#include <filesystem>
#include <sstream>
#include <string>
#include <vector>

#include "tests/support.h"

namespace kobalt {
namespace {

namespace fs = std::filesystem;

const fs::path BASH_COMPLETION_LIBRARY = "/usr/share/bash-completion/bash_completion";

// Completes the line given as $1 as interactive bash would, in the current
// folder, and prints the offers one a line. The words are cut as bash cuts
// them: at blanks, and ':' a word of its own (it is in COMP_WORDBREAKS); a
// line that ends in a blank has an empty word last. compopt, which works
// only under readline, prints what it was asked for as an offer.
constexpr const char* COMPLETE_SCRIPT = R"(
source "$LIBRARY"
source "$COMPLETION"
compopt() { printf 'compopt'; printf ' %s' "$@"; printf '\n'; }
line=$1
read -ra spaced <<<"$line"
COMP_WORDS=()
for word in "${spaced[@]}"; do
    while [[ $word == *:* ]]; do
        [[ -n ${word%%:*} ]] && COMP_WORDS+=("${word%%:*}")
        COMP_WORDS+=(":")
        word=${word#*:}
    done
    [[ -n $word ]] && COMP_WORDS+=("$word")
done
[[ $line == *" " ]] && COMP_WORDS+=("")
COMP_CWORD=$((${#COMP_WORDS[@]} - 1))
COMP_LINE=$line
COMP_POINT=${#line}
COMPREPLY=()
_kobalt kobalt "${COMP_WORDS[COMP_CWORD]}" "${COMP_WORDS[COMP_CWORD - 1]}"
printf '%s\n' "${COMPREPLY[@]}"
)";

struct Completion {
    int status = -1;
    std::vector<std::string> offers;  // sorted
};

Completion complete(const fs::path& folder, const std::string& line) {
    const test::TempDir script_folder;
    const fs::path script = script_folder / "complete.bash";
    test::write_file(script, std::string(COMPLETE_SCRIPT));
    std::string quoted_line = "'";
    for (const char c : line) quoted_line += c == '\'' ? std::string("'\\''") : std::string(1, c);
    quoted_line += "'";
    const std::string command = "cd '" + folder.string() + "' && LIBRARY='" + BASH_COMPLETION_LIBRARY.string() +
                                "' COMPLETION='" + KOBALT_BASH_COMPLETION + "' bash '" + script.string() + "' " + quoted_line;
    Completion result;
    FILE* pipe = ::popen(command.c_str(), "r");
    if (pipe == nullptr) return result;
    std::string output;
    char buffer[256];
    while (std::fgets(buffer, sizeof buffer, pipe) != nullptr) output += buffer;
    const int status = ::pclose(pipe);
    result.status = WIFEXITED(status) ? WEXITSTATUS(status) : -1;
    std::istringstream lines(output);
    for (std::string offer; std::getline(lines, offer);)
        if (!offer.empty()) result.offers.push_back(offer);
    std::sort(result.offers.begin(), result.offers.end());
    return result;
}

struct CompletionCase {
    const char* what;
    std::string line;
    std::vector<std::string> offers;  // in any order
};

TEST(BashCompletion, OffersFilesSwitchesAndModes) {
    if (!fs::exists(BASH_COMPLETION_LIBRARY))
        KOBALT_SKIP_WITHOUT_TOOL("bash-completion is not installed (" + BASH_COMPLETION_LIBRARY.string() + ")");
    test::TempDir dir;
    for (const char* name : {"alpha.txt", "alps.txt", "beta.enc"}) test::write_file(dir / name, std::string("x"));
    fs::create_directory(dir / "vault");

    // Offers treated as file names (quoted, '/' after a folder's name).
    const std::string FILE_NAMES = "compopt -o filenames";
    const std::vector<std::string> all_switches = {"/B", "/D", "/E", "/K:", "/M:", "/S", "/V:"};
    const CompletionCase cases[] = {
        {"first argument: file names", "kobalt al", {"alpha.txt", "alps.txt", FILE_NAMES}},
        {"second argument: file and folder names", "kobalt alpha.txt v", {"vault", FILE_NAMES}},
        {"second argument: every name", "kobalt alpha.txt ",
         {"alpha.txt", "alps.txt", "beta.enc", "vault", FILE_NAMES}},
        {"first argument alone: the options", "kobalt --v", {"--version"}},
        {"third argument: every switch", "kobalt a b ", all_switches},
        {"a switch by its letter, either case; no blank after", "kobalt a b /E /m", {"/M:", "compopt -o nospace"}},
        {"a switch without a value: a blank after", "kobalt a b /E /b", {"/B"}},
        {"every switch after a slash", "kobalt a b /", all_switches},
        {"a switch joined to the one before", "kobalt a b /E/s", {"/E/S"}},
        {"the modes after /M:", "kobalt a b /E /M:", {"CBC", "CFB", "CFB8", "ECB", "OFB", "OFB8"}},
        {"modes by their start, either case", "kobalt a b /m:cf", {"CFB", "CFB8"}},
        {"modes after joined switches", "kobalt a b /E/B/M:O", {"OFB", "OFB8"}},
        {"no key is offered", "kobalt a b /E /K:", {}},
        {"no vector is offered", "kobalt a b /V:12", {}},
        {"a switch after a key", "kobalt a b /K:abc/B", {"abc/B"}},
        {"no switch of that name", "kobalt a b /X", {}},
    };
    for (const CompletionCase& c : cases) {
        SCOPED_TRACE(c.what);
        const Completion completion = complete(dir.path(), c.line);
        EXPECT_EQ(completion.status, 0);
        std::vector<std::string> expected = c.offers;
        std::sort(expected.begin(), expected.end());
        EXPECT_EQ(completion.offers, expected) << c.line;
    }
}

}  // namespace
}  // namespace kobalt
