// The serial modes (CBC, CFB and CFB8 encryption, OFB, OFB8) for many chains
// at once, through the bitsliced kernel. Each chain's next DES input waits
// for its previous output, but the chains of different files do not wait for
// each other: one step takes the next DES input of every chain in hand,
// ciphers them all in one pass of the slice circuits, and gives each chain
// its output. A step costs a slice whether its lanes are all busy or not, so
// the slice width is chosen from the number of chains in hand; when a chain
// ends, the next waiting one takes its lane, and when too few are left for
// a slice to pay, the rest go to the table loop (chain_lanes.cpp).
#include <algorithm>
#include <array>
#include <bit>
#include <cstring>
#include <vector>

#include "des/bitslice.h"
#include "des/chain_kernel.h"
#include "platform/secret.h"

namespace kobalt {
namespace {

// The widest slice of any path: the most chains in hand at once.
constexpr std::size_t MOST_LANES = 512;

// What a step costs, in nanoseconds, measured on an x86 server core with
// AVX-512 (see bench/engine.cpp, "several chains per call"): one slice of
// each path, the work of each busy lane around it, and one chain's step in
// the table loop with its lanes full. Only their ratios matter.
constexpr std::size_t slice_time(BitslicePath path) {
    switch (path) {
    case BitslicePath::Avx2: return 1550;
    case BitslicePath::Avx512Vl: return 1100;
    case BitslicePath::Avx512: return 1650;
    default: return 1400;
    }
}
constexpr std::size_t LANE_TIME = 2;
constexpr std::size_t TABLE_STEP_TIME = 33;

constexpr BitslicePath PATHS[] = {BitslicePath::Portable, BitslicePath::Avx2, BitslicePath::Avx512Vl,
                                  BitslicePath::Avx512};

// How a step of `busy` chains is cheapest: as `slices` slices of `path`, or
// (when `sliced` is false) in the table loop.
struct SlicePlan {
    bool sliced = false;
    BitslicePath path = BitslicePath::Portable;
    std::size_t slices = 0;
};

SlicePlan plan_for(std::size_t busy) {
    SlicePlan plan;
    std::size_t best = busy * TABLE_STEP_TIME;
    for (BitslicePath path : PATHS) {
        if (!bitslice_path_allowed(path)) continue;
        const std::size_t width = bitslice_width(path);
        const std::size_t slices = (busy + width - 1) / width;
        const std::size_t cost = slices * slice_time(path) + busy * LANE_TIME;
        if (cost < best) {
            best = cost;
            plan = {true, path, slices};
        }
    }
    return plan;
}

std::uint64_t load8(const std::uint8_t* p) {
    std::uint64_t value;
    std::memcpy(&value, p, 8);
    return value;
}

void store8(std::uint8_t* p, std::uint64_t value) { std::memcpy(p, &value, 8); }

// Drops the first byte of the 8-byte register at `p` and appends `incoming`.
void shift_in(std::uint8_t* p, std::uint8_t incoming) {
    std::uint64_t value = load8(p);
    if constexpr (std::endian::native == std::endian::little) {
        value = (value >> 8) | (std::uint64_t{incoming} << 56);
    } else {
        value = (value << 8) | incoming;
    }
    store8(p, value);
}

// Each lane has an 8-byte DES input `in` and output `out` in the slices.
// Each kind says where its chain starts, makes the step's input, applies the
// step's output to the data, and leaves in the chain's register what the
// table loop leaves: the last DES input and output for CBC, the next DES
// input and the last output for the feedback modes.
//
// CBC keeps its chaining value (the last ciphertext) in `out`.
struct SlicedCbc {
    static constexpr std::size_t UNIT = 8;
    static void start(const DesChain& chain, std::uint8_t*, std::uint8_t* out) {
        std::memcpy(out, chain.first ? chain.vector.data() : chain.value.chain_out.data.data(), 8);
    }
    static void input(std::uint8_t* in, const std::uint8_t* out, const std::uint8_t* p) {
        store8(in, load8(out) ^ load8(p));
    }
    static void apply(std::uint8_t*, const std::uint8_t* out, std::uint8_t* p) { std::memcpy(p, out, 8); }
    static void finish(ChainRegister& value, const std::uint8_t* in, const std::uint8_t* out) {
        std::memcpy(value.chain_in.data.data(), in, 8);
        std::memcpy(value.chain_out.data.data(), out, 8);
    }
};

// The feedback modes keep their next DES input in `in`.
struct SlicedFeedback {
    static void start(const DesChain& chain, std::uint8_t* in, std::uint8_t*) {
        std::memcpy(in, chain.first ? chain.vector.data() : chain.value.chain_in.data.data(), 8);
    }
    static void input(std::uint8_t*, const std::uint8_t*, const std::uint8_t*) {}
    static void finish(ChainRegister& value, const std::uint8_t* in, const std::uint8_t* out) {
        std::memcpy(value.chain_in.data.data(), in, 8);
        std::memcpy(value.chain_out.data.data(), out, 8);
        value.chain_out.terminator = 0;  // written as a DES output block
    }
};

struct SlicedCfb : SlicedFeedback {
    static constexpr std::size_t UNIT = 8;
    static void apply(std::uint8_t* in, const std::uint8_t* out, std::uint8_t* p) {
        const std::uint64_t ciphertext = load8(p) ^ load8(out);
        store8(p, ciphertext);
        store8(in, ciphertext);
    }
};

struct SlicedOfb : SlicedFeedback {
    static constexpr std::size_t UNIT = 8;
    static void apply(std::uint8_t* in, const std::uint8_t* out, std::uint8_t* p) {
        store8(p, load8(p) ^ load8(out));
        std::memcpy(in, out, 8);
    }
};

// CFB8 encryption feeds back the ciphertext byte, OFB8 the key stream byte.
template <bool FEED_KEY_STREAM>
struct SlicedEightBit : SlicedFeedback {
    static constexpr std::size_t UNIT = 1;
    static void apply(std::uint8_t* in, const std::uint8_t* out, std::uint8_t* p) {
        const auto fed = static_cast<std::uint8_t>(*p ^ out[0]);
        *p = fed;
        shift_in(in, FEED_KEY_STREAM ? out[0] : fed);
    }
};

// One chain in a lane.
struct Lane {
    DesChain* chain;
    std::uint8_t* data;  // the next unit
    std::size_t left;    // units still to do
    bool stepped;        // at least one unit done here
};

// Bytes of each lane's data staged at once: a cache line.
constexpr std::size_t STAGED_BYTES = 64;

// The lanes' DES inputs and outputs, lane k at bytes 8k to 8k + 7 (lanes
// beyond the busy ones are ciphered too and their results ignored), and the
// data of the next steps, step by step: the units of one step of every lane
// side by side. Each lane's data lies in a buffer of its own, often at the
// same offset in a page as the others, so that a step reading one unit from
// each would make them all compete for the same cache sets; staged, each
// lane's line is read and written once.
struct LaneBlocks {
    alignas(64) std::array<std::uint8_t, 8 * MOST_LANES> in{};
    alignas(64) std::array<std::uint8_t, 8 * MOST_LANES> out{};
    alignas(64) std::array<std::uint8_t, STAGED_BYTES * MOST_LANES> staged{};

