// The reader of a module: the checks of its header and of each instruction's length, the id table, the renumbering of
// sparse modules, and the passes that hand the instructions to the validation and the translator.

#include "compiler/shader/spirv/reader.h"

#include <spirv/unified1/spirv.hpp11>

#include <deque>
#include <optional>

#include "compiler/shader/spirv/reader_table.h"
#include "compiler/shader/spirv/spirv_ids.h"
#include "compiler/shader/spirv/validate.h"

namespace quor {
namespace {

using spv::Op;

constexpr uint32_t op(Op opcode) { return static_cast<uint32_t>(opcode); }

// The version word holds the major version in bits 16 to 23 and the minor in bits 8 to 15, so this
// is 1.0. The upper limit has its low byte filled: 0x10500 and anything else in the 1.5 range
// passes, while 0x10600 is refused.
constexpr uint32_t kLowestVersion = 0x10000;
constexpr uint32_t kHighestVersion = 0x105FF;
constexpr uint32_t kVersionWord = 1;
// A module this small with a bound this large is renumbered, so that its id table stays small.
constexpr uint32_t kRenumberBound = 0x30000;
// Both limits must hold: a bound of 0x30001 in 9829 words is renumbered, but a bound of exactly
// 0x30000, or a module of 9830 words, is left as it is.
constexpr uint32_t kRenumberWords = 9830;
// The id table is refused beyond this, as the arena would refuse it.
constexpr uint64_t kMaxIdTableBytes = UINT32_MAX;

// A view into the module's words, not a copy, so it lasts only as long as they do. The word count
// and the operand count differ by one, because the first word carries the opcode.
struct Instruction {
  uint32_t opcode;
  std::span<const uint32_t> words;  // The first word included.
  std::span<const uint32_t> operands() const { return words.subspan(1); }
};

// The low half of the first word is the opcode and the high half the length in words: 0x00020013
// is opcode 19 with two words. Nothing is checked here; the first pass has to prove that the
// length is not zero and stays within the module before any pass may call this.
Instruction instruction_at(std::span<const uint32_t> module, size_t position) {
  const uint32_t first = module[position];
  return {first & kSpirvOpcodeMask, module.subspan(position, first >> kSpirvWordCountShift)};
}

// OpSpecConstantOp takes literals among its ids, and OpSwitch literals as wide as its selector: the validation and
// the translation of each check their operands themselves.
bool has_own_operand_check(uint32_t opcode) { return opcode == op(Op::OpSpecConstantOp) || opcode == op(Op::OpSwitch); }

// Walks the words three times. The first pass checks every length, records the declarations,
// functions and labels, and leaves the other instructions of bodies alone. The second translates
// the bodies reached from the entry point, recording their results as it goes. The third does what
// needs all those ids known. A failure in any step ends the read with false, after the message has
// been given.
class ModuleReader {
 public:
  ModuleReader(spirv_reader& reader, std::span<const uint32_t> words) : reader_(reader), words_(words) {}

  bool read() {
    // The size test comes first so that the magic number, the version and the bound can be read
    // without further checks.
    if (words_.size() < kSpirvHeaderWords || words_[0] != kSpirvMagic)
      return cmpbep_spirv_invalid(reader_, "SPIR-V header not recognized\n");
    const uint32_t version = words_[kVersionWord];
    if (version < kLowestVersion || version > kHighestVersion)
      return cmpbep_spirv_invalid(reader_, "SPIR-V version 0x%x not recognized\n", version);
    reader_.version = version;
    // The module gets an arena of its own, on the compile arena's tracker, so that the id table
    // and a renumbered copy of the words are released together when reading ends.
    if (!_essl_mempool_init(arena_, 0, *_essl_mempool_get_tracker(*reader_.compile_arena)))
      return cmpbep_spirv_out_of_memory(reader_);
    reader_.module_arena = &arena_;
    const bool result = read_in_arena();
    // Success and failure both come through here. The id table lies in the arena destroyed below,
    // so the reader's pointers to it are cleared first and the bound goes back to zero with them.
    reader_.ids = nullptr;
    reader_.module_arena = nullptr;
    reader_.bound = 0;
    _essl_mempool_destroy(&arena_);
    return result;
  }

