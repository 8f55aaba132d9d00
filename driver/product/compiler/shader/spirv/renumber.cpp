// Renumbering gives a module with a sparse id space the ids 1, 2, 3... in the order in which they first appear:
//
//   %1000 = OpTypeInt 32 1        %1 = OpTypeInt 32 1
//   %9    = OpConstant %1000 7    %2 = OpConstant %1 7

#include <spirv/unified1/spirv.hpp11>

#include <algorithm>
#include <unordered_map>

#include "compiler/shader/spirv/opcode_table.h"
#include "compiler/shader/spirv/reader.h"
#include "compiler/shader/spirv/validate.h"

namespace quor {
namespace {

using spv::Op;

constexpr uint32_t op(Op opcode) { return static_cast<uint32_t>(opcode); }

// Renumbering covers the instructions up to this opcode, of at most this many words.
constexpr uint32_t kHighestOpcode = 365;
constexpr uint32_t kLongestInstruction = 15;
constexpr uint32_t kWideLiteralBits = 32;

template <typename T>
using ArenaMap = std::unordered_map<uint32_t, T, std::hash<uint32_t>, std::equal_to<uint32_t>,
                                    ArenaAllocator<std::pair<const uint32_t, T>>>;

class Renumbering {
 public:
  Renumbering(std::span<const uint32_t> words, essl_mempool& arena)
      : words_(words), arena_(arena), new_ids_(arena), int_widths_(arena), value_types_(arena) {}

  std::span<uint32_t> run() {
    copy_ = arena_.make_array<uint32_t>(words_.size());
    std::copy(words_.begin(), words_.end(), copy_.begin());
    for (size_t position = kSpirvHeaderWords; position < words_.size();) {
      const uint32_t count = words_[position] >> kSpirvWordCountShift;
      const uint32_t opcode = words_[position] & kSpirvOpcodeMask;
      if (count == 0 || count > kLongestInstruction || opcode > kHighestOpcode || position + count > words_.size())
        return {};
      const spirv_opcode_info* info = spirv_opcode_find(opcode);
      if (info == nullptr) return {};
      if (!renumber(*info, position, count)) return {};
      position += count;
    }
    copy_[kSpirvBoundWord] = next_;
    return copy_;
  }

 private:
  void rename(size_t at) {
    auto [entry, added] = new_ids_.try_emplace(words_[at], next_);
    if (added) ++next_;
    copy_[at] = entry->second;
  }

  bool renumber(const spirv_opcode_info& info, size_t position, uint32_t count) {
    const std::span<const uint32_t> instruction = words_.subspan(position, count);
    note_types(info, instruction);
    if (info.opcode == op(Op::OpSwitch)) return renumber_switch(position, instruction);
    if (info.opcode == op(Op::OpSpecConstantOp)) return renumber_spec_constant_op(position, instruction);
    return spirv_for_each_id(info, instruction, [&](uint32_t at) { rename(position + at); });
  }

  // What OpSwitch needs to know of its selector: the widths of integer types and the types of values.
  void note_types(const spirv_opcode_info& info, std::span<const uint32_t> instruction) {
    constexpr uint32_t kIntWidthWord = 2;
    if (info.opcode == op(Op::OpTypeInt) && instruction.size() > kIntWidthWord)
      int_widths_[instruction[1]] = instruction[kIntWidthWord];
    if (info.result_type != 0 && info.result != 0 && instruction.size() > info.result)
      value_types_[instruction[info.result]] = instruction[info.result_type];
  }

  // The selector, the default, then pairs of a literal as wide as the selector and a label.
  bool renumber_switch(size_t position, std::span<const uint32_t> instruction) {
    constexpr uint32_t kFirstCase = 3;
    if (instruction.size() < kFirstCase) return false;
    auto type = value_types_.find(instruction[1]);
    if (type == value_types_.end()) return false;
    auto width = int_widths_.find(type->second);
    if (width == int_widths_.end()) return false;
    const uint32_t case_words = (width->second > kWideLiteralBits ? 2 : 1) + 1;
    if ((instruction.size() - kFirstCase) % case_words != 0) return false;
    rename(position + 1);
    rename(position + 2);
    for (size_t at = kFirstCase + case_words - 1; at < instruction.size(); at += case_words) rename(position + at);
    return true;
  }

  // The result type, the result and the operation; then the operation's operands, of which the composite operations
  // take literal indices.
  bool renumber_spec_constant_op(size_t position, std::span<const uint32_t> instruction) {
    constexpr uint32_t kOperation = 3;
    if (instruction.size() <= kOperation) return false;
    rename(position + 1);
    rename(position + 2);
    size_t ids_end = instruction.size();
    switch (static_cast<Op>(instruction[kOperation])) {
      case Op::OpCompositeExtract: ids_end = kOperation + 2; break;
      case Op::OpCompositeInsert:
      case Op::OpVectorShuffle: ids_end = kOperation + 3; break;
      default: break;
    }
    if (ids_end > instruction.size()) return false;
    for (size_t at = kOperation + 1; at < ids_end; ++at) rename(position + at);
    return true;
  }

  std::span<const uint32_t> words_;
  essl_mempool& arena_;
  std::span<uint32_t> copy_;
  ArenaMap<uint32_t> new_ids_;
  ArenaMap<uint32_t> int_widths_;
  ArenaMap<uint32_t> value_types_;
  uint32_t next_ = 1;
};

}  // namespace

std::span<uint32_t> cmpbep_spirv_renumber_ids(std::span<const uint32_t> words, essl_mempool& arena) {
  if (words.size() < kSpirvHeaderWords) return {};
  try {
    Renumbering renumbering(words, arena);
    return renumbering.run();
  } catch (const std::bad_alloc&) {
    return {};
  }
}

}  // namespace quor
