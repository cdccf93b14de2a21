// Key set-up of a batch run: where the key comes from (/K, the environment,
// the terminal), the key validated and installed in the engine, the vector
// checked and converted.
#pragma once

#include "des/des.h"
#include "front/front.h"
#include "platform/secret.h"

namespace kobalt {

// The environment variable that may hold the key when no /K is given.
inline constexpr const char* KEY_VARIABLE = "KOBALT_KEY";

// At the command line's key check. KOBALT_KEY is taken out of the
// environment in any case; a /K value wins over it. Without /K the key is
// KOBALT_KEY's value when that is not empty; otherwise it is to be asked on
// the terminal when there is one (key_source Terminal, asked only once every
// check has passed). With none of the three the run ends with "missing
// keyvalue".
void choose_key_source(CommandSettings& settings);

// Asks for the key on the terminal, twice for encryption. Ends the run on a
// stop signal (as a break), with "missing keyvalue" when no key is typed,
// and with KEYMATCH when the two keys typed differ.
SecretString ask_for_key(BlockPhase direction);

// Validates the key (a keyphrase packed, parity forced) and installs it; checks
// and converts the vector. A key still to be asked is asked first. Ends the
// run on a refusal.
DesVector set_up_key(const CommandSettings& settings);

}  // namespace kobalt
