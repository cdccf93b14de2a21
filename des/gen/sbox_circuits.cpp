// Derives the gate circuits of the eight DES S-boxes for the bitsliced engine
// and writes them as C++ templates over a word type.
//
// Every function is handled as a 64-bit truth table over the six S-box
// inputs (bit v of the table is the value for input v; x0 is the most
// significant input bit, the first one of the six in FIPS order). Each output
// bit is split on one input at a time, in a chosen order of the inputs, into
// its two cofactors; a split becomes a 2:1 multiplexer, or a cheaper form
// when the cofactors are related (equal, complementary, one constant, one
// contained in the other, or their difference cheaper to build than the
// second cofactor). Every table built once is reused by all four outputs.
// All 720 input orders are tried, the twenty cheapest again with the outputs
// built in every other sequence, and the cheapest circuit is kept; ties go to
// the first one found, and the search has no random element, so reruns give
// the same output.
// Every circuit is evaluated for all 64 inputs against the table before
// anything is written.
//
// Usage: sbox_gen OUTPUT_FILE      writes the circuits
//        sbox_gen --check FILE    fails unless FILE holds exactly them

#include <algorithm>
#include <array>
#include <cstdint>
#include <cstdio>
#include <fstream>
#include <iostream>
#include <sstream>
#include <stdexcept>
#include <string>
#include <unordered_map>
#include <unordered_set>
#include <utility>
#include <vector>

#include "des/des_constants.h"

namespace {

using Table = std::uint64_t;

constexpr int INPUTS = 6;
constexpr std::size_t ORDERS_RETRIED = 20;
constexpr Table ALL = ~Table{0};

// The engine's own S-boxes (des/des_constants.h): the circuits are checked
// against the very tables the other engines run on.
int sbox_value(int box, int v) {
    return kobalt::des_sbox_value(static_cast<unsigned>(box), static_cast<unsigned>(v));
}

// Truth table of input x_i (x0 is the most significant bit of v).
Table input_table(int i) {
    Table t = 0;
    for (int v = 0; v < 64; ++v) {
        if ((v >> (INPUTS - 1 - i)) & 1) t |= Table{1} << v;
    }
    return t;
}

// Output bit y_m of the box (y0 is the most significant bit of the value).
Table output_table(int box, int m) {
    Table t = 0;
    for (int v = 0; v < 64; ++v) {
        if ((sbox_value(box, v) >> (3 - m)) & 1) t |= Table{1} << v;
    }
    return t;
}

// The cofactors of f for input i, each spread over both halves so that the
// result no longer depends on input i.
Table cofactor(Table f, int i, bool value) {
    const Table mask = input_table(i);
    const int shift = 1 << (INPUTS - 1 - i);
    if (value) {
        const Table part = f & mask;
        return part | (part >> shift);
    }
    const Table part = f & ~mask;
    return part | (part << shift);
}

enum class Op { Input, Not, And, Or, Xor, AndNot, Mux };

// AndNot(a, b) = a & ~b; Mux(s, a, b) = s ? b : a.
struct Gate {
    Op op;
    int a = -1;
    int b = -1;
    int c = -1;
    Table table = 0;
};

// Weighted size: what the operations cost on a machine without a
// three-input instruction (a multiplexer takes three two-input operations).
int op_cost(Op op) {
    switch (op) {
    case Op::Input: return 0;
    case Op::Mux: return 3;
    default: return 1;
    }
}

class Builder {
public:
    explicit Builder(const std::array<int, INPUTS>& order) : order_(order) {
        for (int i = 0; i < INPUTS; ++i) add({Op::Input, i, -1, -1, input_table(i)});
    }

    int build(Table f) { return synthesize(f); }

