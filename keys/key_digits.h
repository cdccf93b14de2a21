// Hex digits of key texts: ASCII only, no locale; bytes above 127 are never
// digits. Internal to the key handling files.
#pragma once

namespace kobalt::key_digits {

inline bool is_hex_digit(unsigned char c) {
    return (c >= '0' && c <= '9') || (c >= 'A' && c <= 'F') || (c >= 'a' && c <= 'f');
}

// The value 0 to 15 of a hex digit; -1 for any other byte.
inline int hex_digit_value(unsigned char c) {
    if (c >= '0' && c <= '9') return c - '0';
    if (c >= 'A' && c <= 'F') return c - 'A' + 10;
    if (c >= 'a' && c <= 'f') return c - 'a' + 10;
    return -1;
}

// The lower-case hex digit of a value 0 to 15.
inline char lower_hex_digit(unsigned value) { return "0123456789abcdef"[value & 0x0F]; }

}  // namespace kobalt::key_digits