 private:
  bool read_in_arena() {
    // Must run before the bound is read and any id is recorded, since entries keep pointers into
    // these words. An empty result keeps the original words, which then need the larger table.
    if (words_[kSpirvBoundWord] > kRenumberBound && words_.size() < kRenumberWords) {
      std::span<uint32_t> renumbered = cmpbep_spirv_renumber_ids(words_, arena_);
      if (!renumbered.empty()) words_ = renumbered;
    }
    const uint32_t bound = words_[kSpirvBoundWord];
    // Computed in 64 bits, because a 32-bit bound times the entry size can exceed 32 bits; a table
    // over the limit takes the same out-of-memory path as a failed allocation.
    const uint64_t table_bytes = uint64_t{bound} * sizeof(spirv_id_entry);
    auto* ids = table_bytes > kMaxIdTableBytes ? nullptr
                                               : static_cast<spirv_id_entry*>(_essl_mempool_alloc(arena_, table_bytes));
    // A bound of zero needs no table, so a null pointer is an error only when there are ids to
    // hold.
    if (ids == nullptr && bound != 0) return cmpbep_spirv_out_of_memory(reader_);
    reader_.ids = ids;
    reader_.bound = bound;
    if (!reader_.cmpbep_spirv_prepare_values()) return false;
    if (!first_pass()) return false;
    // The result is kept until the entry point has been looked for, so that a missing entry point
    // is the error reported even when this step failed too.
    const bool declared = reader_.cmpbep_spirv_end_declarations();
    if (reader_.entry_function == 0)
      return cmpbep_spirv_invalid(reader_, "Could not find an entrypoint with the specified name and stage\n");
    if (!declared) return false;
    // The entry function seeds the queue; other functions join it only through calls found in
    // translated bodies.
    queue_function(reader_.entry_function);
    if (!second_pass() || !final_pass()) return false;
    return reader_.cmpbep_spirv_finish();
  }

  // Establishes what the later passes rely on without testing again: each length is nonzero and
  // inside the module, operands are well formed where the grammar is checked, and no function is
  // left open.
  bool first_pass() {
    for (size_t position = kSpirvHeaderWords; position < words_.size();) {
      const uint32_t count = words_[position] >> kSpirvWordCountShift;
      // A length of zero would leave the position where it is and the loop would not end.
      if (count == 0) return cmpbep_spirv_invalid(reader_, "Opcode with an empty length\n");
      if (position + count > words_.size())
        return cmpbep_spirv_invalid(reader_, "SPIR-V word stream truncated at position %d\n",
                                    static_cast<int>(position));
      const Instruction instruction = instruction_at(words_, position);
      position += count;
      const spirv_reader_row* row = cmpbep_spirv_reader_row(instruction.opcode);
      // Unknown and ignored opcodes are passed over here, even in bodies. A reached body that
      // contains one is refused in the second pass, unless the opcode carries no meaning.
      if (row == nullptr || row->ignored()) continue;
      reader_.operand_count = count - 1;
      if (!check_length(*row, instruction) || !check_operands(*row, instruction)) return false;
      if (!react_before_validation(instruction, position)) return false;
      // Labels are recorded now so that a branch can name a block further on. Other results inside
      // bodies wait for the second pass; recording them here would make that pass report them as
      // redefined.
      if (reader_.in_function && instruction.opcode != op(Op::OpLabel) && instruction.opcode != op(Op::OpFunctionEnd))
        continue;
      // What builds LIR has a block to build in only inside a function.
      if (!reader_.in_function && row->translated())
        return cmpbep_spirv_invalid(reader_, "Instruction %s outside a function\n",
                                    spirv_opcode_name(instruction.opcode));
      if (!record_result(*row, instruction, true) || !validate_and_translate(*row, instruction)) return false;
    }
    if (reader_.in_function) return cmpbep_spirv_invalid(reader_, "Function without OpFunctionEnd\n");
    return true;
  }

  // A limit of zero means that there is none. Both limits count the first word, as the
  // instruction's length does.
  bool check_length(const spirv_reader_row& row, const Instruction& instruction) {
    const size_t count = instruction.words.size();
    if (row.least_words != 0 && count < row.least_words)
      return cmpbep_spirv_invalid(reader_, "Opcode %d has less than %d parameters\n",
                                  static_cast<int>(instruction.opcode), row.least_words);
    if (row.greatest_words != 0 && count > row.greatest_words)
      return cmpbep_spirv_invalid(reader_, "Opcode %d has more than %d parameters\n",
                                  static_cast<int>(instruction.opcode), row.greatest_words);
    return true;
  }

