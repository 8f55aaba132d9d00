// Builds the reader's row for each opcode from ranges: which are ignored, which define ids of which class, and which
// validator and translator take them.

#include "compiler/shader/spirv/reader_table.h"

#include <spirv/unified1/spirv.hpp11>

#include <algorithm>
#include <array>
#include <vector>

#include "compiler/shader/spirv/capabilities.h"
#include "compiler/shader/spirv/validate.h"

namespace quor {
namespace {

// Turns an opcode number into the row that tells the reader how to handle it. The constant tables
// hold ranges of opcodes, and make_row looks an opcode up in each of them and merges what it finds
// with the grammar's entry. rows builds the whole list once, on first use, by running make_row
// over the spans in kTables, and cmpbep_spirv_reader_row then finds a row by binary search. That
// search depends on kTables being in ascending order. An opcode starts out as ignored and loses
// that state only when a flag range names it and the grammar or a departure gives its word counts.
struct Range {
  uint32_t first;
  uint32_t last;
};

struct RowRange {
  // Both ends belong to the range, so a single opcode is written with the same number twice.
  Range opcodes;
  uint32_t flags;
};

// These count from the opcode word, so 1 is the word right after it. They share the two bits of
// SPIRV_ROW_RESULT_MASK as a number, not as separate flags: a row that got both would report
// position 3.
constexpr uint32_t kResultAt1 = 1;
constexpr uint32_t kResultAt2 = 2;

// Everything in the three ranges that these do not name is ignored.
constexpr RowRange kFlagRanges[] = {
    // Translated, with a result after the result type.
    {{60, 61}, SPIRV_ROW_TRANSLATE | kResultAt2},
    {{68, 68}, SPIRV_ROW_TRANSLATE | kResultAt2},
    {{77, 84}, SPIRV_ROW_TRANSLATE | kResultAt2},
    {{86, 98}, SPIRV_ROW_TRANSLATE | kResultAt2},
    {{100, 100}, SPIRV_ROW_TRANSLATE | kResultAt2},
    {{103, 107}, SPIRV_ROW_TRANSLATE | kResultAt2},
    {{109, 116}, SPIRV_ROW_TRANSLATE | kResultAt2},
    {{124, 124}, SPIRV_ROW_TRANSLATE | kResultAt2},
    {{126, 152}, SPIRV_ROW_TRANSLATE | kResultAt2},
    {{154, 158}, SPIRV_ROW_TRANSLATE | kResultAt2},
    {{160, 160}, SPIRV_ROW_TRANSLATE | kResultAt2},
    {{162, 191}, SPIRV_ROW_TRANSLATE | kResultAt2},
    {{194, 205}, SPIRV_ROW_TRANSLATE | kResultAt2},
    {{207, 215}, SPIRV_ROW_TRANSLATE | kResultAt2},
    {{227, 227}, SPIRV_ROW_TRANSLATE | kResultAt2},
    // OpAtomicCompareExchangeWeak is the same operation as OpAtomicCompareExchange.
    {{229, 242}, SPIRV_ROW_TRANSLATE | kResultAt2},
    {{333, 366}, SPIRV_ROW_TRANSLATE | kResultAt2},
    {{400, 403}, SPIRV_ROW_TRANSLATE | kResultAt2},
    {{4421, 4432}, SPIRV_ROW_TRANSLATE | kResultAt2},
    // Translated, without a result.
    {{62, 64}, SPIRV_ROW_TRANSLATE},
    {{99, 99}, SPIRV_ROW_TRANSLATE},
    {{218, 219}, SPIRV_ROW_TRANSLATE},
    {{224, 225}, SPIRV_ROW_TRANSLATE},
    {{228, 228}, SPIRV_ROW_TRANSLATE},
    // Declarations and structure.
    {{11, 11}, kResultAt1},
    {{19, 30}, kResultAt1},
    {{32, 33}, kResultAt1},
    {{73, 73}, kResultAt1},
    {{248, 248}, kResultAt1},
    {{1, 1}, kResultAt2},
    {{12, 12}, kResultAt2},
    {{41, 46}, kResultAt2},
    {{48, 52}, kResultAt2},
    {{54, 55}, kResultAt2},
    {{57, 57}, kResultAt2},
    {{59, 59}, kResultAt2},
    {{65, 67}, kResultAt2},
    {{245, 245}, kResultAt2},
    {{0, 0}, 0},
    {{2, 8}, 0},
    {{10, 10}, 0},
    {{14, 17}, 0},
    {{39, 39}, 0},
    {{56, 56}, 0},
    {{71, 72}, 0},
    {{74, 75}, 0},
    {{246, 247}, 0},
    {{249, 255}, 0},
    {{330, 331}, 0},
};

// The class is kept apart from the result position because the two do not follow from each other:
// 248 has its result at 1 and 54 at 2, yet both are of class Other.
struct IdClassRange {
  Range opcodes;
  spirv_id_class id_class;
};

// An opcode that is missing here gets the class Value, so a new opcode that defines no ordinary
// value needs an entry. Opcode 61 is in none of these ranges and becomes a Value, while its
// neighbours 62 to 64 are listed as Other.
constexpr IdClassRange kIdClasses[] = {
    {{19, 30}, spirv_id_class::Type},        {{32, 33}, spirv_id_class::Type},    {{39, 39}, spirv_id_class::Type},
    {{11, 11}, spirv_id_class::ExtendedSet}, {{0, 0}, spirv_id_class::Other},     {{2, 8}, spirv_id_class::Other},
    {{10, 10}, spirv_id_class::Other},       {{14, 17}, spirv_id_class::Other},   {{54, 54}, spirv_id_class::Other},
    {{56, 56}, spirv_id_class::Other},       {{62, 64}, spirv_id_class::Other},   {{71, 75}, spirv_id_class::Other},
    {{99, 99}, spirv_id_class::Other},       {{218, 219}, spirv_id_class::Other}, {{224, 225}, spirv_id_class::Other},
    {{228, 228}, spirv_id_class::Other},     {{246, 255}, spirv_id_class::Other}, {{330, 331}, spirv_id_class::Other},
};

// Word counts that this driver checks otherwise than the grammar gives them.
struct WordDeparture {
  Range opcodes;
  // Both counts include the opcode word: OpVariable takes 4 words, or 5 with an initializer. A 0
  // means no check in the first and no limit in the second.
  uint16_t least;
  uint16_t greatest;
  // Adds the translate flag and a result at position 2 to whatever flags the row already has.
  bool translate;
};

// An entry replaces both of the grammar's counts, so a 0 here also lifts a limit that the grammar
// sets. It also keeps a row in use for an opcode that the grammar does not list.
constexpr WordDeparture kWordDepartures[] = {
    {{0, 0}, 0, 0, false},      // OpNop is never checked.
    {{25, 25}, 9, 0, false},    // OpTypeImage
    {{52, 52}, 5, 0, false},    // OpSpecConstantOp, whose operands follow its operation.
    {{59, 59}, 4, 5, false},    // OpVariable
    {{250, 250}, 4, 6, false},  // OpBranchConditional
    {{349, 364}, 6, 7, false},  // The arithmetic group operations, with or without a cluster size.
    {{331, 331}, 4, 0, false},  // OpExecutionModeId; each mode checks its own length.
    {{4423, 4427}, 4, 4, true}, {{4431, 4431}, 4, 4, true},
};

struct ValidatorRow {
  spv::Op opcode;
  spirv_validator validator;
};

// An opcode without an entry has a null validator, as OpTypeVoid does. An entry takes effect only
// if kFlagRanges names its opcode too, because make_row returns before this lookup otherwise.
const ValidatorRow kValidators[] = {
    {spv::Op::OpName, cmpbep_spirv_validate_name},
    {spv::Op::OpMemberName, cmpbep_spirv_validate_member_name},
    {spv::Op::OpExtension, cmpbep_spirv_validate_extension},
    {spv::Op::OpExtInstImport, cmpbep_spirv_validate_ext_inst_import},
    {spv::Op::OpExtInst, cmpbep_spirv_validate_ext_inst},
    {spv::Op::OpMemoryModel, cmpbep_spirv_validate_memory_model},
    {spv::Op::OpEntryPoint, cmpbep_spirv_validate_entry_point},
    {spv::Op::OpExecutionMode, cmpbep_spirv_validate_execution_mode},
    {spv::Op::OpCapability, cmpbep_spirv_validate_capability},
    {spv::Op::OpTypeBool, cmpbep_spirv_validate_type},
    {spv::Op::OpTypeInt, cmpbep_spirv_validate_type},
    {spv::Op::OpTypeFloat, cmpbep_spirv_validate_type},
    {spv::Op::OpTypeVector, cmpbep_spirv_validate_type},
    {spv::Op::OpTypeMatrix, cmpbep_spirv_validate_type},
    {spv::Op::OpTypeImage, cmpbep_spirv_validate_type},
    {spv::Op::OpTypeSampler, cmpbep_spirv_validate_type},
    {spv::Op::OpTypeSampledImage, cmpbep_spirv_validate_type},
    {spv::Op::OpTypeArray, cmpbep_spirv_validate_type},
    {spv::Op::OpTypeRuntimeArray, cmpbep_spirv_validate_type},
    {spv::Op::OpTypeStruct, cmpbep_spirv_validate_type},
    {spv::Op::OpTypePointer, cmpbep_spirv_validate_type},
    {spv::Op::OpTypeForwardPointer, cmpbep_spirv_validate_forward_pointer},
    {spv::Op::OpFunction, cmpbep_spirv_validate_function},
    {spv::Op::OpFunctionParameter, cmpbep_spirv_validate_function_parameter},
    {spv::Op::OpFunctionEnd, cmpbep_spirv_validate_function_end},
    {spv::Op::OpFunctionCall, cmpbep_spirv_validate_function_call},
    {spv::Op::OpVariable, cmpbep_spirv_validate_variable},
    {spv::Op::OpAccessChain, cmpbep_spirv_validate_access_chain},
    {spv::Op::OpInBoundsAccessChain, cmpbep_spirv_validate_access_chain},
    {spv::Op::OpPtrAccessChain, cmpbep_spirv_validate_access_chain},
    {spv::Op::OpDecorate, cmpbep_spirv_validate_decorate},
    {spv::Op::OpMemberDecorate, cmpbep_spirv_validate_member_decorate},
    {spv::Op::OpGroupDecorate, cmpbep_spirv_validate_group_decorate},
    {spv::Op::OpGroupMemberDecorate, cmpbep_spirv_validate_group_member_decorate},
    {spv::Op::OpPhi, cmpbep_spirv_validate_phi},
    {spv::Op::OpLabel, cmpbep_spirv_validate_label},
    {spv::Op::OpBranch, cmpbep_spirv_validate_branch},
    {spv::Op::OpBranchConditional, cmpbep_spirv_validate_branch_conditional},
    {spv::Op::OpSwitch, cmpbep_spirv_validate_switch},
    {spv::Op::OpKill, cmpbep_spirv_validate_kill},
    {spv::Op::OpReturn, cmpbep_spirv_validate_return},
    {spv::Op::OpReturnValue, cmpbep_spirv_validate_return_value},
    {spv::Op::OpUnreachable, cmpbep_spirv_validate_unreachable},
    {spv::Op::OpSpecConstantOp, cmpbep_spirv_validate_spec_constant_op},
};

// These spans must stay ascending and disjoint, since the rows are appended in this order and
// later searched as a sorted list. They give 367, 4 and 12 rows, 383 in all.
constexpr Range kTables[] = {{0, 366}, {400, 403}, {4421, 4432}};

bool in(const Range& range, uint32_t opcode) { return opcode >= range.first && opcode <= range.last; }

// Each table is searched from its start and the first range that holds the opcode wins, so
// overlapping ranges would make the order of entries matter. For opcode 61 the range 60 to 61
// gives the flags 0x22: translated, with the result at position 2.
spirv_reader_row make_row(uint32_t opcode) {
  spirv_reader_row row{.opcode = opcode, .flags = SPIRV_ROW_IGNORE, .translate_as = opcode};
  row.grammar = spirv_opcode_find(opcode);
  const auto flags = std::ranges::find_if(kFlagRanges, [&](const RowRange& r) { return in(r.opcodes, opcode); });
  const auto departure =
      std::ranges::find_if(kWordDepartures, [&](const WordDeparture& d) { return in(d.opcodes, opcode); });
  const bool has_departure = departure != std::end(kWordDepartures);
  // The row returned here keeps the ignore flag, zero word counts and no validator. Opcode 9 ends
  // here because no flag range names it.
  if (flags == std::end(kFlagRanges) || (row.grammar == nullptr && !has_departure)) return row;
  // Assigns rather than adds, which clears the ignore flag set above.
  row.flags = flags->flags;
  const auto id_class = std::ranges::find_if(kIdClasses, [&](const IdClassRange& r) { return in(r.opcodes, opcode); });
  row.id_class = id_class == std::end(kIdClasses) ? spirv_id_class::Value : id_class->id_class;
  if (row.grammar != nullptr) {
    row.least_words = row.grammar->least_words;
    row.greatest_words = row.grammar->greatest_words;
  }
  // Comes after the grammar's counts so that the departure has the last word.
  if (has_departure) {
    row.least_words = departure->least;
    row.greatest_words = departure->greatest;
    if (departure->translate) row.flags |= SPIRV_ROW_TRANSLATE | kResultAt2;
  }
  const auto validator = std::ranges::find_if(
      kValidators, [&](const ValidatorRow& v) { return static_cast<uint32_t>(v.opcode) == opcode; });
  if (validator != std::end(kValidators)) row.validator = validator->validator;
  // The row keeps its own opcode, by which it is found, and only the number handed to the
  // translator changes.
  if (opcode == static_cast<uint32_t>(spv::Op::OpAtomicCompareExchangeWeak))
    row.translate_as = static_cast<uint32_t>(spv::Op::OpAtomicCompareExchange);
  return row;
}

const std::vector<spirv_reader_row>& rows() {
  // A local static is initialized once even when several threads arrive together, and it is not
  // changed afterwards, so pointers to its rows stay valid.
  static const std::vector<spirv_reader_row> table = [] {
    std::vector<spirv_reader_row> all;
    for (const Range& range : kTables) {
      for (uint32_t opcode = range.first; opcode <= range.last; ++opcode) all.push_back(make_row(opcode));
    }
    return all;
  }();
  return table;
}

}  // namespace

const spirv_reader_row* cmpbep_spirv_reader_row(uint32_t opcode) {
  const std::vector<spirv_reader_row>& table = rows();
  auto found = std::ranges::lower_bound(table, opcode, {}, &spirv_reader_row::opcode);
  // The search stops at the first row that is not below the opcode, which may belong to another
  // one: 380 lands on the row of 400 and gives null, and 5000 runs off the end.
  if (found == table.end() || found->opcode != opcode) return nullptr;
  return &*found;
}

}  // namespace quor
