// LIR as text, for tests and for debugging.
#include "compiler/shader/lir/printer.h"

#include <sstream>
#include <unordered_map>

#include "compiler/shader/lir/constant.h"

namespace quor {

using namespace lir;

namespace {

// Looked up by the numeric value of the condition, so the names must stand in the order of the
// enumerators. A condition added to the enumeration without its name here shifts the names behind
// it or indexes past the end.
constexpr std::string_view kConditionNames[] = {"eq",  "ne",  "sge", "sgt", "sle", "slt", "uge", "ugt",
                                                "ule", "ult", "oeq", "une", "oge", "ogt", "ole", "olt"};
constexpr std::string_view kRoundingNames[] = {"up", "down", "zero", "nearest"};

// Gathers all text in one stream. The names of blocks and nodes hold for the function printed
// last, since each function clears them and numbers its own from zero.
class Printer {
 public:
  std::string text() const { return out_.str(); }

  // Ends the line even when there are no entries: the heads of symbols and functions write no line
  // break themselves and count on this one. Numbers are shown signed, so a value with all bits set
  // prints as -1.
  void print(const cmpbep_metadata& metadata) {
    for (const cmpbep_metadata::Entry& entry : metadata.entries()) {
      out_ << " !" << entry.key << '=';
      entry.kind == cmpbep_metadata::Entry::Kind::String ? out_ << entry.text
                                                         : out_ << static_cast<int64_t>(entry.number);
    }
    out_ << '\n';
  }

  void print(const Symbol* symbol) {
    out_ << '@' << symbol->name << " space " << static_cast<int>(symbol->space) << " size " << symbol->size;
    if (symbol->has_address()) out_ << " address " << symbol->address;
    if (symbol->builtin != BuiltinId::None) out_ << " builtin " << static_cast<int>(symbol->builtin);
    print(symbol->metadata);
  }

  // Names every block and node before it prints the first, because phis and branches may refer to
  // records that come later in the text.
  void print(Function* function) {
    cmpbep_block_iter walk;
    cmpbep_block_iter_init_rpo(function, walk);
    std::vector<Block*> blocks = std::move(walk.blocks);
    for (Block* block : function->blocks) {
      // Unreachable blocks follow in the function's own order, so that they show up in the text
      // and references to them have a name.
      if (block->postorder == Block::kUnreachable) blocks.push_back(block);
    }
    names_.clear();
    unsigned values = 0;
    for (size_t i = 0; i < blocks.size(); ++i) {
      names_[blocks[i]] = "bb" + std::to_string(i);
      // The count runs on across blocks and includes nodes without a value: if bb0 holds three
      // nodes, they are %0 to %2 and bb1 begins at %3.
      for (const Node* node : blocks[i]->nodes()) names_[node] = '%' + std::to_string(values++);
    }
    out_ << (function->is_entry_point ? "entry " : "function ") << function->name;
    print(function->metadata);
    for (const Block* block : blocks) print(block);
  }

 private:
  // A record outside the function's listed blocks prints as "?", so a reference to it does not
  // stop the printing of a function in a broken state.
  std::string name(const void* record) const {
    const auto found = names_.find(record);
    return found == names_.end() ? "?" : found->second;
  }

  void print(const Block* block) {
    out_ << name(block) << ":\n";
    for (const Node* node : block->nodes()) print(node);
    // A block that is not conditional, has no successor and does not exit gets no terminator line.
    if (block->is_conditional()) {
      out_ << (block->terminator == CMPBE_TERM_KIND_BRD    ? "  brd "
               : block->terminator == CMPBE_TERM_KIND_BRND ? "  brnd "
                                                           : "  branch ")
           << name(cmpbep_block_get_terminator_node(block)) << ", " << name(block->if_true()) << ", "
           << name(block->if_false()) << '\n';
    } else if (!block->successors().empty()) {
      out_ << "  jump " << name(block->successors()[0]) << '\n';
    } else if (block->terminator == CMPBE_TERM_KIND_EXIT) {
      out_ << "  exit\n";
    }
  }