  // Every id below the bound, every string terminated and every operand that the grammar asks for present, so that
  // what reads the instruction later stays inside it.
  bool check_operands(const spirv_reader_row& row, const Instruction& instruction) {
    if (row.grammar == nullptr || has_own_operand_check(instruction.opcode)) return true;
    // Only the first id out of bounds is kept, and it is reported after the walk, so malformed
    // operands take precedence over a large id.
    std::optional<uint32_t> too_large;
    const bool well_formed = spirv_for_each_id(*row.grammar, instruction.words, [&](uint32_t position) {
      if (!too_large && !reader_.id_in_bounds(instruction.words[position])) too_large = instruction.words[position];
    });
    if (!well_formed)
      return cmpbep_spirv_invalid(reader_, "Opcode %d has malformed operands\n", static_cast<int>(instruction.opcode));
    return !too_large || cmpbep_spirv_check_id(reader_, *too_large);
  }

  // What the first pass does with some instructions before their validators, `end` being the word after them.
  bool react_before_validation(const Instruction& instruction, size_t end) {
    const std::span<const uint32_t> operands = instruction.operands();
    const bool is_composite =
        instruction.opcode == op(Op::OpConstantComposite) || instruction.opcode == op(Op::OpSpecConstantComposite);
    // Operand 1 is the result id. Its decoration can be looked up already, before the constant is
    // recorded, because decorations come earlier in a module than constants.
    if (is_composite && is_workgroup_size(operands[1])) {
      constexpr uint32_t kSizeWords = 5;  // Result type, result and three components.
      if (operands.size() != kSizeWords)
        return cmpbep_spirv_invalid(reader_, "WorkgroupSize must have three components\n");
      if (!reader_.cmpbep_spirv_workgroup_size_from_constants(operands)) return false;
    }
    // Stores are seen here although the first pass skips the rest of a body, so the layer is known
    // to be written before any body is translated. This counts stores in functions that are never
    // called as well.
    if (instruction.opcode == op(Op::OpStore) && reader_.shader_kind == spirv_shader_kind::Geometry &&
        writes_layer(operands[0]) && !reader_.cmpbep_spirv_layer_written())
      return false;
    if (instruction.opcode == op(Op::OpFunction)) {
      // The second pass starts at this position, just past OpFunction itself, whose result the
      // first pass has recorded. Recording the entry later leaves this field alone.
      reader_.id(operands[1]).per_kind.function_start = static_cast<uint32_t>(end);
    }
    return true;
  }

  bool is_workgroup_size(uint32_t id) const {
    uint32_t builtin = 0;
    return reader_.id_in_bounds(id) &&
           spirv_decoration_set_find(reader_.id(id).decorations, static_cast<uint32_t>(spv::Decoration::BuiltIn),
                                     &builtin) &&
           builtin == static_cast<uint32_t>(spv::BuiltIn::WorkgroupSize);
  }

  bool writes_layer(uint32_t pointer) const {
    uint32_t builtin = 0;
    return cmpbep_spirv_id_is(reader_, pointer, op(Op::OpVariable)) &&
           spirv_decoration_set_find(reader_.id(pointer).decorations, static_cast<uint32_t>(spv::Decoration::BuiltIn),
                                     &builtin) &&
           builtin == static_cast<uint32_t>(spv::BuiltIn::Layer);
  }

  // A constant is made of constants defined before it, so that building its value ends.
  bool constituents_defined(const Instruction& instruction) {
    if (instruction.opcode != op(Op::OpConstantComposite) && instruction.opcode != op(Op::OpSpecConstantComposite))
      return true;
    const std::span<const uint32_t> operands = instruction.operands();
    for (const uint32_t constituent : operands.subspan(2)) {
      // An opcode of zero marks an id not yet recorded. The constant's own entry is filled only
      // after this check, so a constant that names itself is refused too: id 7 made of id 7 finds
      // opcode 0.
      if (reader_.id(constituent).opcode == 0)
        return cmpbep_spirv_invalid(reader_, "Constituent %u of constant %u is not defined before it\n", constituent,
                                    operands[1]);
    }
    return true;
  }