    const std::vector<Gate>& gates() const { return gates_; }

private:
    int add(Gate g) {
        gates_.push_back(g);
        const int id = static_cast<int>(gates_.size()) - 1;
        index_.emplace(g.table, id);
        return id;
    }
    // Folds a complemented operand into the operation where one exists.
    int plain(int id) const {
        const Gate& g = gates_[static_cast<std::size_t>(id)];
        return g.op == Op::Not ? g.a : -1;
    }
    int gate(Op op, int a, int b, int c = -1) {
        if (op == Op::And && plain(b) >= 0) return gate(Op::AndNot, a, plain(b));
        if (op == Op::And && plain(a) >= 0) return gate(Op::AndNot, b, plain(a));
        if (op == Op::AndNot && plain(b) >= 0) return gate(Op::And, a, plain(b));
        if (op == Op::Xor && plain(a) >= 0 && plain(b) >= 0) return gate(Op::Xor, plain(a), plain(b));
        if (op == Op::Mux && plain(a) >= 0) return gate(Op::Mux, plain(a), c, b);
        const Table x = gates_[static_cast<std::size_t>(a)].table;
        const Table y = gates_[static_cast<std::size_t>(b)].table;
        Table t = 0;
        switch (op) {
        case Op::And: t = x & y; break;
        case Op::Or: t = x | y; break;
        case Op::Xor: t = x ^ y; break;
        case Op::AndNot: t = x & ~y; break;
        case Op::Mux: {
            const Table z = gates_[static_cast<std::size_t>(c)].table;
            t = (x & z) | (~x & y);
            break;
        }
        default: break;
        }
        const auto found = index_.find(t);
        if (found != index_.end()) return found->second;
        return add({op, a, b, c, t});
    }
    int negate(int a) {
        const Table t = ~gates_[static_cast<std::size_t>(a)].table;
        const auto found = index_.find(t);
        if (found != index_.end()) return found->second;
        return add({Op::Not, a, -1, -1, t});
    }

    // The first input in the order that f depends on; -1 for a constant.
    int split_input(Table f) const {
        for (int i : order_) {
            if (cofactor(f, i, false) != cofactor(f, i, true)) return i;
        }
        return -1;
    }

    // Estimated extra cost of f given what is built or planned: the plain
    // multiplexer decomposition with the cheap special cases.
    int estimate(Table f, std::unordered_set<Table>& planned) const {
        if (index_.count(f) || planned.count(f)) return 0;
        if (index_.count(~f) || planned.count(~f)) return 1;
        const int s = split_input(f);
        if (s < 0) return 0;
        const Table f0 = cofactor(f, s, false);
        const Table f1 = cofactor(f, s, true);
        int extra = 0;
        if (f1 == ~f0 || f0 == 0 || f1 == 0 || f1 == ALL) {
            const Table rest = (f0 == 0 || f1 == ALL) ? f1 : f0;
            extra = 1 + (rest == 0 || rest == ALL ? 0 : estimate(rest, planned));
        } else if (f0 == ALL) {
            extra = 2 + estimate(f1, planned);
        } else {
            extra = op_cost(Op::Mux) + estimate(f0, planned) + estimate(f1, planned);
        }
        planned.insert(f);
        return extra;
    }
    int estimate_pair(Table a, Table b) const {
        std::unordered_set<Table> planned;
        const int first = estimate(a, planned);
        return first + estimate(b, planned);
    }

