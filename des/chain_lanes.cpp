// The serial modes (CBC, CFB and CFB8 encryption, OFB, OFB8), several chains
// per loop. One chain leaves the core waiting on its sixteen dependent
// rounds; independent chains side by side, their rounds interleaved, fill
// those waits. Each chain sits in a lane, which holds its chaining value as
// permuted halves; when a chain ends, the next waiting chain of the same kind
// takes its lane. One lane is the single-chain loop.
#include <algorithm>
#include <array>
#include <bit>
#include <type_traits>
#include <utility>
#include <vector>

#include "des/chain_kernel.h"
#include "des/des_fast.h"
#include "platform/secret.h"

namespace kobalt {
namespace {

struct Halves {
    std::uint32_t l;
    std::uint32_t r;
};

Halves load(const std::uint8_t* p) { return {load_be32(p), load_be32(p + 4)}; }

void store(std::uint8_t* p, Halves h) {
    store_be32(p, h.l);
    store_be32(p + 4, h.r);
}

Halves operator^(Halves a, Halves b) { return {a.l ^ b.l, a.r ^ b.r}; }

// Halves of a block after the initial permutation (rotated, as the rounds
// want them), and back.
Halves permuted(Halves h) {
    des_fast_ip(h.l, h.r);
    return h;
}

Halves unpermuted(Halves h) {
    des_fast_fp(h.l, h.r);
    return h;
}

// One chain in a lane. The rounds take and give permuted halves, so chaining
// an output into the next input needs no permutation at all; the inverse
// permutation of an output and the initial permutation of the next data lie
// off that chain.
struct Lane {
    DesChain* chain;
    std::uint8_t* data;  // the next unit
    std::size_t left;    // units still to do
    Halves state;        // the chaining value the next DES input is made from
    Halves last;         // CBC: the last DES input; the others: the last DES output
};

// Each kind says where its chain starts and what it leaves in the chain's
// register, and splits a step into what lies on the chain and what does not:
//   ahead(p)        the permuted data of a step, made one step early;
//   input(state, d) the DES input from the state and that permuted data;
//   chain(out, ...) the state after the DES output (on the chain);
//   settle(state, p) the step's output written to the data (off the chain).
struct CbcEncrypt {
    static constexpr std::size_t UNIT = 8;
    static constexpr bool KEEPS_LAST_INPUT = true;
    static Halves start(const DesChain& chain) {
        return permuted(load(chain.first ? chain.vector.data() : chain.value.chain_out.data.data()));
    }
    static Halves ahead(const std::uint8_t* p) { return permuted(load(p)); }
    static Halves input(Halves state, Halves plain) { return state ^ plain; }
    static void chain(Halves out, Halves& state, Halves&, Halves, std::uint8_t*, const DesFastTables&) {
        state = out;
    }
    static void settle(Halves state, std::uint8_t* p) { store(p, unpermuted(state)); }
    static void finish(const Lane& lane, ChainRegister& value) {
        store(value.chain_in.data.data(), unpermuted(lane.last));
        store(value.chain_out.data.data(), unpermuted(lane.state));
    }
};

// The feedback modes encrypt their state, start from chain_in and leave the
// last DES output in chain_out.
struct Feedback {
    static constexpr bool KEEPS_LAST_INPUT = false;
    static Halves start(const DesChain& chain) {
        return permuted(load(chain.first ? chain.vector.data() : chain.value.chain_in.data.data()));
    }
    static Halves input(Halves state, Halves) { return state; }
    static void finish(const Lane& lane, ChainRegister& value) {
        store(value.chain_in.data.data(), unpermuted(lane.state));
        store(value.chain_out.data.data(), unpermuted(lane.last));
        value.chain_out.terminator = 0;  // written as a DES output block
    }
};

struct CfbEncrypt : Feedback {
    static constexpr std::size_t UNIT = 8;
    static Halves ahead(const std::uint8_t* p) { return permuted(load(p)); }
    static void chain(Halves out, Halves& state, Halves& last, Halves plain, std::uint8_t*, const DesFastTables&) {
        last = out;
        state = out ^ plain;  // the ciphertext, the next DES input
    }
    static void settle(Halves state, std::uint8_t* p) { store(p, unpermuted(state)); }
};

struct Ofb : Feedback {
    static constexpr std::size_t UNIT = 8;
    static Halves ahead(const std::uint8_t*) { return {}; }
    static void chain(Halves out, Halves& state, Halves& last, Halves, std::uint8_t*, const DesFastTables&) {
        last = out;
        state = out;
    }
    static void settle(Halves state, std::uint8_t* p) { store(p, load(p) ^ unpermuted(state)); }
};

// The 8-bit modes keep their shift register permuted. Each byte of the
// permuted halves gathers one bit column of the register's eight bytes, byte
// 7 in its top bit (held one place left by the rotation of the halves), so
// dropping byte 0 and appending a byte is a one-bit shift of every byte plus
// the spread bits of the new byte.
Halves shifted_in(const DesFastTables& tables, Halves shift_register, std::uint8_t incoming) {
    const auto& spread = tables.byte_in[incoming];
    return {(std::rotr(shift_register.l, 1) & 0xfefefefeu) | spread[0],
            (std::rotr(shift_register.r, 1) & 0xfefefefeu) | spread[1]};
}

// Byte 0 of the DES output from its permuted halves: the lowest bit of each
// byte (held one place left), alternately from the right and the left half.
std::uint8_t first_output_byte(Halves output) {
    std::uint32_t bits = (((output.r & 0x02020202u) << 1) | (output.l & 0x02020202u)) >> 1;
    bits |= bits >> 6;
    bits |= bits >> 12;
    return static_cast<std::uint8_t>(bits);
}

// CFB8 encryption feeds back the ciphertext byte, OFB8 the key stream byte;
// the byte is written at once.
template <bool FEED_KEY_STREAM>
struct EightBit : Feedback {
    static constexpr std::size_t UNIT = 1;
    static Halves ahead(const std::uint8_t*) { return {}; }
    static void chain(Halves out, Halves& state, Halves& last, Halves, std::uint8_t* p, const DesFastTables& tables) {
        last = out;
        const std::uint8_t stream = first_output_byte(out);
        *p = static_cast<std::uint8_t>(*p ^ stream);
        state = shifted_in(tables, state, FEED_KEY_STREAM ? stream : *p);
    }
    static void settle(Halves, std::uint8_t*) {}
};

// Rounds `first` to `last` - 1 (an even count) of each lane, interleaved.
template <std::size_t N>
inline void rounds(const DesFastTables& tables, std::uint32_t (&l)[N], std::uint32_t (&r)[N], unsigned first,
                   unsigned last) {
    const auto& keyed = tables.keyed_sp;
#pragma GCC unroll 8
    for (unsigned n = first; n < last; n += 2) {
        for (std::size_t w = 0; w < N; ++w) l[w] ^= des_fast_keyed_f(r[w], keyed[n]);
        for (std::size_t w = 0; w < N; ++w) r[w] ^= des_fast_keyed_f(l[w], keyed[n + 1]);
    }
}

// `steps` units of each of the first N lanes, their rounds interleaved. The
// lanes' values live in locals for the loop: stores to the data cannot touch
// them, so they stay in registers.
//
// The work off the chain is placed in program order where it does not delay
// the chain: the permutation of the next step's data before this step's
// rounds, and the output of the previous step between this step's eighth and
// ninth rounds. Placed right after the rounds, it takes the ports that the
// first rounds of the next step wait for.
template <class Kind, std::size_t N>
void advance(Lane* lanes, std::size_t steps) {
    const DesFastTables& tables = des_fast_tables();
    Halves state[N];
    Halves last[N];
    std::uint8_t* data[N];
    Halves pending[N];   // this step's data, permuted
    Halves upcoming[N]{};  // the next step's
    for (std::size_t w = 0; w < N; ++w) {
        state[w] = lanes[w].state;
        last[w] = lanes[w].last;
        data[w] = lanes[w].data;
        pending[w] = Kind::ahead(data[w]);
    }
    for (std::size_t step = 0; step < steps; ++step) {
        const bool more = step + 1 < steps;
        std::uint32_t l[N];
        std::uint32_t r[N];
        for (std::size_t w = 0; w < N; ++w) {
            const Halves in = Kind::input(state[w], pending[w]);
            l[w] = in.l;
            r[w] = in.r;
            // Kept from the final step only, so that it holds no register
            // through the rounds of the others.
            if (Kind::KEEPS_LAST_INPUT && !more) last[w] = in;
            if (more) upcoming[w] = Kind::ahead(data[w] + Kind::UNIT);
        }
        rounds(tables, l, r, 0, 8);
        if (step != 0) {
            for (std::size_t w = 0; w < N; ++w) Kind::settle(state[w], data[w] - Kind::UNIT);
        }
        rounds(tables, l, r, 8, 16);
        for (std::size_t w = 0; w < N; ++w) {
            Kind::chain({r[w], l[w]}, state[w], last[w], pending[w], data[w], tables);  // the halves exchanged
            pending[w] = upcoming[w];
            data[w] += Kind::UNIT;
        }
    }
    for (std::size_t w = 0; w < N; ++w) {
        Kind::settle(state[w], data[w] - Kind::UNIT);
        lanes[w].state = state[w];
        lanes[w].last = last[w];
        lanes[w].data = data[w];
        lanes[w].left -= steps;
    }
}

// The loop for 1 to CHAIN_LANES busy lanes.
template <class Kind, std::size_t... N>
void advance_busy(Lane* lanes, std::size_t busy, std::size_t steps, std::index_sequence<N...>) {
    ((busy == N + 1 ? advance<Kind, N + 1>(lanes, steps) : void()), ...);
}

template <class Kind>
void run_kind(std::span<const ChainRun> runs) {
    std::array<Lane, CHAIN_LANES> lanes{};
    std::size_t busy = 0;
    std::size_t next = 0;
    for (;;) {
        for (; busy < lanes.size() && next < runs.size(); ++next) {
            const ChainRun& run = runs[next];
            const std::size_t units = run.data.size() / Kind::UNIT;
            if (units != 0) {
                lanes[busy++] = {run.chain, run.data.data(), units, Kind::start(*run.chain), {}};
            }
        }
        if (busy == 0) break;
        std::size_t steps = lanes[0].left;
        for (std::size_t w = 1; w < busy; ++w) steps = std::min(steps, lanes[w].left);
        advance_busy<Kind>(lanes.data(), busy, steps, std::make_index_sequence<CHAIN_LANES>{});
        // Ended chains leave their lanes; the others close up.
        std::size_t kept = 0;
        for (std::size_t w = 0; w < busy; ++w) {
            if (lanes[w].left != 0) {
                lanes[kept++] = lanes[w];
                continue;
            }
            DesChain& chain = *lanes[w].chain;
            chain.value.chain_in.count = 8;
            chain.value.chain_out.count = 8;
            Kind::finish(lanes[w], chain.value);
            chain.first = false;
        }
        busy = kept;
    }
    wipe_memory(lanes.data(), sizeof lanes, 0);
}

template <class Kind>
bool is_kind(const DesChain& chain) {
    switch (chain.mode) {
        case CipherMode::Cbc: return std::is_same_v<Kind, CbcEncrypt> && chain.encrypt;
        case CipherMode::Cfb: return std::is_same_v<Kind, CfbEncrypt> && chain.encrypt;
        case CipherMode::Cfb8: return std::is_same_v<Kind, EightBit<false>> && chain.encrypt;
        case CipherMode::Ofb: return std::is_same_v<Kind, Ofb>;
        case CipherMode::Ofb8: return std::is_same_v<Kind, EightBit<true>>;
        default: return false;
    }
}

// The runs of one kind go through its loop together.
template <class Kind>
void run_of_kind(std::span<const ChainRun> runs) {
    if (runs.size() == 1) {
        if (is_kind<Kind>(*runs[0].chain)) run_kind<Kind>(runs);
        return;
    }
    std::vector<ChainRun> mine;
    for (const ChainRun& run : runs) {
        if (is_kind<Kind>(*run.chain)) mine.push_back(run);
    }
    if (!mine.empty()) run_kind<Kind>(mine);
}

}  // namespace

void run_serial_chains(std::span<const ChainRun> runs) {
    run_of_kind<CbcEncrypt>(runs);
    run_of_kind<CfbEncrypt>(runs);
    run_of_kind<Ofb>(runs);
    run_of_kind<EightBit<false>>(runs);
    run_of_kind<EightBit<true>>(runs);
}

}  // namespace kobalt