  // Fills the id's entry, keeping a pointer to the operands rather than a copy. The position
  // counts words from the opcode word: for OpConstantComposite the result is word 2, hence operand
  // 1.
  bool record_result(const spirv_reader_row& row, const Instruction& instruction, bool first_pass) {
    const uint32_t position = row.result_position();
    if (row.least_words == 0 || position == 0) return true;
    const std::span<const uint32_t> operands = instruction.operands();
    const uint32_t id = operands[position - 1];
    // Needed although operands are checked before, because OpSpecConstantOp has a result and skips
    // that check.
    if (!reader_.id_in_bounds(id))
      return cmpbep_spirv_invalid(reader_, "Node id too large (%d > %d)\n", static_cast<int>(id),
                                  static_cast<int>(reader_.bound));
    spirv_id_entry& entry = reader_.id(id);
    // A forward declaration leaves its entry marked as OpTypePointer, and the real declaration may
    // then fill it. This is the one case where an occupied entry is written again, and only in the
    // first pass.
    const bool completes_forward_pointer = first_pass && entry.opcode == op(Op::OpTypePointer) &&
                                           entry.per_kind.forward_declared &&
                                           instruction.opcode == op(Op::OpTypePointer);
    if (entry.opcode != 0 && !completes_forward_pointer)
      return cmpbep_spirv_invalid(reader_, "Redefining node id %d\n", static_cast<int>(id));
    if (!constituents_defined(instruction)) return false;
    entry.opcode = instruction.opcode;
    entry.operand_count = static_cast<uint32_t>(operands.size());
    entry.operands = operands.data();
    entry.id_class = row.id_class;
    return true;
  }

  bool validate_and_translate(const spirv_reader_row& row, const Instruction& instruction) {
    const std::span<const uint32_t> operands = instruction.operands();
    // The result is recorded before this call, so the validator and the translation can already
    // find the instruction's own id in the table.
    if (row.validator != nullptr && !row.validator(reader_, operands)) return false;
    if (!row.translated()) return true;
    return reader_.cmpbep_spirv_translate_instruction(row.translate_as, operands);
  }

  void queue_function(uint32_t function) {
    spirv_id_entry& entry = reader_.id(function);
    // Marked when queued, not when translated, so a function called twice, or one that calls
    // itself, enters the queue once. A second translation would redefine its ids.
    if (entry.reached) return;
    entry.reached = true;
    queue_.push_back(function);
  }

  bool second_pass() {
    while (!queue_.empty()) {
      const uint32_t function = queue_.front();
      queue_.pop_front();
      if (!translate_body(function)) return false;
    }
    return true;
  }

  // Only the opcodes that carry no meaning may be left out of a body that is translated.
  static bool may_skip_in_body(uint32_t opcode) {
    return opcode == op(Op::OpNop) || opcode == op(Op::OpLine) || opcode == op(Op::OpNoLine);
  }

  static bool ends_block(uint32_t opcode) {
    switch (static_cast<Op>(opcode)) {
      case Op::OpBranch:
      case Op::OpBranchConditional:
      case Op::OpSwitch:
      case Op::OpReturn:
      case Op::OpReturnValue:
      case Op::OpKill:
      case Op::OpUnreachable: return true;
      default: return false;
    }
  }

  bool translate_body(uint32_t function) {
    reader_.current_function_id = function;
    reader_.in_function = true;
    reader_.parameter_index = 0;
    // The id comes from the entry point declaration, which may name something else; only an
    // OpFunction has a start position to read from.
    if (reader_.id(function).opcode != op(Op::OpFunction))
      return cmpbep_spirv_invalid(reader_, "Entry point %u is not a function\n", function);
    if (!reader_.cmpbep_spirv_begin_function(function)) return false;
    // Parameters come before the first label, in the function's entry block.
    bool block_open = true;
    // The first pass found every instruction's end and an OpFunctionEnd after every OpFunction.
    for (size_t position = reader_.id(function).per_kind.function_start; position < words_.size();) {
      const Instruction instruction = instruction_at(words_, position);
      position += instruction.words.size();
      const spirv_reader_row* row = cmpbep_spirv_reader_row(instruction.opcode);
      if (row == nullptr || row->ignored()) {
        if (may_skip_in_body(instruction.opcode)) continue;
        return cmpbep_spirv_invalid(reader_, "Instruction %s is not supported\n",
                                    spirv_opcode_name(instruction.opcode));
      }
      reader_.operand_count = static_cast<uint32_t>(instruction.words.size() - 1);
      if (instruction.opcode == op(Op::OpFunctionEnd)) {
        reader_.in_function = false;
        return true;
      }
      if (instruction.opcode == op(Op::OpLabel)) {
        reader_.current_label = instruction.operands()[0];
        if (!reader_.cmpbep_spirv_begin_block(reader_.current_label)) return false;
        block_open = true;
        continue;
      }
      // Once a block has ended, only a label can start the next.
      if (!block_open)
        return cmpbep_spirv_invalid(reader_, "Instruction %s outside a block\n", spirv_opcode_name(instruction.opcode));
      // Closed before the terminator is translated; the terminator itself still goes through
      // below, and whatever follows it must be a label.
      if (ends_block(instruction.opcode)) block_open = false;
      if (row->least_words != 0 && instruction.opcode == op(Op::OpFunctionCall) && !queue_callee(instruction))
        return false;
      if (!record_result(*row, instruction, false) || !validate_and_translate(*row, instruction)) return false;
    }
    // Reached only if the words run out before OpFunctionEnd, which the first pass has ruled out,
    // hence an internal error and not an invalid module.
    return cmpbep_spirv_internal_error(reader_);
  }

