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
#include "des/wide_round.h"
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

// Bytes to the wide halves of the block after the initial permutation, and
// back.
WideHalves wide_block(const std::uint8_t* p) {
    Halves h = load(p);
    des_fast_ip(h.l, h.r);
    return widen(h.l, h.r);
}

Halves unwidened(WideHalves w) {
    Halves h{narrow(w.l), narrow(w.r)};
    des_fast_fp(h.l, h.r);
    return h;
}

// The rounds take a block in wide halves with K1 folded into the right one
// and give it back with K16 there instead (wide_round.h). A value keyed for
// the rounds' input, or as their output, is that XOR away from its plain wide
// halves.
WideHalves input_key(const DesFastTables& tables) { return {0, tables.wide_first_key}; }
WideHalves output_key(const DesFastTables& tables) { return {0, tables.wide_last_key}; }

// One chain in a lane. The rounds take and give wide halves, so chaining an
// output into the next input needs no permutation nor any change of form at
// all; the inverse permutation of an output and the initial permutation of
// the next data lie off that chain.
struct Lane {
    DesChain* chain;
    std::uint8_t* data;  // the next unit
    std::size_t left;    // units still to do
    WideHalves state;    // the chaining value the next DES input is made from
    WideHalves last;     // CBC: the last DES input; the others: the last DES output
};

// Each kind says where its chain starts and what it leaves in the chain's
// register, and splits a step into what lies on the chain and what does not:
//   ahead(p)        the data of a step, made ready one step early;
//   input(state, d) the DES input from the state and that data;
//   chain(out, ...) the state after the DES output (on the chain);
//   settle(state, p) the step's output written to the data (off the chain).
// Each XOR on the chain is one XOR per half: the keys that the rounds want
// folded in and out are carried by the data made ready early.
//
// CBC keeps as its state the last DES output (the ciphertext), keyed as the
// rounds give it; the data comes with K16 ^ K1, which turns it into the next
// input.
struct CbcEncrypt {
    static constexpr std::size_t UNIT = 8;
    static constexpr bool KEEPS_LAST_INPUT = true;
    static WideHalves start(const DesChain& chain, const DesFastTables& tables) {
        return wide_block(chain.first ? chain.vector.data() : chain.value.chain_out.data.data()) ^ output_key(tables);
    }
    static WideHalves ahead(const std::uint8_t* p, const DesFastTables& tables) {
        return wide_block(p) ^ input_key(tables) ^ output_key(tables);
    }
    static WideHalves input(WideHalves state, WideHalves plain) { return state ^ plain; }
    static void chain(WideHalves out, WideHalves& state, WideHalves&, WideHalves, std::uint8_t*,
                      const DesFastTables&) {
        state = out;
    }
    static void settle(WideHalves state, std::uint8_t* p, const DesFastTables& tables) {
        store(p, unwidened(state ^ output_key(tables)));
    }
    static void finish(const Lane& lane, ChainRegister& value, const DesFastTables& tables) {
        store(value.chain_in.data.data(), unwidened(lane.last ^ input_key(tables)));
        store(value.chain_out.data.data(), unwidened(lane.state ^ output_key(tables)));
    }
};

// The feedback modes keep as their state the next DES input, keyed for the
// rounds; they start from chain_in and leave the last DES output in
// chain_out.
struct Feedback {
    static constexpr bool KEEPS_LAST_INPUT = false;
    static WideHalves start(const DesChain& chain, const DesFastTables& tables) {
        return wide_block(chain.first ? chain.vector.data() : chain.value.chain_in.data.data()) ^ input_key(tables);
    }
    static WideHalves input(WideHalves state, WideHalves) { return state; }
    static void finish(const Lane& lane, ChainRegister& value, const DesFastTables& tables) {
        store(value.chain_in.data.data(), unwidened(lane.state ^ input_key(tables)));
        store(value.chain_out.data.data(), unwidened(lane.last ^ output_key(tables)));
        value.chain_out.terminator = 0;  // written as a DES output block
    }
};

struct CfbEncrypt : Feedback {
    static constexpr std::size_t UNIT = 8;
    static WideHalves ahead(const std::uint8_t* p, const DesFastTables& tables) {
        return wide_block(p) ^ input_key(tables) ^ output_key(tables);
    }
    static void chain(WideHalves out, WideHalves& state, WideHalves& last, WideHalves plain, std::uint8_t*,
                      const DesFastTables&) {
        last = out;
        state = out ^ plain;  // the ciphertext, the next DES input
    }
    static void settle(WideHalves state, std::uint8_t* p, const DesFastTables& tables) {
        store(p, unwidened(state ^ input_key(tables)));
    }
};

struct Ofb : Feedback {
    static constexpr std::size_t UNIT = 8;
    static WideHalves ahead(const std::uint8_t*, const DesFastTables& tables) {
        return input_key(tables) ^ output_key(tables);
    }
    static void chain(WideHalves out, WideHalves& state, WideHalves& last, WideHalves turn, std::uint8_t*,
                      const DesFastTables&) {
        last = out;
        state = out ^ turn;
    }
    static void settle(WideHalves state, std::uint8_t* p, const DesFastTables& tables) {
        store(p, load(p) ^ unwidened(state ^ input_key(tables)));
    }
};

