#define OPENSSL_SUPPRESS_DEPRECATED
#include "tests/files_support.h"

#include <openssl/des.h>

#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <grp.h>
#include <random>
#include <stdexcept>
#include <sys/wait.h>
#include <unistd.h>

#include "report/report.h"
#include "tests/support.h"

namespace kobalt::test {

Bytes reference_cipher(CipherMode mode, bool encrypt, const Bytes& input) {
    DES_cblock key;
    std::copy(FILE_TEST_KEY.begin(), FILE_TEST_KEY.end(), key);
    DES_key_schedule schedule;
    DES_set_key_unchecked(&key, &schedule);
    DES_cblock iv;
    std::copy(FILE_TEST_VECTOR.begin(), FILE_TEST_VECTOR.end(), iv);
    const int direction = encrypt ? DES_ENCRYPT : DES_DECRYPT;
    const auto length = static_cast<long>(input.size());
    Bytes output(input.size());
    int used = 0;
    switch (mode) {
        case CipherMode::Ecb:
            if (input.size() % 8 != 0) throw std::invalid_argument("ECB takes whole blocks");
            for (std::size_t i = 0; i < input.size(); i += 8) {
                DES_cblock in_block;
                DES_cblock out_block;
                std::copy_n(input.begin() + static_cast<std::ptrdiff_t>(i), 8, in_block);
                DES_ecb_encrypt(&in_block, &out_block, &schedule, direction);
                std::copy_n(out_block, 8, output.begin() + static_cast<std::ptrdiff_t>(i));
            }
            break;
        case CipherMode::Cbc:
            if (input.size() % 8 != 0) throw std::invalid_argument("CBC takes whole blocks");
            DES_ncbc_encrypt(input.data(), output.data(), length, &schedule, &iv, direction);
            break;
        case CipherMode::Cfb:
            DES_cfb64_encrypt(input.data(), output.data(), length, &schedule, &iv, &used, direction);
            break;
        case CipherMode::Cfb8:
            DES_cfb_encrypt(input.data(), output.data(), 8, length, &schedule, &iv, direction);
            break;
        case CipherMode::Ofb:
            DES_ofb64_encrypt(input.data(), output.data(), length, &schedule, &iv, &used);
            break;
        case CipherMode::Ofb8:
            DES_ofb_encrypt(input.data(), output.data(), 8, length, &schedule, &iv);
            break;
        default:
            throw std::invalid_argument("no such mode");
    }
    return output;
}

Bytes with_fill(CipherMode mode, Bytes source) {
    const std::size_t block = block_size_of(mode);
    while (source.size() % block != 0) source.push_back(0x1A);
    return source;
}

Bytes random_bytes(std::size_t length, unsigned seed) {
    std::mt19937 generator(seed);
    std::uniform_int_distribution<int> byte(0, 255);
    Bytes bytes(length);
    for (auto& b : bytes) b = static_cast<std::uint8_t>(byte(generator));
    return bytes;
}

ChildOutcome run_in_child(const std::function<void()>& step, bool drop_privileges) {
    int pipe_fds[2];
    if (::pipe(pipe_fds) != 0) throw std::runtime_error("pipe failed");
    const pid_t child = ::fork();
    if (child < 0) throw std::runtime_error("fork failed");
    if (child == 0) {
        ::close(pipe_fds[0]);
        if (drop_privileges && ::geteuid() == 0) {
            if (::setgroups(0, nullptr) != 0 || ::setgid(65534) != 0 || ::setuid(65534) != 0) ::_exit(90);
        }
        int status = 0;
        std::string text;
        {
            FakePlatform platform;
            try {
                step();
            } catch (const ProcessExit& end) {
                status = end.status;
            } catch (const std::exception& e) {
                std::fprintf(stderr, "step in child process threw: %s\n", e.what());
                status = 99;
            } catch (...) {
                status = 99;
            }
            text = platform.console.text();
        }
        // One line with the status, then the console text.
        const std::string report = std::to_string(status) + "\n" + text;
        std::size_t done = 0;
        while (done < report.size()) {
            const ssize_t n = ::write(pipe_fds[1], report.data() + done, report.size() - done);
            if (n <= 0) break;
            done += static_cast<std::size_t>(n);
        }
        ::_exit(0);
    }
    ::close(pipe_fds[1]);
    std::string received;
    char buffer[4096];
    for (;;) {
        const ssize_t n = ::read(pipe_fds[0], buffer, sizeof buffer);
        if (n < 0 && errno == EINTR) continue;
        if (n <= 0) break;
        received.append(buffer, static_cast<std::size_t>(n));
    }
    ::close(pipe_fds[0]);
    int wait_status = 0;
    while (::waitpid(child, &wait_status, 0) < 0 && errno == EINTR) {
    }
    if (!WIFEXITED(wait_status) || WEXITSTATUS(wait_status) != 0) throw std::runtime_error("child step failed");
    const std::size_t line_end = received.find('\n');
    if (line_end == std::string::npos) throw std::runtime_error("child sent no status");
    return {std::stoi(received.substr(0, line_end)), received.substr(line_end + 1)};
}

void open_to_everyone(const std::filesystem::path& folder) {
    std::filesystem::permissions(folder, std::filesystem::perms::all);
}

}  // namespace kobalt::test
