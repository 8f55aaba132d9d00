/*
 * Walks a function's blocks from its entry, evaluating each node into a table of values by node,
 * until a block without successors ends the run and the stored output is returned. Loads, stores
 * and copies work on one growing byte array, in which an address is simply an offset. Operations
 * without a case of their own go to the compiler's constant evaluator, and what that cannot
 * evaluate throws.
 */
#include "compiler/shader/api/tests/interpreter.h"

#include <algorithm>
#include <cstring>
#include <stdexcept>
#include <unordered_map>
#include <vector>

#include "compiler/shader/lir/constant.h"
#include "compiler/shader/lir/fold.h"
#include "compiler/shader/lir/symbol.h"

namespace quor::test {

using namespace lir;

namespace {

// Counts blocks entered, not nodes, so that an endless loop ends in an exception instead of a
// hang.
constexpr unsigned kMaxBlocksRun = 1'000'000;
// A fixed pattern keeps runs with undefined values repeatable.
constexpr uint64_t kGarbage = 0x5a5a'5a5a'5a5a'5a5a;

class Interpreter {
 public:
  explicit Interpreter(const Ivec4& input) : input_(input) {}

  Ivec4 run(const Block* block) {
    for (unsigned count = 0; count < kMaxBlocksRun; ++count) {
      for (const Node* node : block->nodes()) {
        // Phis already got their values when control entered the block.
        if (!node->is_phi()) values_[node] = evaluate(node);
      }
      if (block->successors().empty()) return output_;
      const Block* next = block->is_conditional() && values_.at(cmpbep_block_get_terminator_node(block))[0]
                              ? block->if_true()
                              : block->successors()[0];
      // All incoming values are read before any phi is written, as phis take effect together: two
      // phis that swap 1 and 2 would otherwise both end up with the same value.
      std::vector<std::pair<const Node*, cmpbep_value>> entering;
      for (const Node* phi : next->phis())
        entering.emplace_back(phi, values_.at(cmpbep_phi_incoming_value(phi, block)));
      for (const auto& [phi, value] : entering) values_[phi] = value;
      block = next;
    }
    throw std::runtime_error("the shader does not end");
  }

 private:
  template <typename Lane>
  static cmpbep_value per_lane(Type type, Lane lane) {
    cmpbep_value value{type};
    for (unsigned i = 0; i < type.lanes; ++i) value.set(i, lane(i));
    return value;
  }

  // The span points into memory_, which allocate() may move as it grows, so use it at once and do
  // not keep it.
  std::span<uint8_t> memory(uint64_t address, size_t size) {
    if (address + size > memory_.size()) throw std::runtime_error("access outside the memory");
    return std::span(memory_).subspan(address, size);
  }

  void store(uint64_t address, const cmpbep_value& value) {
    const unsigned size = value.type.lane_bytes();
    std::memcpy(memory(address, size * value.type.lanes).data(), value.bytes.data(), size * value.type.lanes);
  }

  uint64_t load_lane(uint64_t address, unsigned size) {
    // Starting from zero leaves the upper bytes clear when the lane is narrower than 64 bits.
    uint64_t lane = 0;
    std::memcpy(&lane, memory(address, size).data(), size);
    return lane;
  }

  // Gives the offset of new, zeroed bytes at the end of the memory; nothing is released during a
  // run. Elements are spread evenly over the size: three in 48 bytes start at 0, 16 and 32.
  cmpbep_value allocate(Type type, uint64_t size, std::span<Node* const> elements = {}) {
    const uint64_t start = memory_.size();
    memory_.resize(start + size);
    for (size_t i = 0; i < elements.size(); ++i)
      store(start + i * size / elements.size(), cmpbep_value::of(elements[i]));
    cmpbep_value address{type};
    address.set(0, start);
    return address;
  }

  cmpbep_value evaluate(const Node* node) {
    std::vector<cmpbep_value> in;
    for (const Node* operand : node->operands) in.push_back(values_.at(operand));
    const Type type = node->type;
    // Reads the operand only when called, so nodes without operands can pass this line.
    const auto signed_lane = [&](unsigned i) { return static_cast<int32_t>(in[0][i]); };
    switch (node->op) {
      case CMPBE_OP_CONSTANT: return cmpbep_value::of(node);
      case CMPBE_OP_UNDEFINED: return per_lane(type, [](unsigned) { return kGarbage; });
      case CMPBE_OP_RETURN: return {};
      case CMPBE_OP_ALLOCA: return allocate(type, node->payload.allocation.size);
      // Each evaluation lays out a fresh copy of the symbol's values, at a new address.
      case CMPBE_OP_SYMBOL_REF: return allocate(type, node->payload.symbol->size, node->payload.symbol->values);
      case CMPBE_OP_INPUT_LOAD_S: return per_lane(type, [&](unsigned i) { return input_[i]; });
      case CMPBE_OP_OUTPUT_STORE_S:
        // Lanes that the stored value lacks become 0: a two-lane value gives {x, y, 0, 0}.
        for (unsigned i = 0; i < output_.size(); ++i)
          output_[i] = i < in[1].type.lanes ? static_cast<int32_t>(in[1][i]) : 0;
        return {};
      case CMPBE_OP_LOAD:
        return per_lane(type,
                        [&](unsigned i) { return load_lane(in[0][0] + i * type.lane_bytes(), type.lane_bytes()); });
      case CMPBE_OP_STORE: store(in[0][0], in[1]); return {};
      case CMPBE_OP_MEMCPY:
        std::memmove(memory(in[0][0], in[2][0]).data(), memory(in[1][0], in[2][0]).data(), in[2][0]);
        return {};
      case CMPBE_OP_IADD: return per_lane(type, [&](unsigned i) { return in[0][i] + in[1][i]; });
      case CMPBE_OP_NOT: return per_lane(type, [&](unsigned i) { return ~in[0][i]; });
      case CMPBE_OP_INEG: return per_lane(type, [&](unsigned i) { return -in[0][i]; });
      case CMPBE_OP_IABS: return per_lane(type, [&](unsigned i) { return signed_lane(i) < 0 ? -in[0][i] : in[0][i]; });
      default:
        if (const std::optional<cmpbep_value> value = cmpbep_eval_node(node, in)) return *value;
        throw std::runtime_error("cannot interpret " + std::string(info(node->op).name));
    }
  }

  const Ivec4 input_;
  Ivec4 output_{};
  std::vector<uint8_t> memory_;
  std::unordered_map<const Node*, cmpbep_value> values_;
};

}  // namespace

// A new Interpreter for each call means that no memory or values carry over.
Ivec4 interpret(const Function* function, const Ivec4& input) { return Interpreter(input).run(function->entry); }

}  // namespace quor::test
