// Key set-up of a batch run: the key validated and installed in the engine,
// the vector checked and converted.
#pragma once

#include "des/des.h"
#include "front/front.h"

namespace kobalt {

// Validates the key (a keyphrase packed, parity forced) and installs it; checks
// and converts the vector. Ends the run on a refusal.
DesVector set_up_key(const CommandSettings& settings);

}  // namespace kobalt
