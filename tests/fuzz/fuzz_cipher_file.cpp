// Fuzz target: the file loop over hostile file contents. The first input
// byte picks the mode, the vector and whether the block counter is shown;
// the rest is the content of the source file. Encrypting and decrypting back
// must give the content and its fill; decrypting the content as it stands
// must give the lengths the file format states, and encrypting that result
// must give the content back where the format allows it.
#include <cstddef>
#include <cstdint>
#include <filesystem>
#include <cstdlib>
#include <fstream>
#include <iterator>
#include <string>
#include <vector>

#include "des/des.h"
#include "files/files.h"
#include "front/front.h"
#include "report/report.h"
#include "tests/fuzz/fuzz_support.h"
#include "tests/support.h"

namespace kobalt::fuzz {
namespace {

using Bytes = std::vector<std::uint8_t>;

// A folder of its own for the files of each run, removed at exit.
class WorkFolder {
public:
    WorkFolder() {
        std::string pattern = (std::filesystem::temp_directory_path() / "kobalt-fuzz-XXXXXX").string();
        if (::mkdtemp(pattern.data()) == nullptr) fail("cannot make a temporary folder");
        path_ = pattern;
    }
    ~WorkFolder() {
        std::error_code ignored;
        std::filesystem::remove_all(path_, ignored);
    }
    const std::filesystem::path& path() const { return path_; }

private:
    std::filesystem::path path_;
};

const std::filesystem::path& work_folder() {
    static const WorkFolder folder;
    return folder.path();
}

void write_bytes(const std::filesystem::path& path, const Bytes& bytes) {
    std::ofstream out(path, std::ios::binary | std::ios::trunc);
    out.write(reinterpret_cast<const char*>(bytes.data()), static_cast<std::streamsize>(bytes.size()));
}

Bytes read_bytes(const std::filesystem::path& path) {
    std::ifstream in(path, std::ios::binary);
    return {std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
}

// Runs cipher_file() and gives back the destination; a refusal is a fault
// here, since every file is readable and every destination writable.
Bytes run(const std::string& from, const std::string& to, BlockPhase direction, CipherMode mode,
          const DesVector& vector, bool brief) {
    test::FakePlatform fake;
    try {
        cipher_file((work_folder() / from).string(), (work_folder() / to).string(), direction, mode, vector, brief);
    } catch (const ProcessExit&) {
        fail("cipher_file ended the run", fake.console.text());
    }
    if (brief) require(fake.console.text().empty(), "brief run printed", fake.console.text());
    return read_bytes(work_folder() / to);
}

}  // namespace
}  // namespace kobalt::fuzz

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    using namespace kobalt;
    using namespace kobalt::fuzz;
    if (size == 0) return 0;
    static const bool key_installed = [] {
        const DesKey key = {0x13, 0x34, 0x57, 0x79, 0x9B, 0xBC, 0xDF, 0xF1};
        des_set_key(key);
        return true;
    }();
    (void)key_installed;

    const auto mode = static_cast<CipherMode>(1 + data[0] % 6);
    const bool brief = (data[0] & 0x80) != 0;
    DesVector vector{};
    for (std::size_t i = 0; i < vector.size(); ++i) vector[i] = static_cast<std::uint8_t>(data[0] * (i + 1));
    const Bytes content(data + 1, data + size);
    const std::size_t block = block_size_of(mode);
    const std::size_t rounded = (content.size() + block - 1) / block * block;
    write_bytes(work_folder() / "content", content);

    // Encrypt, then decrypt: the content and its fill.
    const Bytes encrypted = run("content", "encrypted", EncryptFirst, mode, vector, brief);
    require(encrypted.size() == rounded, "encrypted length is not the filled length");
    Bytes filled = content;
    filled.resize(rounded, PAD_BYTE);
    require(run("encrypted", "back", DecryptFirst, mode, vector, brief) == filled, "round trip lost data");

    // The content taken as ciphertext.
    const Bytes decrypted = run("content", "decrypted", DecryptFirst, mode, vector, brief);
    const bool stream = mode != CipherMode::Ecb && mode != CipherMode::Cbc;
    require(decrypted.size() == (stream ? content.size() : (content.size() + 7) / 8 * 8),
            "decrypted length differs from the format");
    if (content.size() % 8 == 0 || block == 1)
        require(run("decrypted", "again", EncryptFirst, mode, vector, brief) == content, "decryption not undone");
    return 0;
}
