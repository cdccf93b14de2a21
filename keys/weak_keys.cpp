// The DES weak and semi-weak keys (FIPS PUB 74) as hex key texts, in the
// order validate_key() tests them. Every byte has odd parity.
#include "keys/keys.h"

namespace kobalt {

const std::array<std::string_view, 4> weak_key_texts = {
    "01-01-01-01-01-01-01-01",
    "1F-1F-1F-1F-0E-0E-0E-0E",
    "E0-E0-E0-E0-F1-F1-F1-F1",
    "FE-FE-FE-FE-FE-FE-FE-FE",
};

const std::array<std::string_view, 12> semi_weak_key_texts = {
    "E0-FE-E0-FE-F1-FE-F1-FE",
    "FE-E0-FE-E0-FE-F1-FE-F1",
    "1F-FE-1F-FE-0E-FE-0E-FE",
    "01-FE-01-FE-01-FE-01-FE",
    "1F-E0-1F-E0-0E-F1-0E-F1",
    "01-E0-01-E0-01-F1-01-F1",
    "FE-1F-FE-1F-FE-0E-FE-0E",
    "E0-1F-E0-1F-F1-0E-F1-0E",
    "FE-01-FE-01-FE-01-FE-01",
    "E0-01-E0-01-F1-01-F1-01",
    "01-1F-01-1F-01-0E-01-0E",
    "1F-01-1F-01-0E-01-0E-01",
};

}  // namespace kobalt