    int synthesize(Table f) {
        if (const auto found = index_.find(f); found != index_.end()) return found->second;
        if (const auto found = index_.find(~f); found != index_.end()) return negate(found->second);
        const int s = split_input(f);
        if (s < 0) throw std::logic_error("constant output");
        const Table f0 = cofactor(f, s, false);
        const Table f1 = cofactor(f, s, true);
        if (f1 == ~f0) return gate(Op::Xor, s, synthesize(f0));
        if (f0 == 0) return gate(Op::And, s, synthesize(f1));
        if (f1 == 0) return gate(Op::AndNot, synthesize(f0), s);
        if (f1 == ALL) return gate(Op::Or, s, synthesize(f0));
        if (f0 == ALL) return negate(gate(Op::AndNot, s, synthesize(f1)));

        // General case: pick the cheapest of the equivalent forms.
        const Table d = f0 ^ f1;
        struct Choice {
            int cost;
            int form;
        };
        std::vector<Choice> choices{
            {op_cost(Op::Mux) + estimate_pair(f0, f1), 0},  // s ? f1 : f0
            {2 + estimate_pair(f0, d), 1},                   // f0 ^ (s & d)
            {2 + estimate_pair(f1, d), 2},                   // f1 ^ (d & ~s)
        };
        if ((f0 & ~f1) == 0) choices.push_back({2 + estimate_pair(f0, f1), 3});  // f0 | (s & f1)
        if ((f1 & ~f0) == 0) choices.push_back({2 + estimate_pair(f1, f0), 4});  // f1 | (f0 & ~s)
        const Choice best = *std::min_element(choices.begin(), choices.end(),
                                              [](const Choice& x, const Choice& y) { return x.cost < y.cost; });
        switch (best.form) {
        case 0: {
            const int a = synthesize(f0);
            const int b = synthesize(f1);
            return gate(Op::Mux, s, a, b);
        }
        case 1: {
            const int a = synthesize(f0);
            const int b = synthesize(d);
            return gate(Op::Xor, a, gate(Op::And, s, b));
        }
        case 2: {
            const int a = synthesize(f1);
            const int b = synthesize(d);
            return gate(Op::Xor, a, gate(Op::AndNot, b, s));
        }
        case 3: {
            const int a = synthesize(f0);
            const int b = synthesize(f1);
            return gate(Op::Or, a, gate(Op::And, s, b));
        }
        default: {
            const int b = synthesize(f1);
            const int a = synthesize(f0);
            return gate(Op::Or, b, gate(Op::AndNot, a, s));
        }
        }
    }