// The 8-bit modes shift their register on the permuted halves. Each byte of
// the permuted halves gathers one bit column of the register's eight bytes,
// byte 7 in its top bit (held one place left by the rotation of the halves),
// so dropping byte 0 and appending a byte is a one-bit shift of every byte
// plus the spread bits of the new byte. The shift is done on the halves out
// of their wide form; it waits for no DES output. On the chain lie only the
// output byte and the spread bits of the byte fed back, taken in wide form.
WideHalves shifted(WideHalves shift_register, const DesFastTables& tables) {
    const WideHalves plain = shift_register ^ input_key(tables);
    const std::uint32_t l = std::rotr(narrow(plain.l), 1) & 0xfefefefeu;
    const std::uint32_t r = std::rotr(narrow(plain.r), 1) & 0xfefefefeu;
    return widen(l, r) ^ input_key(tables);
}

WideHalves spread(const DesFastTables& tables, std::uint8_t incoming) {
    const auto& words = tables.wide_byte_in[incoming];
    return {words[0], words[1]};
}

// Byte 0 of a DES output from its permuted halves: the lowest bit of each
// byte (held one place left), alternately from the right and the left half.
// Those bits lie in the low words of the wide halves as they lie in the
// halves, and the byte is linear in them, so the key in an output's right
// half comes off as a byte of its own.
std::uint8_t first_output_byte(std::uint32_t l, std::uint32_t r) {
    std::uint32_t bits = (((r & 0x02020202u) << 1) | (l & 0x02020202u)) >> 1;
    bits |= bits >> 6;
    bits |= bits >> 12;
    return static_cast<std::uint8_t>(bits);
}

std::uint8_t first_output_byte(WideHalves out, const DesFastTables& tables) {
    const std::uint8_t keyed = first_output_byte(static_cast<std::uint32_t>(out.l), static_cast<std::uint32_t>(out.r));
    return static_cast<std::uint8_t>(keyed ^ first_output_byte(0, static_cast<std::uint32_t>(tables.wide_last_key)));
}

// CFB8 encryption feeds back the ciphertext byte, OFB8 the key stream byte;
// the byte is written at once.
template <bool FEED_KEY_STREAM>
struct EightBit : Feedback {
    static constexpr std::size_t UNIT = 1;
    static WideHalves ahead(const std::uint8_t*, const DesFastTables&) { return {}; }
    static void chain(WideHalves out, WideHalves& state, WideHalves& last, WideHalves, std::uint8_t* p,
                      const DesFastTables& tables) {
        last = out;
        const WideHalves kept = shifted(state, tables);
        const std::uint8_t stream = first_output_byte(out, tables);
        const auto fed = static_cast<std::uint8_t>(*p ^ stream);
        *p = fed;
        state = kept ^ spread(tables, FEED_KEY_STREAM ? stream : fed);
    }
    static void settle(WideHalves, std::uint8_t*, const DesFastTables&) {}
};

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
    WideHalves state[N];
    WideHalves last[N];
    std::uint8_t* data[N];
    WideHalves pending[N];     // this step's data, made ready
    WideHalves upcoming[N]{};  // the next step's
    for (std::size_t w = 0; w < N; ++w) {
        state[w] = lanes[w].state;
        last[w] = lanes[w].last;
        data[w] = lanes[w].data;
        pending[w] = Kind::ahead(data[w], tables);
    }
    for (std::size_t step = 0; step < steps; ++step) {
        const bool more = step + 1 < steps;
        std::uint64_t l[N];
        std::uint64_t r[N];
        for (std::size_t w = 0; w < N; ++w) {
            const WideHalves in = Kind::input(state[w], pending[w]);
            l[w] = in.l;
            r[w] = in.r;
            // Kept from the final step only, so that it holds no register
            // through the rounds of the others.
            if (Kind::KEEPS_LAST_INPUT && !more) last[w] = in;
            if (more) upcoming[w] = Kind::ahead(data[w] + Kind::UNIT, tables);
        }
        des_wide_rounds(tables, l, r, 0, 8);
        if (step != 0) {
            for (std::size_t w = 0; w < N; ++w) Kind::settle(state[w], data[w] - Kind::UNIT, tables);
        }
        des_wide_rounds(tables, l, r, 8, 16);
        for (std::size_t w = 0; w < N; ++w) {
            // The output halves exchanged: R16, then L16.
            Kind::chain({r[w], l[w]}, state[w], last[w], pending[w], data[w], tables);
            pending[w] = upcoming[w];
            data[w] += Kind::UNIT;
        }
    }
    for (std::size_t w = 0; w < N; ++w) {
        Kind::settle(state[w], data[w] - Kind::UNIT, tables);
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
    const DesFastTables& tables = des_fast_tables();
    std::array<Lane, CHAIN_LANES> lanes{};
    std::size_t busy = 0;
    std::size_t next = 0;
    for (;;) {
        for (; busy < lanes.size() && next < runs.size(); ++next) {
            const ChainRun& run = runs[next];
            const std::size_t units = run.data.size() / Kind::UNIT;
            if (units != 0) {
                lanes[busy++] = {run.chain, run.data.data(), units, Kind::start(*run.chain, tables), {}};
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
            Kind::finish(lanes[w], chain.value, tables);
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

void run_table_chains(std::span<const ChainRun> runs) {
    run_of_kind<CbcEncrypt>(runs);
    run_of_kind<CfbEncrypt>(runs);
    run_of_kind<Ofb>(runs);
    run_of_kind<EightBit<false>>(runs);
    run_of_kind<EightBit<true>>(runs);
}

}  // namespace kobalt
