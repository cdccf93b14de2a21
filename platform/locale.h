// The character set of the user's locale, for measuring text on a terminal.
#pragma once

namespace kobalt {

// Takes the character type of the user's locale (LC_ALL, LC_CTYPE, LANG) in
// place of the "C" locale a program starts in; once, at start, before any
// thread runs. Only how multibyte text is read changes: no other category
// is taken, and kobalt's own byte tests never consult the locale.
void take_user_character_type();

// Whether the character type in force reads UTF-8 (multibyte characters
// through mbrtowc, their cells through wcwidth).
bool utf8_character_type();

}  // namespace kobalt