  bool queue_callee(const Instruction& instruction) {
    // The operands are result type, result, then callee. All functions were recorded in the first
    // pass, so a call may name one defined later in the module.
    const uint32_t callee = instruction.operands()[2];
    if (!cmpbep_spirv_id_is(reader_, callee, op(Op::OpFunction)))
      return cmpbep_spirv_invalid(reader_, "Function call of %u, which is not a function\n", callee);
    queue_function(callee);
    return true;
  }

  // Goes over the module again in order, entering each reached function and block anew so that the
  // reader's current function and label are right for the work done there. Functions that were not
  // reached are passed over.
  bool final_pass() {
    bool in_reached = false;
    for (size_t position = kSpirvHeaderWords; position < words_.size();) {
      const Instruction instruction = instruction_at(words_, position);
      position += instruction.words.size();
      const std::span<const uint32_t> operands = instruction.operands();
      reader_.operand_count = static_cast<uint32_t>(operands.size());
      switch (static_cast<Op>(instruction.opcode)) {
        case Op::OpFunction:
          reader_.current_function_id = operands[1];
          in_reached = reader_.id(operands[1]).reached;
          reader_.in_function = in_reached;
          if (in_reached && !reader_.cmpbep_spirv_begin_function(operands[1])) return false;
          break;
        case Op::OpLabel:
          if (!in_reached) break;
          reader_.current_label = operands[0];
          if (!reader_.cmpbep_spirv_begin_block(operands[0])) return false;
          break;
        case Op::OpPhi:
          // A phi may name values from blocks that come later, as at the head of a loop, so its
          // operands can be checked only when every reached body has been recorded.
          if (in_reached && !cmpbep_spirv_check_phi(reader_, operands)) return false;
          break;
        case Op::OpFunctionEnd:
          if (in_reached && reader_.current_function_id == reader_.entry_function &&
              !reader_.cmpbep_spirv_end_entry_function())
            return false;
          reader_.in_function = false;
          in_reached = false;
          break;
        // Execution modes stand before the constants in a module, so the ids of the sizes have no
        // entries when the first pass meets this instruction; by now they do.
        case Op::OpExecutionModeId:
          if (!apply_local_size_id(operands)) return false;
          break;
        default: break;
      }
    }
    return true;
  }

  // LocalSizeId of the selected entry point: the entry, the mode and three ids of constants.
  bool apply_local_size_id(std::span<const uint32_t> operands) {
    constexpr uint32_t kLocalSizeIdWords = 5;
    if (operands.size() < 2 || operands[1] != static_cast<uint32_t>(spv::ExecutionMode::LocalSizeId)) return true;
    // A module may hold several entry points, and the sizes of the others must not replace those
    // of the selected one.
    if (operands[0] != reader_.entry_function) return true;
    if (operands.size() != kLocalSizeIdWords)
      return cmpbep_spirv_invalid(reader_, "LocalSizeId must have three sizes\n");
    // The three sizes are operands 2 to 4, just as the components are in a WorkgroupSize constant
    // after its type and result, so one method serves both.
    return reader_.cmpbep_spirv_workgroup_size_from_constants(operands);
  }

  spirv_reader& reader_;
  std::span<const uint32_t> words_;
  // Initialised and destroyed in read(), not by the constructor; it is valid only between those
  // two calls.
  essl_mempool arena_;
  std::deque<uint32_t> queue_;
};

}  // namespace

// Whatever the result, the reader's id table and module arena are gone on return, so nothing taken
// from them may be kept by the caller.
bool cmpbep_spirv_read_module(spirv_reader& reader, std::span<const uint32_t> words) {
  ModuleReader module(reader, words);
  return module.read();
}

}  // namespace quor
