// Secrets handed over in the environment.
#pragma once

#include "platform/secret.h"

namespace kobalt {

// The value of the environment variable `name` (empty when it is not set),
// taken out of the environment: its text is overwritten with 'x' where it
// stands, so that /proc/PID/environ no longer shows it, and the variable is
// removed. Every entry of that name is overwritten, not only the first.
SecretString take_environment_secret(const char* name);

}  // namespace kobalt
