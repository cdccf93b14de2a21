/*
 * Copies the first value of a named variable by scanning environ itself, then overwrites every
 * value of that name with 'x' and unsets the variable.
 */
#include "platform/environment.h"

#include <cstdlib>
#include <cstring>
#include <string_view>
#include <unistd.h>

namespace kobalt {

SecretString take_environment_secret(const char* name) {
    const std::string_view wanted(name);
    SecretString value;
    bool found = false;
    for (char** entry = environ; entry != nullptr && *entry != nullptr; ++entry) {
        const std::string_view text(*entry);
        // The '=' check keeps "KEY" from matching "KEYS=…".
        if (text.size() <= wanted.size() || !text.starts_with(wanted) || text[wanted.size()] != '=') continue;
        // getenv() gives the first entry of a name; so do we.
        char* const entry_value = *entry + wanted.size() + 1;
        const std::size_t length = std::strlen(entry_value);
        if (!found) value.assign(entry_value, length);
        found = true;
        std::memset(entry_value, 'x', length);
    }
    if (found) ::unsetenv(name);
    return value;
}

}  // namespace kobalt
