// File processing: the per-file cipher loop and the secure erase of a source.
#pragma once

#include <cstdint>
#include <span>
#include <string>

#include "des/des.h"

namespace kobalt {

// Fill byte of a short last block on encryption (ASCII SUB, Ctrl-Z).
inline constexpr std::uint8_t PAD_BYTE = 0x1A;
// Unit of overwriting in secure_erase().
inline constexpr std::size_t SECTOR_SIZE = 512;
// Most bytes that cipher_file() reads, transforms and writes at a time (a
// multiple of 8); the break flag is checked after each such chunk.
inline constexpr std::size_t CHUNK_SIZE = 256 * 1024;

// Encrypts (direction EncryptFirst) or decrypts (DecryptFirst) one file into
// another. Returns when the destination is complete and both files closed;
// every failure is reported and ends the run (ProcessExit). The destination
// is emptied before it is written, refused when it is the source under any
// name, and created with the source's permission bits plus owner write.
void cipher_file(const std::string& source, const std::string& destination, BlockPhase direction,
                 CipherMode mode, std::span<const std::uint8_t, 8> vector, bool brief);

// Forces a written file and the folder that holds it to the device (before
// its source is erased, so that a crash cannot lose both). A failure is
// reported as a write error and ends the run, so that no erase follows.
void sync_file_and_folder(const std::string& path);

// Overwrites the file with zero bytes, sector by sector, forces that to the
// device and deletes it. Returns 1 on success, 0 when it could not (the file
// then stays): a symbolic link, anything but a regular file, a file with other
// names (hard links), or a failed open, status, write, sync or delete.
int secure_erase(const std::string& path);
// secure_erase() and its result line.
void erase_source(const std::string& path);

}  // namespace kobalt
