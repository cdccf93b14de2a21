// The fixed console texts that are not classed messages (those are in
// report/messages.h): banner and usage, the details of command line
// refusals, key and vector lines, file lines, progress, erase lines, totals
// and the break line. Every text is printed
// exactly as it stands here; the program's name and version come from the
// generated kobalt_version.h.
#pragma once

#include <array>
#include <string_view>

namespace kobalt {

// Banner: "\n" PROGRAM_BANNER "\n" BANNER_SUBTITLE "\n".
inline constexpr std::string_view BANNER_SUBTITLE = "File encryption with DES (FIPS 46, FIPS 81) for Linux";

// Usage, printed line after line.
inline constexpr std::array<std::string_view, 12> USAGE_LINES = {
    "\nUsage: KOBALT input output /K:keyvalue /E /D /S /B /M:mode /V:vector",
    "\n",
    "\n       input         The source file(s)",
    "\n       output        The destination file(s)",
    "\n       /K:keyvalue   Keyphrase or DES 64 bit hex key",
    "\n       /E            Encrypt the source",
    "\n       /D            Decrypt the source",
    "\n       /S            Secure erase the source after processing",
    "\n       /B            Brief mode - suppress block counting for speed",
    "\n       /M:mode       DES mode: ECB, CBC, CFB, CFB8, OFB, OFB8, default is ECB",
    "\n       /V:vector     Initialization vector, default is 5c-a3-e1-07-9d-4b-f2-68",
    "\n",
};

// Command line refusals: the detail follows SYNERR.
inline constexpr std::string_view UNKNOWN_SWITCH_DETAIL = "unknown switch";
inline constexpr std::string_view NO_FUNCTION_DETAIL = "missing function, specify /E or /D";
inline constexpr std::string_view NO_KEY_DETAIL = "missing keyvalue";
inline constexpr std::string_view KEY_COLON_DETAIL = "missing ':' from keyvalue";
inline constexpr std::string_view MODE_COLON_DETAIL = "missing ':' from mode";
inline constexpr std::string_view VECTOR_COLON_DETAIL = "missing ':' from vector";
// A switch argument that names an existing file: "<lead><name><tail>".
inline constexpr std::string_view EXISTING_NAME_LEAD = "switch argument '";
inline constexpr std::string_view EXISTING_NAME_TAIL = "' names an existing file or folder; quote wildcard patterns";

// '-' (standard input as the source) meets /S, or a destination to map.
inline constexpr std::string_view STREAM_ERASE_DETAIL =
    "/S has nothing to erase when the source is standard input ('-')";
inline constexpr std::string_view STREAM_PATTERN_DETAIL =
    "standard input ('-') has no name to map; name the destination file without wildcards";

// Key lines. A refused hex key: its detail follows KEYFORMAT.
inline constexpr std::string_view KEY_LENGTH_DETAIL = "\nDES key format error. Format is: HH-HH-HH-HH-HH-HH-HH-HH";
inline constexpr std::string_view KEY_HYPHEN_DETAIL = "\nMissing hyphens in DES key. Format is: HH-HH-HH-HH-HH-HH-HH-HH";
inline constexpr std::string_view KEY_DIGIT_DETAIL = "\nInvalid Hex digit in DES key. Use 0-9, A-F, a-f only";
inline constexpr std::string_view KEY_WEAK_DETAIL = "\nDES key is weak. Weak keys may not be used";
inline constexpr std::string_view KEY_SEMI_WEAK_DETAIL = "\nDES key is semi-weak. Semi-weak keys may not be used";
// A refused keyphrase: its detail follows KEYFORMAT.
inline constexpr std::string_view PHRASE_SHORT_DETAIL = "\nDES keyphrase is too short - increase length";
inline constexpr std::string_view PHRASE_LONG_DETAIL = "\nDES keyphrase is too long - decrease length";
// An accepted key: "<lead><key>\n".
inline constexpr std::string_view PARITY_ADJUSTED_LEAD = "\nParity adjusted key is: ";
inline constexpr std::string_view PHRASE_PACKED_LEAD = "\nDES keyphrase packed to: ";
// Hints printed under the packed key when the keyphrase is probably not what
// the user meant; the run goes on.
inline constexpr std::string_view BARE_HEX_HINT =
    "Note: 16 hex digits without hyphens are a keyphrase; a hex key is written HH-HH-HH-HH-HH-HH-HH-HH\n";
inline constexpr std::string_view JOINED_HINT =
    "Note: the keyphrase was joined from several arguments and the blanks between them were dropped; "
    "quote it to keep them: /K:\"my key phrase\"\n";
// Any other text written like a hex key (other separators, a 0x prefix,
// another number of pairs) is a keyphrase too; the hint says so.
inline constexpr std::string_view HEX_LOOKALIKE_HINT =
    "Note: this keyphrase looks like a hex key but is not written as one, so it was packed as a keyphrase; "
    "a hex key is eight pairs written HH-HH-HH-HH-HH-HH-HH-HH\n";
// Into a file or a pipe a key line shows the key masked, followed by the note.
inline constexpr std::string_view MASKED_KEY = "xx-xx-xx-xx-xx-xx-xx-xx";
inline constexpr std::string_view MASKED_KEY_NOTE =
    "Note: the key is not written into files or pipes; run kobalt on a terminal to see it\n";
// The key asked for on the terminal when no /K is given (for /E twice).
inline constexpr std::string_view KEY_PROMPT = "Key: ";
inline constexpr std::string_view KEY_AGAIN_PROMPT = "Key again: ";
// A refused vector: its detail follows VECFORMAT.
inline constexpr std::string_view VECTOR_FORMAT_DETAIL = "\nVector format is: HH-HH-HH-HH-HH-HH-HH-HH";

// A destination specification that names an existing folder without a
// trailing '/': "<lead><name><middle><name>/<tail>", before the run is planned.
inline constexpr std::string_view FOLDER_NOTE_LEAD = "\nNote: '";
inline constexpr std::string_view FOLDER_NOTE_MIDDLE =
    "' is a folder, but without a trailing '/' it is a file name: destinations are written beside the folder, "
    "not into it; write '";
inline constexpr std::string_view FOLDER_NOTE_TAIL = "' to put them into it\n";

// Plan refusals. A source that is not a regular file: its detail follows
// INPOP. An ECB or CBC source to decrypt: "<name>: <size><tail>" follows INLEN.
inline constexpr std::string_view NOT_REGULAR_DETAIL = "not a regular file";
inline constexpr std::string_view LENGTH_DETAIL_TAIL = " bytes; a wrong /M:mode, or a cut-off file?";
// More than one source for standard output: "<pattern>: <count><tail>" follows OUTMANY.
inline constexpr std::string_view MANY_SOURCES_TAIL = " files match";

// File lines: "<lead><source>  to  <destination>[   block: ]", the names
// padded to their columns.
inline constexpr std::string_view ENCRYPTING_LEAD = "\nEncrypting  ";
inline constexpr std::string_view DECRYPTING_LEAD = "\nDecrypting  ";
inline constexpr std::string_view FILE_LINE_TO = "  to  ";
inline constexpr std::string_view BLOCK_LEAD = "   block: ";
// Progress on a terminal, after the block count (printf formats).
inline constexpr char PROGRESS_PERCENT_FORMAT[] = "  %3u%%";
inline constexpr char PROGRESS_RATE_FORMAT[] = "  %5.1f MB/s";
// A redraw of the progress line on a terminal: "<start><line><count><clear>",
// back to the line's first column and, after it, clear to the line's end.
inline constexpr std::string_view LINE_START = "\r";
inline constexpr std::string_view CLEAR_TO_LINE_END = "\x1b[K";

// Erase lines: "<indent><name> secure erased",
// "<indent>unable to erase <name> (<reason>)", or, when the file was deleted
// but its overwrite failed, "<indent><name><unfinished tail> (<reason>)".
inline constexpr std::string_view ERASE_INDENT = "\n            ";
inline constexpr std::string_view ERASED_TAIL = " secure erased";
inline constexpr std::string_view NOT_ERASED_LEAD = "unable to erase ";
inline constexpr std::string_view ERASE_NOT_OVERWRITTEN_TAIL =
    " deleted, but not all of it was overwritten with zeros";
inline constexpr std::string_view ERASE_NOT_FORCED_TAIL =
    " deleted and overwritten with zeros, but the zeros may not have reached the device";
// Reasons a source is not erased, beside the system's own error texts.
inline constexpr std::string_view ERASE_NO_DESTINATION_ON_DEVICE = "destination is not a regular file";
inline constexpr std::string_view ERASE_SYMBOLIC_LINK = "symbolic link";
inline constexpr std::string_view ERASE_NOT_REGULAR = "not a regular file";
inline constexpr std::string_view ERASE_CHANGED = "changed since it was read";
inline constexpr std::string_view ERASE_OTHER_LINKS = "other hard links";

// Totals: "<lead><files><middle><bytes>".
inline constexpr std::string_view TOTALS_LEAD = "\n\nTotals -  Files: ";
inline constexpr std::string_view TOTALS_BYTES = "   Bytes: ";

// A break (Ctrl-C) ending the run.
inline constexpr std::string_view BREAK_LINE = "\n[[[ ctrl-BREAK abort ]]]\n";

}  // namespace kobalt
