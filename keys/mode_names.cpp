/*
 * Maps an upper-case mode name to its CipherMode by comparing it with each entry of a fixed
 * six-name table in turn; any other text, lower-case or padded, gives CipherMode::None.
 */
#include <array>
#include <string_view>

#include "keys/keys.h"

namespace kobalt {

CipherMode parse_mode(std::string_view text) {
    struct ModeName {
        std::string_view name;
        CipherMode mode;
    };
    // Exact, case-sensitive names: the command line raises /M: text first.
    static constexpr std::array<ModeName, 6> mode_names = {{
        {"ECB", CipherMode::Ecb},
        {"CBC", CipherMode::Cbc},
        {"CFB", CipherMode::Cfb},
        {"CFB8", CipherMode::Cfb8},
        {"OFB", CipherMode::Ofb},
        {"OFB8", CipherMode::Ofb8},
    }};
    // Whole-text comparison, so "CFB8" never matches the "CFB" entry.
    for (const ModeName& entry : mode_names)
        if (text == entry.name) return entry.mode;
    return CipherMode::None;
}

}  // namespace kobalt