  void print(const Node* node) {
    out_ << "  " << name(node) << " = " << info(node->op).name << ' ' << cmpbep_type_to_string(node->type);
    print_payload(node);
    for (size_t i = 0; i < node->operands.size(); ++i) {
      out_ << (i ? ", " : " ") << name(cmpbep_node_get_operand(node, i));
      // Operand i of a phi belongs to predecessor i: the two lists run in parallel.
      if (node->is_phi()) out_ << " from " << name(node->incoming[i]);
    }
    out_ << '\n';
  }

  void print_payload(const Node* node) {
    const Payload& payload = node->payload;
    // The opcode table, not the payload itself, tells which member is in use; reading another one
    // would print meaningless data.
    switch (info(node->op).payload) {
      case PayloadKind::None: break;
      case PayloadKind::Condition: out_ << ' ' << kConditionNames[static_cast<size_t>(payload.condition)]; break;
      case PayloadKind::Rounding: out_ << ' ' << kRoundingNames[static_cast<size_t>(payload.rounding)]; break;
      case PayloadKind::Index: out_ << " #" << payload.index; break;
      case PayloadKind::Symbol: out_ << " @" << payload.symbol->name; break;
      case PayloadKind::Callee: out_ << ' ' << payload.callee->name; break;
      case PayloadKind::Allocation:
        out_ << " size " << payload.allocation.size << " align " << payload.allocation.alignment;
        break;
      case PayloadKind::Access: out_ << " align " << payload.access.alignment; break;
      case PayloadKind::Barrier: out_ << " spaces " << payload.barrier.spaces; break;
      case PayloadKind::Subgroup: out_ << " cluster " << payload.subgroup.cluster; break;
      case PayloadKind::Texture:
        if (node->op == CMPBE_OP_DERIVATIVE) {
          out_ << (payload.texture.is_y ? " y" : " x");
        } else {
          out_ << " kind " << payload.texture.sampler_type << " mode " << static_cast<int>(payload.texture.sample_mode);
        }
        break;
      case PayloadKind::Lanes:
        out_ << " .";
        // One digit for each lane of the result, with '~' where the lane is undefined: three lanes
        // that select 2, nothing and 0 print as " .2~0".
        for (unsigned i = 0; i < node->type.lanes; ++i)
          out_ << (payload.lanes.defined(i) ? "0123456789abcdef"[payload.lanes[i] % kMaxLanes] : '~');
        break;
      case PayloadKind::Constant:
        for (unsigned i = 0; i < node->type.lanes; ++i) {
          out_ << ' ';
          node->type.is_float() ? out_ << cmpbep_const_get_lane_double(node, i)
                                : out_ << cmpbep_const_get_lane_sint(node, i);
        }
        break;
    }
  }

  std::ostringstream out_;
  std::unordered_map<const void*, std::string> names_;
};

}  // namespace

// The checks go from the special to the general: no type, then pointers, whose lane count is not
// shown, then scalars and vectors. One lane gives "i32" without a suffix.
std::string cmpbep_type_to_string(Type type) {
  if (type.is_none()) return "void";
  const std::string bits = std::to_string(type.lane_bits());
  if (type.is_pointer()) return "ptr" + bits + '(' + std::to_string(static_cast<int>(type.space)) + ')';
  const std::string scalar = (type.is_float() ? 'f' : type.is_bool() ? 'b' : 'i') + bits;
  return type.lanes == 1 ? scalar : scalar + 'x' + std::to_string(type.lanes);
}

std::string cmpbep_function_print(Function* function) {
  Printer printer;
  printer.print(function);
  return printer.text();
}

std::string cmpbep_module_print(Context& context) {
  Printer printer;
  printer.print(context.metadata());
  for (const auto& symbols : context.module->symbol_lists) {
    for (const Symbol* symbol : symbols) printer.print(symbol);
  }
  for (Function* function : context.module->functions) printer.print(function);
  // The metadata line comes first in the printed text, so its entries land on the same line as
  // "module" and the shader kind.
  return "module " + std::string(cmpbep_shader_kind_short_name(context.kind())) + printer.text();
}

}  // namespace quor
