// The translator of OpExtInst of the GLSL.std.450 set: the operands are read at the working width of the result and
// handed to the value instructions of glsl_std_450.h; the instructions that take matrices, write through pointers or
// interpolate are translated here.

#include <array>
#include <vector>

#include "compiler/shader/lowering/builtin_functions.h"
#include "compiler/shader/lowering/stage_inputs.h"
#include "compiler/shader/spirv/glsl_std_450.h"
#include "compiler/shader/spirv/instructions.h"
#include "compiler/shader/spirv/variables.h"

namespace quor {

using namespace lir;
using spv::Op;

namespace {

// Turns one OpExtInst of the set into nodes and records them under its result id. The entry
// function checks the word count, then sends interpolations off first, because they need the
// pointer rather than a value. For the rest it derives a working type from the result type, sends
// matrices off, and gathers up to three operand nodes at one width. Modf and Frexp give two
// values, which are stored through a pointer or set as an aggregate; what remains goes to the
// value builder. A step that fails ends the translation with false.
enum Word : unsigned { kResultType = 0, kResult = 1, kSet = 2, kInstruction = 3, kFirstOperand = 4 };
// Position of the base pointer among the operands of an access chain, which begin with the result
// type and the result id.
enum ChainWord : unsigned { kChainBase = 2 };

// The operands that each instruction takes, from Round (1) on; the set numbers its instructions from 1 to 81.
constexpr uint8_t kOperandCounts[] = {
    1, 1, 1, 1, 1, 1, 1, 1, 1, 1, 1, 1, 1, 1, 1, 1, 1, 1, 1, 1,  // Round to Acosh
    1, 1, 1, 1, 2, 2, 1, 1, 1, 1, 1, 1, 1, 1, 2, 1, 2, 2, 2, 2,  // Atanh to UMax
    2, 2, 3, 3, 3, 3, 3, 2, 3, 3, 2, 1, 2, 1, 1, 1, 1, 1, 1, 1,  // SMax to UnpackSnorm2x16
    1, 1, 1, 1, 1, 1, 2, 2, 1, 3, 2, 3, 1, 1, 1, 1, 2, 2, 2, 2,  // UnpackUnorm2x16 to NMax
    3,                                                           // NClamp
};
// A dropped or added entry would shift every count after it; the changed length stops the build.
// Two swapped entries would pass.
static_assert(std::size(kOperandCounts) == GLSLstd450NClamp);

// The number of operands of an instruction, 0 for one that the set does not have.
unsigned operand_count(uint32_t instruction) {
  // Numbers start at 1, so the count of FMix, 46, is at index 45. The test for at least 1 keeps 0
  // from wrapping round to a huge index. IMix, 47, has a count of 3 here and is refused later,
  // because it has no flush form.
  return instruction >= 1 && instruction <= std::size(kOperandCounts) ? kOperandCounts[instruction - 1] : 0;
}

// The operand of Modf and Frexp that is a pointer.
bool is_pointer_operand(uint32_t instruction, size_t index) {
  // The second operand of these two names memory to write, so it may arrive without a node. The
  // struct forms have no such operand.
  return index == 1 && (instruction == GLSLstd450Modf || instruction == GLSLstd450Frexp);
}

// The type that the computation runs in, which can differ from the declared one when the result is
// relaxed, and the signedness passed along when an operand changes width.
struct Working {
  Type type;  // T: of the result, or of its members.
  bool is_signed;
};

// Looks only at the result type: a scalar description directly, a matrix by its column, a struct
// by its first member. For FrexpStruct that member is the significand, so the integer exponent has
// no say in the width. Empty when none of these yields a scalar.
std::optional<Working> working_of(spirv_translator& t, std::span<const uint32_t> words, uint32_t instruction) {
  const spirv_type_record* record = cmpbep_spirv_type_record_of(t, words[kResultType]);
  if (!record) return std::nullopt;
  const spirv_scalar_description* scalar = record->scalar;
  if (!scalar && record->matrix) scalar = &record->matrix->column;
  if (!scalar && record->plain_struct && record->plain_struct->member_count > 0)
    scalar = record->plain_struct->members[0].type.scalar;
  if (!scalar) return std::nullopt;
  Type type = cmpbep_spirv_numeric_lir_type(*scalar);
  // Has to return before the relaxed type is asked for, since these layouts depend on exact
  // widths: the result of PackUnorm4x8 holds four fields of 8 bits, and 16 bits would have room
  // for two.
  if (cmpbep_spirv_glsl450_is_pack(instruction)) return Working{type, scalar->kind == spirv_scalar_kind::Signed};
  return Working{cmpbep_spirv_relaxed_type(t, words[kResult], type), scalar->kind == spirv_scalar_kind::Signed};
}

bool flush_enabled(const spirv_translator& t, Size size) {
  return cmpbep_spirv_float_mode(t.float_controls, size).flush_denormals;
}

// Lets null through, so a caller can wrap a build directly and test for failure once at the end.
// The control is chosen by the width of the value itself.
Node* flushed(const spirv_translator& t, const Builder& b, Node* value) {
  return value && flush_enabled(t, value->type.size) ? cmpbep_spirv_flush(b, value) : value;
}

// Stores `value` through the pointer operand, as an out parameter is written.
bool store_through(spirv_translator& t, uint32_t pointer, Node* value) {
  spirv_access_record* access = cmpbep_spirv_variable_access(t, pointer);
  // Operand 0 of the instruction that made the pointer is its type, read on the next line, so an
  // id with no operands cannot be stored through.
  if (!access || !value || !t.id_in_bounds(pointer) || t.id(pointer).operand_count == 0) return false;
  const spirv_type_record* type = cmpbep_spirv_type_record_of(t, t.id(pointer).operands[0]);
  if (!type || !type->pointer) return false;
  spirv_value_record stored{};
  stored.kind = spirv_value_kind::Node;
  stored.node = value;
  // The store is given a copy, so the access record found for the pointer stays as it was for
  // later loads and stores.
  spirv_access_record copy = *access;
  return cmpbep_spirv_store_value(t, type->pointer->pointee, false, 0, copy, stored);
}

// The order of the arguments is the order of the struct's members. Nothing is set when either half
// is missing.
bool set_pair(spirv_translator& t, uint32_t result, Node* first, Node* second) {
  if (!first || !second) return false;
  std::array<spirv_value_record, 2> members{};
  members[0].kind = members[1].kind = spirv_value_kind::Node;
  members[0].node = first;
  members[1].node = second;
  return cmpbep_spirv_set_aggregate(t, result, members);
}

// Reads the matrix as one node per column at the working width. The determinant becomes a single
// node, while the inverse yields as many columns as came in; either is flushed only as a result.
bool matrix_instruction(spirv_translator& t, std::span<const uint32_t> words, uint32_t instruction,
                        const Working& working) {
  if (words.size() <= kFirstOperand) return false;
  std::vector<Node*> columns;
  if (!cmpbep_spirv_operand_columns(t, words[kFirstOperand], working.type.size, columns)) return false;
  const Builder b = cmpbep_spirv_builder(t);
  if (instruction == GLSLstd450Determinant)
    return cmpbep_spirv_set_node(t, words[kResult], flushed(t, b, cmpbep_matrix_determinant(b, columns)));
  // Sized before the call, because the inverse is written into slots that must already exist.
  std::vector<Node*> inverse(columns.size());
  cmpbep_matrix_inverse(b, columns, inverse);
  for (Node*& column : inverse) column = flushed(t, b, column);
  // A null column survives the flush above, so one failed column is still seen here and keeps the
  // whole matrix from being recorded.
  return std::ranges::find(inverse, nullptr) == inverse.end() && cmpbep_spirv_set_columns(t, words[kResult], inverse);
}

// The interpolation of the stage input that the pointer reaches, by its decorations or its chain's base's.
bool translate_interpolation(spirv_translator& t, std::span<const uint32_t> words, uint32_t instruction) {
  if (words.size() <= kFirstOperand) return false;
  const uint32_t pointer = words[kFirstOperand];
  if (!t.id_in_bounds(pointer)) return false;
  // Decorations are read from the pointer's own id unless that id is an access chain. A Flat input
  // array reached through a chain to its element 1 is therefore still treated as flat.
  uint32_t decorated = pointer;
  const uint32_t opcode = t.id(pointer).opcode;
  if ((opcode == static_cast<uint32_t>(Op::OpAccessChain) ||
       opcode == static_cast<uint32_t>(Op::OpInBoundsAccessChain)) &&
      t.id(pointer).operand_count > kChainBase)
    decorated = t.id(pointer).operands[kChainBase];
  const spirv_decoration_set& decorations = t.id(decorated).decorations;
  // Flat is tested first, so it wins over NoPerspective; an input with neither is smooth.
  const InterpolationKind kind =
      spirv_decoration_set_has(decorations, static_cast<uint32_t>(spv::Decoration::Flat)) ? InterpolationKind::Flat
      : spirv_decoration_set_has(decorations, static_cast<uint32_t>(spv::Decoration::NoPerspective))
          ? InterpolationKind::NoPerspective
          : InterpolationKind::Smooth;
  const spirv_scalar_description* scalar = cmpbep_spirv_scalar_of(t, words[kResultType]);
  spirv_access_record* access = cmpbep_spirv_variable_access(t, pointer);
  if (!scalar || !access) return false;
  const Type type = cmpbep_spirv_numeric_lir_type(*scalar);
  const Builder b = cmpbep_spirv_builder(t);
  spirv_access_record copy = *access;
  // The builders get the address of the input and not a loaded value, which would already be fixed
  // to one position.
  Node* input = spirv_access_record_address(copy, b.block());
  if (!input) return false;
  if (instruction == GLSLstd450InterpolateAtCentroid)
    return cmpbep_spirv_set_node(t, words[kResult], cmpbep_interpolate_at_centroid(b, type, kind, input));
  if (words.size() <= kFirstOperand + 1) return false;
  Node* where = cmpbep_spirv_operand_node(t, words[kFirstOperand + 1]);
  if (!where) return false;
  Node* value = instruction == GLSLstd450InterpolateAtSample
                    ? cmpbep_interpolate_at_sample(b, type, kind, input, where)
                    : cmpbep_interpolate_at_offset(b, type, kind, input, where, false);
  return cmpbep_spirv_set_node(t, words[kResult], value);
}

}  // namespace

bool cmpbep_spirv_glsl450_translate(spirv_translator& translator, std::span<const uint32_t> words) {
  spirv_translator& t = translator;
  if (words.size() <= kInstruction || !t.current_block) return false;
  const uint32_t instruction = words[kInstruction];
  // FMix takes three operands, so it needs at least 4 + 3 = 7 words. A count of 0 means that the
  // number lies outside the set.
  if (words.size() < kFirstOperand + operand_count(instruction) || operand_count(instruction) == 0) return false;
  if (instruction >= GLSLstd450InterpolateAtCentroid && instruction <= GLSLstd450InterpolateAtOffset)
    return translate_interpolation(t, words, instruction);
  // Only the presence of a form matters here; the flush it names is applied by the value builder.
  const std::optional<spirv_glsl450_flush> form = cmpbep_spirv_glsl450_flush_form(instruction);
  const std::optional<Working> working = working_of(t, words, instruction);
  if (!form || !working) return false;
  if (instruction == GLSLstd450Determinant || instruction == GLSLstd450MatrixInverse)
    return matrix_instruction(t, words, instruction, *working);

  // PackDouble2x32 shows why the result cannot set the width: its result has 64 bits, but its two
  // operands have 32 each and must reach the bitcast that way.
  const Size width = cmpbep_spirv_glsl450_is_pack(instruction) ? Size::B32 : working->type.size;
  std::array<Node*, 3> x{};
  const std::span<const uint32_t> operands = words.subspan(kFirstOperand);
  for (size_t i = 0; i < operands.size() && i < x.size(); ++i) {
    const spirv_value_record* record = cmpbep_spirv_operand_record(t, operands[i]);
    if (!record) return false;
    if (record->kind != spirv_value_kind::Node) continue;  // A pointer operand of Modf or Frexp.
    // The 64 bits of the double are split as they stand. Converting it to 32 bits first would
    // round the value and leave half the bits to split.
    const bool keeps_width = instruction == GLSLstd450UnpackDouble2x32;
    x[i] = keeps_width ? record->node : cmpbep_spirv_convert_size(record->node, width, working->is_signed);
  }
  // Slots left null by the loop above are an error for a required operand, except for the pointer,
  // which is used by its id below.
  for (size_t i = 0; i < operand_count(instruction); ++i) {
    if (!x[i] && !is_pointer_operand(instruction, i)) return false;
  }
  const Builder b = cmpbep_spirv_builder(t);
  switch (instruction) {
    case GLSLstd450Modf:
    case GLSLstd450ModfStruct: {
      const spirv_glsl450_modf parts = cmpbep_spirv_glsl450_modf(b, x[0]);
      if (instruction == GLSLstd450ModfStruct) return set_pair(t, words[kResult], parts.fraction, parts.whole);
      // Memory is written before the result is set, so a failed store leaves the result id without
      // a value.
      if (operands.size() < 2 || !store_through(t, operands[1], parts.whole)) return false;
      return cmpbep_spirv_set_node(t, words[kResult], flushed(t, b, parts.fraction));
    }
    case GLSLstd450Frexp:
    case GLSLstd450FrexpStruct: {
      Node* exponent = nullptr;
      // The exponent comes back through the last argument. For 8.0 the significand is 0.5 and the
      // exponent 4, as 0.5 * 2^4 = 8.
      Node* significand = cmpbep_lower_frexp(b, x[0], exponent);
      if (instruction == GLSLstd450FrexpStruct) return set_pair(t, words[kResult], significand, exponent);
      if (operands.size() < 2 || !store_through(t, operands[1], exponent)) return false;
      return cmpbep_spirv_set_node(t, words[kResult], significand);
    }
    default: break;
  }
  // No flush is wrapped around this call, because the builder already applies the one that the row
  // asks for.
  return cmpbep_spirv_set_node(t, words[kResult],
                               cmpbep_spirv_glsl450_build(b, instruction, working->type, t.float_controls, x));
}

}  // namespace quor
