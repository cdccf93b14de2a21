// The constant tables of the Data Encryption Standard, as the standard
// prints them; everything else in des/ is computed from these.
#pragma once

#include <array>
#include <cstdint>

namespace kobalt {

extern const std::array<std::uint8_t, 64> DES_IP;
extern const std::array<std::uint8_t, 64> DES_FP;
extern const std::array<std::uint8_t, 56> DES_PC1;
extern const std::array<std::uint8_t, 48> DES_PC2;
extern const std::array<std::uint8_t, 16> DES_SHIFT_TOTALS;
extern const std::array<std::array<std::array<std::uint8_t, 16>, 4>, 8> DES_SBOXES;
extern const std::array<std::uint8_t, 32> DES_P;

}  // namespace kobalt