    std::array<int, INPUTS> order_;
    std::vector<Gate> gates_;
    std::unordered_map<Table, int> index_;
};

struct Circuit {
    std::array<int, INPUTS> order{};
    std::vector<Gate> gates;
    std::array<int, 4> outputs{};
    int cost = 0;
};

// Drops the gates that no output uses (a complement made before it was folded
// into an operation) and renumbers the rest.
Circuit compact(const std::array<int, INPUTS>& order, const std::vector<Gate>& gates,
                const std::array<int, 4>& outputs) {
    std::vector<bool> live(gates.size(), false);
    for (int m : outputs) live[static_cast<std::size_t>(m)] = true;
    for (std::size_t n = gates.size(); n-- > 0;) {
        if (!live[n]) continue;
        const Gate& g = gates[n];
        if (g.op == Op::Input) continue;
        for (int k : {g.a, g.b, g.c}) {
            if (k >= 0) live[static_cast<std::size_t>(k)] = true;
        }
    }
    Circuit circuit;
    circuit.order = order;
    std::vector<int> renumbered(gates.size(), -1);
    for (std::size_t n = 0; n < gates.size(); ++n) {
        if (!live[n] && gates[n].op != Op::Input) continue;
        Gate g = gates[n];
        if (g.op != Op::Input) {
            for (int* k : {&g.a, &g.b, &g.c}) {
                if (*k >= 0) *k = renumbered[static_cast<std::size_t>(*k)];
            }
        }
        renumbered[n] = static_cast<int>(circuit.gates.size());
        circuit.gates.push_back(g);
        circuit.cost += op_cost(g.op);
    }
    for (std::size_t m = 0; m < 4; ++m) circuit.outputs[m] = renumbered[static_cast<std::size_t>(outputs[m])];
    return circuit;
}

Circuit build_with(int box, const std::array<int, INPUTS>& order, const std::array<int, 4>& sequence) {
    Builder builder(order);
    std::array<int, 4> outputs{};
    for (int m : sequence) outputs[static_cast<std::size_t>(m)] = builder.build(output_table(box, m));
    return compact(order, builder.gates(), outputs);
}

// Every input order with the outputs built y0 first; then, for the orders
// that came out cheapest, every other sequence of the four outputs (what is
// built first is there to share with the later ones).
Circuit best_circuit(int box) {
    std::array<int, INPUTS> order{0, 1, 2, 3, 4, 5};
    std::array<int, 4> sequence{0, 1, 2, 3};
    std::vector<std::pair<int, std::array<int, INPUTS>>> ranked;
    Circuit best;
    best.cost = -1;
    do {
        Circuit circuit = build_with(box, order, sequence);
        ranked.push_back({circuit.cost, order});
        if (best.cost < 0 || circuit.cost < best.cost) best = std::move(circuit);
    } while (std::next_permutation(order.begin(), order.end()));
    std::stable_sort(ranked.begin(), ranked.end(), [](const auto& a, const auto& b) { return a.first < b.first; });
    for (std::size_t k = 0; k < ranked.size() && k < ORDERS_RETRIED; ++k) {
        std::array<int, 4> seq{0, 1, 2, 3};
        while (std::next_permutation(seq.begin(), seq.end())) {
            Circuit circuit = build_with(box, ranked[k].second, seq);
            if (circuit.cost < best.cost) best = std::move(circuit);
        }
    }
    return best;
}

// Runs the circuit on all 64 inputs at once (one truth-table bit per input)
// and compares every output with the table.
bool circuit_matches(int box, const Circuit& circuit) {
    std::vector<Table> value(circuit.gates.size());
    for (std::size_t n = 0; n < circuit.gates.size(); ++n) {
        const Gate& g = circuit.gates[n];
        const auto at = [&](int k) { return value[static_cast<std::size_t>(k)]; };
        switch (g.op) {
        case Op::Input: value[n] = input_table(g.a); break;
        case Op::Not: value[n] = ~at(g.a); break;
        case Op::And: value[n] = at(g.a) & at(g.b); break;
        case Op::Or: value[n] = at(g.a) | at(g.b); break;
        case Op::Xor: value[n] = at(g.a) ^ at(g.b); break;
        case Op::AndNot: value[n] = at(g.a) & ~at(g.b); break;
        case Op::Mux: value[n] = (at(g.a) & at(g.c)) | (~at(g.a) & at(g.b)); break;
        }
    }
    for (int v = 0; v < 64; ++v) {
        int result = 0;
        for (int m = 0; m < 4; ++m) {
            const Table out = value[static_cast<std::size_t>(circuit.outputs[static_cast<std::size_t>(m)])];
            result = (result << 1) | static_cast<int>((out >> v) & 1);
        }
        if (result != sbox_value(box, v)) return false;
    }
    return true;
}

std::string name_of(const Circuit& circuit, int id) {
    const Gate& g = circuit.gates[static_cast<std::size_t>(id)];
    std::string name(g.op == Op::Input ? "x" : "t");
    name += std::to_string(g.op == Op::Input ? g.a : id - INPUTS);
    return name;
}

void write_circuit(std::ostream& out, int box, const Circuit& circuit) {
    int counts[7] = {};
    for (const Gate& g : circuit.gates) ++counts[static_cast<int>(g.op)];
    out << "// S" << box + 1 << ": " << circuit.gates.size() - INPUTS << " operations (" << counts[6] << " select, "
        << counts[4] << " xor, " << counts[2] << " and, " << counts[5] << " andnot, " << counts[3] << " or, "
        << counts[1] << " not);\n// inputs split in the order x" << circuit.order[0];
    for (int i = 1; i < INPUTS; ++i) out << ", x" << circuit.order[static_cast<std::size_t>(i)];
    out << ".\n";
    out << "template <typename W>\n";
    out << "inline void des_sbox" << box + 1
        << "(W x0, W x1, W x2, W x3, W x4, W x5, W& y0, W& y1, W& y2, W& y3) {\n";
    for (std::size_t n = INPUTS; n < circuit.gates.size(); ++n) {
        const Gate& g = circuit.gates[n];
        const int id = static_cast<int>(n);
        out << "    const W " << name_of(circuit, id) << " = ";
        const std::string a = name_of(circuit, g.a);
        switch (g.op) {
        case Op::Not: out << "~" << a; break;
        case Op::And: out << a << " & " << name_of(circuit, g.b); break;
        case Op::Or: out << a << " | " << name_of(circuit, g.b); break;
        case Op::Xor: out << a << " ^ " << name_of(circuit, g.b); break;
        case Op::AndNot: out << "and_not(" << a << ", " << name_of(circuit, g.b) << ")"; break;
        case Op::Mux:
            out << "select(" << a << ", " << name_of(circuit, g.b) << ", " << name_of(circuit, g.c) << ")";
            break;
        case Op::Input: break;
        }
        out << ";\n";
    }
    for (int m = 0; m < 4; ++m) {
        out << "    y" << m << " ^= " << name_of(circuit, circuit.outputs[static_cast<std::size_t>(m)]) << ";\n";
    }
    out << "}\n\n";
}

}  // namespace

