// Every classed message of the system, in one table. The first letter of each
// text is its class (see report_message). The other fixed texts are in
// report/texts.h.
#pragma once

#include <string_view>

namespace kobalt {

// The leading 'F' makes report_message() sound 100 Hz and then end the run with STATUS_ERROR. An
// 'E' message only sounds its tone and returns, so a caller whose run must end there uses
// report_and_stop().
inline constexpr std::string_view MSG_CIPIT = "FATAL: CIPIT, cannot cipher file to itself";
// report_error() appends ". " and a detail, so SYNERR with UNKNOWN_SWITCH_DETAIL prints "FATAL:
// SYNERR, syntax error. unknown switch" and then ends the run.
inline constexpr std::string_view MSG_SYNERR = "FATAL: SYNERR, syntax error";
inline constexpr std::string_view MSG_NOMODE = "ERROR: NOMODE, missing or invalid mode";
inline constexpr std::string_view MSG_KEYFORMAT = "ERROR: KEYFORMAT, key format error";
inline constexpr std::string_view MSG_KEYTYPE = "ERROR: KEYTYPE, invalid key type";
inline constexpr std::string_view MSG_KEYMATCH = "ERROR: KEYMATCH, the two keys typed differ";
// Its first letter 'I' matches no case in announce(), so this message sounds no tone and never
// ends the run.
inline constexpr std::string_view MSG_DESPARITY = "INFORMATIONAL: DESPARITY, DES key parity invalid";
inline constexpr std::string_view MSG_VECFORMAT = "ERROR: VECFORMAT, vector format error";
inline constexpr std::string_view MSG_INPOP = "ERROR: INPOP, input file cannot be opened";
inline constexpr std::string_view MSG_OUTOP = "ERROR: OUTOP, output file cannot be opened";
inline constexpr std::string_view MSG_OUTSRC = "ERROR: OUTSRC, destination is also a source";
inline constexpr std::string_view MSG_OUTDUP = "ERROR: OUTDUP, two sources map to one destination";
inline constexpr std::string_view MSG_OUTTAKEN =
    "ERROR: OUTTAKEN, destination appeared during the run "
    "(another file of the run where letter case is ignored, or another program)";
// Followed by the detail "<name>: <size>" plus LENGTH_DETAIL_TAIL from report/texts.h.
inline constexpr std::string_view MSG_INLEN =
    "ERROR: INLEN, ECB and CBC decrypt only lengths that are a multiple of 8";
inline constexpr std::string_view MSG_OUTMANY = "ERROR: OUTMANY, standard output ('-') takes one file only";
inline constexpr std::string_view MSG_OUTTERM =
    "ERROR: OUTTERM, encrypted bytes are not written to a terminal; redirect standard output ('-') to a file or a pipe";
inline constexpr std::string_view MSG_INUSE = "ERROR: INUSE, file is in use by another run";
inline constexpr std::string_view MSG_CHANGED = "ERROR: CHANGED, input file changed while being read";
inline constexpr std::string_view MSG_RDIO = "FATAL: RDIO, i/o error during read";
inline constexpr std::string_view MSG_WRIO = "FATAL: WRIO, i/o error during write";
inline constexpr std::string_view MSG_NOMEM = "FATAL: NOMEM, not enough memory";
// A WARNING sounds 400 Hz for ALARM_TICKS ticks and lets the run go on.
inline constexpr std::string_view MSG_EXCEPTION = "WARNING: EXCEPTION, unable to install exception handlers";

}  // namespace kobalt
