// The command front end: entry point, command line, batch driver, output
// name mapping, break handling and the exit wipe.
#pragma once

#include <cstdint>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "des/des.h"
#include "files/files.h"
#include "platform/secret.h"

namespace kobalt {

inline constexpr std::string_view DEFAULT_MODE_TEXT = "ECB";
inline constexpr std::string_view DEFAULT_VECTOR_TEXT = "5c-a3-e1-07-9d-4b-f2-68";

// The source or destination argument that stands for standard input or
// standard output. A file of that name is reached as ./-.
inline constexpr std::string_view STREAM_ARGUMENT = "-";
inline bool is_stream(std::string_view specification) { return specification == STREAM_ARGUMENT; }

// Where the key of a run comes from: /K, the environment variable
// KOBALT_KEY, or a prompt on the terminal once the command line is checked.
enum class KeySource { CommandLine, Environment, Terminal };

// The parsed command line.
struct CommandSettings {
    std::string input_spec;   // as typed
    std::string output_spec;  // as typed
    BlockPhase direction{};   // 0 until /E (3) or /D (4)
    SecretString key_value;
    bool key_joined = false;  // the /K token ran over more than one argument
    KeySource key_source = KeySource::CommandLine;  // Terminal: key_value is empty until asked
    std::string mode_text{DEFAULT_MODE_TEXT};
    std::string vector_text{DEFAULT_VECTOR_TEXT};
    bool erase_flag = false;
    bool brief = false;
    CipherMode mode = CipherMode::None;
};

// The whole program; returns the exit status.
int kobalt_main(int argc, char** argv);

// Turns the arguments (argv[1] onwards, at least two) into checked settings;
// every problem is reported and ends the run.
CommandSettings parse_command_line(const std::vector<std::string_view>& args);

// The batch driver: key set-up, every matching file, totals. Returns the exit
// status: STATUS_OK, or STATUS_NOT_ERASED when a source could not be erased
// (/S); every failure is reported and ends the run.
int run_batch(const CommandSettings& settings);

// Encrypts (direction EncryptFirst) or decrypts (DecryptFirst) one file into
// another, showing its block counter as a batch shows a file: a batch of
// one. Returns when the destination is in place; every failure is reported
// and ends the run (ProcessExit), leaving an existing destination as it was
// (see DestinationFile). The source is locked against other runs while it is
// read (INUSE when another holds it) and must not change while it is read
// (CHANGED). An encrypted destination gets the source's permission bits plus
// owner write, a decrypted one owner read and write, both under the umask.
// With `to_device` the destination and its folder are forced to the device,
// as an erase of the source requires.
CipheredFile cipher_file(const std::string& source, const std::string& destination, BlockPhase direction,
                         CipherMode mode, std::span<const std::uint8_t, 8> vector, bool brief,
                         bool to_device = false);

// The first thing a run does, before any argument is read: no core files,
// no other user's debugger, SIGXFSZ ignored, and the engine's static key
// memory kept out of swap and core files where the system allows.
void guard_secrets();
// Arms the break (SIGINT) handling; warns when it cannot.
void install_break_handler();
// Runs at every end of the process: overwrites the memory blocks that hold
// key text or file data with 0x5A, the engine's key material and chaining
// register with zero bytes, and the console buffer once written out.
void exit_wipe();

// Prints the banner lines.
void print_banner();
// Prints the usage text.
void print_usage();
// Prints "kobalt <version>" on one line (--version).
void print_version();

}  // namespace kobalt