int main(int argc, char** argv) {
    const bool check = argc == 3 && std::string(argv[1]) == "--check";
    if (argc != 2 && !check) {
        std::cerr << "usage: sbox_gen OUTPUT_FILE | sbox_gen --check FILE\n";
        return 2;
    }
    const char* path = argv[argc - 1];
    for (const auto& box : kobalt::DES_SBOXES) {
        for (const auto& row : box) {
            std::array<int, 16> seen{};
            for (int v : row) ++seen[static_cast<std::size_t>(v)];
            if (std::count(seen.begin(), seen.end(), 1) != 16) {
                std::cerr << "sbox_gen: an S-box row is not a permutation\n";
                return 1;
            }
        }
    }
    std::ostringstream text;
    text << "// Generated by des/gen/sbox_circuits.cpp (target sbox_gen); do not edit.\n"
            "//\n"
            "// The eight DES S-boxes as gate circuits over a word type W, one S-box\n"
            "// evaluation per bit position of the word. x0 to x5 are the six input\n"
            "// bits in FIPS order (x0 and x5 pick the row); the four output bits are\n"
            "// XORed into y0 to y3, y0 the most significant bit of the S-box value.\n"
            "// W provides ~, &, |, ^, and_not(a, b) = a & ~b and select(s, a, b) =\n"
            "// s ? b : a, bit by bit.\n"
            "#pragma once\n\n"
            "namespace kobalt {\n\n";
    int total = 0;
    for (int box = 0; box < 8; ++box) {
        const Circuit circuit = best_circuit(box);
        if (!circuit_matches(box, circuit)) {
            std::cerr << "sbox_gen: circuit for S" << box + 1 << " does not match its table\n";
            return 1;
        }
        total += circuit.cost;
        if (!check) {
            std::cerr << "S" << box + 1 << ": cost " << circuit.cost << ", " << circuit.gates.size() - INPUTS
                      << " operations\n";
        }
        write_circuit(text, box, circuit);
    }
    text << "}  // namespace kobalt\n";
    if (!check) std::cerr << "total cost " << total << "\n";
    if (check) {
        std::ifstream file(path, std::ios::binary);
        std::ostringstream current;
        current << file.rdbuf();
        if (!file || current.str() != text.str()) {
            std::cerr << "sbox_gen: " << path << " differs from the generated circuits\n";
            return 1;
        }
        return 0;
    }
    std::ofstream file(path, std::ios::binary);
    file << text.str();
    if (!file.flush()) {
        std::cerr << "sbox_gen: cannot write " << path << "\n";
        return 1;
    }
    return 0;
}
