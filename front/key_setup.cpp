#include "front/key_setup.h"

#include "des/des.h"
#include "front/front.h"
#include "keys/keys.h"
#include "platform/secret.h"
#include "report/report.h"

namespace kobalt {
namespace {

// Eight key bytes that are wiped when they go out of scope.
struct KeyBytes {
    DesKey bytes{};
    KeyBytes() = default;
    KeyBytes(const KeyBytes&) = delete;
    KeyBytes& operator=(const KeyBytes&) = delete;
    ~KeyBytes() { wipe_memory(bytes.data(), bytes.size()); }
};

}  // namespace

// Key set-up: validated (a keyphrase packed, parity forced), converted and
// installed; the vector checked and converted. Ends the run on a refusal.
DesVector set_up_key(const CommandSettings& settings) {
    KeyRecord record{"DES", settings.key_value, settings.key_joined};
    // Asked here, after every check of the command line and before the key
    // is needed; it lives in the record only.
    if (settings.key_source == KeySource::Terminal) record.key_text = ask_for_key(settings.direction);
    // A refusal has printed its message already.
    if (validate_key(record, settings.direction) == 0) stop_run(STATUS_ERROR);
    if (validate_vector(settings.vector_text) == 0) stop_run(STATUS_ERROR);
    KeyBytes key;
    parse_hex_bytes(key.bytes, record.key_text, 64);
    des_set_key(key.bytes);
    DesVector vector{};
    parse_hex_bytes(vector, settings.vector_text, 64);
    return vector;
}

}  // namespace kobalt
