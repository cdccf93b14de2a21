/*
 * Takes the user's character type and asks whether its codeset is UTF-8.
 */
#include "platform/locale.h"

#include <clocale>
#include <cstring>
#include <langinfo.h>

namespace kobalt {

void take_user_character_type() { std::setlocale(LC_CTYPE, ""); }

bool utf8_character_type() { return std::strcmp(::nl_langinfo(CODESET), "UTF-8") == 0; }

}  // namespace kobalt
