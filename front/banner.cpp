#include <array>
#include <string_view>

#include "front/front.h"
#include "kobalt_version.h"
#include "report/report.h"

namespace kobalt {

void print_banner() {
    print_text("\n");
    print_text(PROGRAM_BANNER);
    print_text("\n");
    print_text("File encryption with DES (FIPS 46, FIPS 81) for Linux");
    print_text("\n");
}

void print_usage() {
    static constexpr std::array<std::string_view, 12> usage_lines = {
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
    for (const std::string_view line : usage_lines) print_text(line);
}

void print_version() {
    print_text(PROGRAM_NAME);
    print_text(" ");
    print_text(PROGRAM_VERSION);
    print_text("\n");
}

}  // namespace kobalt