    LaneBlocks() = default;
    LaneBlocks(const LaneBlocks&) = delete;
    LaneBlocks& operator=(const LaneBlocks&) = delete;
    ~LaneBlocks() {
        wipe_memory(in.data(), in.size(), 0);
        wipe_memory(out.data(), out.size(), 0);
        wipe_memory(staged.data(), staged.size(), 0);
    }
};

template <class Kind>
void finish(const Lane& lane, const LaneBlocks& blocks, std::size_t k) {
    DesChain& chain = *lane.chain;
    chain.value.chain_in.count = 8;
    chain.value.chain_out.count = 8;
    Kind::finish(chain.value, blocks.in.data() + 8 * k, blocks.out.data() + 8 * k);
    chain.first = false;
}

// `steps` units of each busy lane, each step `plan.slices` slices; the data
// staged a line of each lane at a time.
template <class Kind>
void advance(Lane* lanes, std::size_t busy, LaneBlocks& blocks, const SlicePlan& plan, std::size_t steps) {
    constexpr std::size_t UNIT = Kind::UNIT;
    constexpr std::size_t ROW = UNIT * MOST_LANES;  // the staged units of one step
    std::uint8_t* const in = blocks.in.data();
    std::uint8_t* const out = blocks.out.data();
    std::uint8_t* const staged = blocks.staged.data();
    for (std::size_t done = 0; done < steps;) {
        const std::size_t count = std::min(STAGED_BYTES / UNIT, steps - done);
        for (std::size_t k = 0; k < busy; ++k) {
            const std::uint8_t* p = lanes[k].data;
            __builtin_prefetch(p + STAGED_BYTES, 1);
            for (std::size_t s = 0; s < count; ++s) std::memcpy(staged + ROW * s + UNIT * k, p + UNIT * s, UNIT);
        }
        for (std::size_t s = 0; s < count; ++s) {
            std::uint8_t* const units = staged + ROW * s;
            for (std::size_t k = 0; k < busy; ++k) Kind::input(in + 8 * k, out + 8 * k, units + UNIT * k);
            des_bitslice_crypt_slices(plan.path, in, out, plan.slices, true);
            for (std::size_t k = 0; k < busy; ++k) Kind::apply(in + 8 * k, out + 8 * k, units + UNIT * k);
        }
        for (std::size_t k = 0; k < busy; ++k) {
            std::uint8_t* p = lanes[k].data;
            for (std::size_t s = 0; s < count; ++s) std::memcpy(p + UNIT * s, staged + ROW * s + UNIT * k, UNIT);
            lanes[k].data = p + UNIT * count;
        }
        done += count;
    }
}

template <class Kind>
void run_sliced(std::span<const ChainRun> runs) {
    std::array<Lane, MOST_LANES> lanes{};
    LaneBlocks blocks;
    std::size_t busy = 0;
    std::size_t next = 0;
    for (;;) {
        for (; busy < lanes.size() && next < runs.size(); ++next) {
            const ChainRun& run = runs[next];
            const std::size_t units = run.data.size() / Kind::UNIT;
            if (units == 0) continue;
            lanes[busy] = {run.chain, run.data.data(), units, false};
            Kind::start(*run.chain, blocks.in.data() + 8 * busy, blocks.out.data() + 8 * busy);
            ++busy;
        }
        if (busy == 0) return;
        const SlicePlan plan = plan_for(busy);
        if (!plan.sliced) break;  // no chain waits: every lane is filled first
        std::size_t steps = lanes[0].left;
        for (std::size_t k = 1; k < busy; ++k) steps = std::min(steps, lanes[k].left);
        advance<Kind>(lanes.data(), busy, blocks, plan, steps);
        for (std::size_t k = 0; k < busy; ++k) {
            lanes[k].left -= steps;
            lanes[k].stepped = true;
        }
        // Ended chains leave; the last busy lane takes each place left.
        for (std::size_t k = 0; k < busy;) {
            if (lanes[k].left != 0) {
                ++k;
                continue;
            }
            finish<Kind>(lanes[k], blocks, k);
            if (k != --busy) {
                lanes[k] = lanes[busy];
                std::memcpy(blocks.in.data() + 8 * k, blocks.in.data() + 8 * busy, 8);
                std::memcpy(blocks.out.data() + 8 * k, blocks.out.data() + 8 * busy, 8);
            }
        }
    }
    // Too few chains for a slice: the rest of each goes to the table loop,
    // from the value its steps here left.
    std::vector<ChainRun> rest;
    rest.reserve(busy);
    for (std::size_t k = 0; k < busy; ++k) {
        if (lanes[k].stepped) finish<Kind>(lanes[k], blocks, k);
        rest.push_back({lanes[k].chain, std::span(lanes[k].data, lanes[k].left * Kind::UNIT)});
    }
    run_table_chains(rest);
}

// The chains of one mode: sliced when there are enough of them, else back
// to `table`.
template <class Kind>
void run_mode(std::span<const ChainRun> runs, CipherMode mode, std::vector<ChainRun>& table) {
    std::vector<ChainRun> mine;
    for (const ChainRun& run : runs) {
        if (run.chain->mode == mode) mine.push_back(run);
    }
    if (mine.empty()) return;
    if (plan_for(std::min(mine.size(), MOST_LANES)).sliced) {
        run_sliced<Kind>(mine);
    } else {
        table.insert(table.end(), mine.begin(), mine.end());
    }
}

// The widest slice allowed.
std::size_t widest_slice() {
    std::size_t widest = 0;
    for (BitslicePath path : PATHS) {
        if (bitslice_path_allowed(path)) widest = std::max(widest, bitslice_width(path));
    }
    return widest;
}

}  // namespace

void run_serial_chains(std::span<const ChainRun> runs) {
    if (!plan_for(std::min(runs.size(), MOST_LANES)).sliced) {
        run_table_chains(runs);
        return;
    }
    std::vector<ChainRun> table;
    run_mode<SlicedCbc>(runs, CipherMode::Cbc, table);
    run_mode<SlicedCfb>(runs, CipherMode::Cfb, table);
    run_mode<SlicedOfb>(runs, CipherMode::Ofb, table);
    run_mode<SlicedEightBit<false>>(runs, CipherMode::Cfb8, table);
    run_mode<SlicedEightBit<true>>(runs, CipherMode::Ofb8, table);
    run_table_chains(table);
}

std::size_t preferred_chains(CipherMode mode, bool encrypt, std::size_t available) {
    const std::size_t most = std::min(available, widest_slice());
    if (runs_serially(mode, encrypt) && plan_for(most).sliced) return most;
    return std::clamp<std::size_t>(available, 1, CHAIN_LANES);
}

}  // namespace kobalt
