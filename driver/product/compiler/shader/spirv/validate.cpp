// The checks of the instructions that the opcode table cannot make: ids, labels, storage classes and entry points.

#include "compiler/shader/spirv/validate.h"

#include <spirv/unified1/spirv.hpp11>

#include <cstring>

#include "compiler/shader/spirv/capabilities.h"
#include "compiler/shader/spirv/dispatch.h"
#include "compiler/shader/spirv/opcode_table.h"
#include "compiler/shader/spirv/specialisation_ops.h"
#include "compiler/shader/spirv/spirv_ids.h"

namespace quor {
namespace {

using spv::Op;

// Id entries keep opcodes as plain words, and a scoped enum does not convert by itself, so the
// comparisons below go through here.
constexpr uint32_t op(Op opcode) { return static_cast<uint32_t>(opcode); }
constexpr uint32_t decoration(spv::Decoration d) { return static_cast<uint32_t>(d); }

// The shader kind that each execution model compiles as; the models above are refused.
constexpr spirv_shader_kind kModelKinds[] = {
    spirv_shader_kind::Vertex,   spirv_shader_kind::TessControl, spirv_shader_kind::TessEvaluation,
    spirv_shader_kind::Geometry, spirv_shader_kind::Fragment,    spirv_shader_kind::Compute,
    spirv_shader_kind::Compute,
};

// Logs a warning and lets the module go on: nothing is returned, so a caller that wants to refuse
// must use cmpbep_spirv_invalid instead. Without a log the message is dropped. The attribute
// counts parameters from one, so the compiler checks the arguments from the third on against
// `format`.
[[gnu::format(printf, 2, 3)]] void warn(spirv_reader& reader, const char* format, ...) {
  if (reader.log == nullptr) return;
  va_list arguments;
  va_start(arguments, format);
  _essl_vwarning(reader.log, ErrorCode::InvalidSpirv, 0, format, arguments);
  va_end(arguments);
}

// The label's id entry when it is an OpLabel of the function, else null.
const spirv_id_entry* label_of(const spirv_reader& reader, uint32_t label, uint32_t function) {
  // The opcode is tested first, so label_function is read from a label's entry alone. That field
  // is written by cmpbep_spirv_validate_label, so a branch to a later block passes only if that
  // block's label has already been through there.
  if (!cmpbep_spirv_id_is(reader, label, op(Op::OpLabel))) return nullptr;
  const spirv_id_entry& entry = reader.id(label);
  return entry.per_kind.label_function == function ? &entry : nullptr;
}

// The type operand of an OpTypePointer, or 0 when the id is none.
uint32_t pointee_of(const spirv_reader& reader, uint32_t pointer) {
  if (!cmpbep_spirv_id_is(reader, pointer, op(Op::OpTypePointer))) return 0;
  // Operand 0 is the result id and operand 1 the storage class, which leaves the pointee at 2.
  return reader.id(pointer).operands[2];
}

// Follows array element types; 0 when an id on the way is not defined.
uint32_t without_arrays(const spirv_reader& reader, uint32_t type) {
  // Each step goes to a type declared earlier, so the walk ends; the bound caps it all the same.
  for (uint32_t steps = 0; steps < reader.bound && reader.id_in_bounds(type); ++steps) {
    const spirv_id_entry& entry = reader.id(type);
    if (entry.opcode != op(Op::OpTypeArray) && entry.opcode != op(Op::OpTypeRuntimeArray)) return type;
    // Operand 1 is the element type in both array forms. For a runtime array of four-element
    // arrays of a structure, two steps reach the structure and the third returns it.
    type = entry.operands[1];
  }
  return 0;
}

bool has_decoration(const spirv_reader& reader, uint32_t id, spv::Decoration d) {
  // An id out of bounds counts as undecorated, so callers may pass on the 0 that a failed type
  // walk gives them.
  return reader.id_in_bounds(id) && spirv_decoration_set_has(reader.id(id).decorations, decoration(d));
}

// A Uniform variable has to point at a structure with exactly one of Block and BufferBlock,
// possibly inside arrays. A missing Binding or DescriptorSet is no more than a warning. False
// means that the failure has been logged.
bool check_uniform_variable(spirv_reader& reader, uint32_t variable, uint32_t type) {
  if (!cmpbep_spirv_id_is(reader, type, op(Op::OpTypePointer)))
    return cmpbep_spirv_invalid(reader, "The type of an OpVariable (id %u) has to be OpTypePointer\n", type);
  const uint32_t pointee = pointee_of(reader, type);
  // Arrays of blocks carry the decoration on the structure and not on the array, so the arrays
  // come off before the test. The messages still name the pointee as declared, which may be the
  // array.
  const uint32_t structure = without_arrays(reader, pointee);
  const bool is_block = has_decoration(reader, structure, spv::Decoration::Block);
  const bool is_buffer_block = has_decoration(reader, structure, spv::Decoration::BufferBlock);
  if (!is_block && !is_buffer_block) {
    return cmpbep_spirv_invalid(reader,
                                "The struct with id '%u' pointed to by the 'Uniform' pointer '%u' must be decorated "
                                "with either 'Block' or 'BufferBlock'\n",
                                pointee, type);
  }
  if (is_block && is_buffer_block)
    return cmpbep_spirv_invalid(reader, "The struct with id '%u' is decorated with both 'Block' and 'BufferBlock'\n",
                                pointee);
  if (!has_decoration(reader, variable, spv::Decoration::Binding) ||
      !has_decoration(reader, variable, spv::Decoration::DescriptorSet))
    warn(reader, "Expected Binding and DescriptorSet decoration for variables in storage class 'Uniform'\n");
  return true;
}

// Called for an interface variable without a Location. A type that is no pointer is refused; a
// variable that is not a built-in either gets a warning and is still accepted.
bool check_interface_variable(spirv_reader& reader, uint32_t variable, uint32_t type) {
  if (!cmpbep_spirv_id_is(reader, type, op(Op::OpTypePointer)))
    return cmpbep_spirv_invalid(reader, "The type of an OpVariable (id %u) has to be OpTypePointer\n", type);
  uint32_t inspected = pointee_of(reader, type);
  // Per-vertex interfaces wrap their block in an array, so one array level is looked through, and
  // only when a structure lies directly below it. An array of scalars stays as it is and is judged
  // by the variable's own decoration.
  if (cmpbep_spirv_id_is(reader, inspected, op(Op::OpTypeArray))) {
    const uint32_t element = reader.id(inspected).operands[1];
    if (cmpbep_spirv_id_is(reader, element, op(Op::OpTypeStruct))) inspected = element;
  }
  bool is_builtin = has_decoration(reader, variable, spv::Decoration::BuiltIn);
  if (!is_builtin && cmpbep_spirv_id_is(reader, inspected, op(Op::OpTypeStruct))) {
    const spirv_id_entry& structure = reader.id(inspected);
    // In a built-in block the members carry BuiltIn, not the variable, so the first member speaks
    // for the block. The capacity test comes first because a structure may have no member table at
    // all.
    is_builtin = structure.member_capacity > 0 &&
                 spirv_decoration_set_has(structure.member_decorations[0], decoration(spv::Decoration::BuiltIn));
  }
  if (!is_builtin)
    warn(reader, "The Variable (id %u) is an Input/Output, but has no location and is not a BuiltIn\n", variable);
  return true;
}

// Whether two type declarations match, by their opcodes and the operand words after their result ids.
bool same_type(const spirv_id_entry& a, const spirv_id_entry& b) {
  // With equal operand counts, a length computed from `a` is also within the operands of `b`.
  if (a.opcode != b.opcode || a.operand_count != b.operand_count) return false;
  // The words after the result id.
  auto words_equal = [&](uint32_t count) {
    // The count is cut to what follows the result id. A structure of three members has four
    // operands, so words_equal(4) compares three words. Zero operands are handled apart because 0
    // - 1 would wrap to a huge count.
    count = a.operand_count == 0 ? 0 : std::min(count, a.operand_count - 1);
    return std::equal(a.operands + 1, a.operands + 1 + count, b.operands + 1);
  };
  // The comparison goes one level deep: element, member and pointee types are compared by id, and
  // an array's length by the id of its constant. Two structures with distinct ids match when they
  // list the same member type ids in the same order; decorations play no part.
  switch (static_cast<Op>(a.opcode)) {
    case Op::OpTypeInt:
    case Op::OpTypeVector:
    case Op::OpTypeMatrix:
    case Op::OpTypeArray:
    case Op::OpTypePointer: return words_equal(2);
    case Op::OpTypeFloat:
    case Op::OpTypeRuntimeArray:
    case Op::OpTypePipe: return words_equal(1);
    case Op::OpTypeStruct:
    case Op::OpTypeOpaque:
    case Op::OpTypeFunction: return words_equal(a.operand_count);
    // OpTypeVoid and OpTypeBool come out here: they have nothing after the result id, so equal
    // opcodes are enough.
    default: break;
  }
  const bool is_type_opcode = a.opcode >= op(Op::OpTypeVoid) && a.opcode <= op(Op::OpTypeQueue);
  return is_type_opcode || std::equal(a.operands, a.operands + std::min(2u, a.operand_count), b.operands);
}

}  // namespace

// Counts the words that a string takes, with the one that holds its zero byte, so that a caller
// can find the operands behind it. "abc" takes 1 word; "main" fills one word and needs a second
// for its zero, which gives 2. The result is 0 when no zero byte is found.
uint32_t cmpbep_spirv_string_words(std::span<const uint32_t> words) {
  // A string fills its words from the lowest byte up, and ends in the word that holds its zero byte.
  constexpr uint32_t kByteBits = 8, kByteMask = 0xFF;
  for (uint32_t at = 0; at < words.size(); ++at) {
    const uint32_t word = words[at];
    for (uint32_t byte = 0; byte < sizeof(uint32_t); ++byte) {
      if (((word >> (kByteBits * byte)) & kByteMask) == 0) return at + 1;
    }
  }
  return 0;
}

// Returns a pointer into the words themselves, without a copy, so it is good for as long as they
// are. The words need a zero byte somewhere, since the length is not passed on, and reading them
// as bytes in order fits a little-endian host.
const char* cmpbep_spirv_string(std::span<const uint32_t> words) { return reinterpret_cast<const char*>(words.data()); }

bool cmpbep_spirv_validate_name(spirv_reader& reader, std::span<const uint32_t> operands) {
  if (!cmpbep_spirv_check_id(reader, operands[0])) return false;
  // Names come before the declarations in a module, so the entry may not have an opcode yet. A
  // second OpName for the same id replaces the first.
  reader.id(operands[0]).name = cmpbep_spirv_string(operands.subspan(1));
  return true;
}

bool cmpbep_spirv_validate_member_name(spirv_reader& reader, std::span<const uint32_t> operands) {
  const uint32_t structure = operands[0];
  const uint32_t member = operands[1];
  if (!cmpbep_spirv_check_id(reader, structure) || !cmpbep_spirv_check_member(reader, member)) return false;
  spirv_id_entry& entry = reader.id(structure);
  // The name may come before its OpTypeStruct, when the member table is still too small. Index 3
  // needs four slots, hence the + 1. The growth has to succeed before the write below.
  if (!cmpbep_spirv_grow_members(reader, entry, member + 1)) return false;
  entry.member_names[member] = cmpbep_spirv_string(operands.subspan(2));
  return true;
}

bool cmpbep_spirv_validate_extension(spirv_reader& reader, std::span<const uint32_t> operands) {
  const char* name = cmpbep_spirv_string(operands);
  // An extension that is not supported refuses the module, even if nothing in it uses the
  // extension.
  if (reader.cmpbep_spirv_extension_supported(name)) return true;
  return cmpbep_spirv_invalid(reader, "Extension '%s' not supported\n", name);
}

bool cmpbep_spirv_validate_ext_inst_import(spirv_reader& reader, std::span<const uint32_t> operands) {
  const char* name = cmpbep_spirv_string(operands.subspan(1));
  if (reader.cmpbep_spirv_import_extended_set(operands[0], name)) return true;
  return cmpbep_spirv_invalid(reader, "Extended set '%s' not recognized\n", name);
}

bool cmpbep_spirv_validate_ext_inst(spirv_reader& reader, std::span<const uint32_t> operands) {
  const uint32_t set_id = operands[2];
  // Tests the opcode before per_kind.set is read, as the set belongs to an import's entry. Operand
  // 2 is the set and operand 3 the instruction number within it.
  if (!cmpbep_spirv_id_is(reader, set_id, op(Op::OpExtInstImport)) || reader.id(set_id).per_kind.set == nullptr)
    return cmpbep_spirv_invalid(reader, "Extended instruction set %u was not imported\n", set_id);
  const spirv_extended_set& set = *reader.id(set_id).per_kind.set;
  // A set can be known by name and yet have no translate function, so an import may pass and the
  // first use of it fail here.
  if (set.translate == nullptr) return cmpbep_spirv_invalid(reader, "Extended set '%s' is not built\n", set.name);
  // The cast is unchecked: the reader passed in must be the base of a spirv_translator.
  if (set.translate(static_cast<spirv_translator&>(reader), operands)) return true;
  return cmpbep_spirv_invalid(reader, "%s: Extended instruction '%d' not recognized\n", set.name,
                              static_cast<int>(operands[3]));
}

bool cmpbep_spirv_validate_memory_model(spirv_reader& reader, std::span<const uint32_t> operands) {
  if (reader.memory_model != 0) return cmpbep_spirv_invalid(reader, "Addressing model already specified\n");
  reader.memory_model = operands[1];
  return true;
}

// Picks the entry point whose kind and name are those asked for, and marks the functions of the
// others so that their bodies are passed over. The outcome for a function that several entry
// points share does not depend on their order.
bool cmpbep_spirv_validate_entry_point(spirv_reader& reader, std::span<const uint32_t> operands) {
  const uint32_t model = operands[0];
  const uint32_t function = operands[1];
  // Has to come before the table is indexed below. The table covers models 0 to 6.
  if (model >= std::size(kModelKinds))
    return cmpbep_spirv_invalid(reader, "Unrecognized execution model '%d'\n", static_cast<int>(model));
  if (!cmpbep_spirv_check_id(reader, function)) return false;
  const std::span<const uint32_t> name_words = operands.subspan(2);
  const char* name = cmpbep_spirv_string(name_words);
  spirv_id_entry& entry = reader.id(function);
  if (kModelKinds[model] != reader.shader_kind || std::strcmp(name, reader.entry_name) != 0) {
    // The selection wins over what any other entry point says of the same function.
    if (function != reader.entry_function) entry.other_entry_point = true;
    return true;
  }
  // An entry_function of 0 means that none is chosen yet, which works because 0 is no valid SPIR-V
  // id.
  if (reader.entry_function != 0)
    return cmpbep_spirv_invalid(reader, "Two entry points with the same name and execution model declared\n");
  reader.execution_model = model;
  reader.entry_function = function;
  entry.other_entry_point = false;
  // The interface ids follow the name. For "main" the name takes two words, so they begin at
  // operands[4].
  reader.interface = name_words.subspan(cmpbep_spirv_string_words(name_words));
  return true;
}

bool cmpbep_spirv_validate_type(spirv_reader& reader, std::span<const uint32_t> operands) {
  spirv_id_entry& entry = reader.id(operands[0]);
  if (entry.opcode == op(Op::OpTypeStruct)) {
    // The count leaves out the result id. The table may already have room from member names that
    // came earlier, so it is grown only when the count reaches its capacity.
    const uint32_t members = reader.operand_count - 1;
    if (members > kSpirvMaxMembers) return cmpbep_spirv_check_member(reader, members);
    if (members >= entry.member_capacity && !cmpbep_spirv_grow_members(reader, entry, members)) return false;
  }
  return reader.cmpbep_spirv_declare_type(operands[0]);
}

bool cmpbep_spirv_validate_forward_pointer(spirv_reader& reader, std::span<const uint32_t> operands) {
  if (!cmpbep_spirv_check_id(reader, operands[0])) return false;
  spirv_id_entry& entry = reader.id(operands[0]);
  // A repeated forward declaration is accepted; an id that has an opcode for another reason is a
  // redefinition.
  if (entry.opcode != 0 && !entry.per_kind.forward_declared)
    return cmpbep_spirv_invalid(reader, "Redefining node id %d\n", static_cast<int>(operands[0]));
  // The id takes on the opcode and class of a pointer type at once, so that a structure can name
  // it as a member type before its OpTypePointer comes.
  entry.opcode = op(Op::OpTypePointer);
  entry.id_class = spirv_id_class::Type;
  entry.per_kind.forward_declared = true;
  return reader.cmpbep_spirv_forward_pointer(operands[0]);
}

bool cmpbep_spirv_validate_function(spirv_reader& reader, std::span<const uint32_t> operands) {
  if (reader.in_function) return cmpbep_spirv_invalid(reader, "Unexpected inner function\n");
  // Set before the early return below: the OpFunctionEnd of a skipped function still has to find
  // in_function true.
  reader.in_function = true;
  reader.current_function_id = operands[1];
  reader.parameter_index = 0;
  // Functions of other entry points are not declared. The label and function-end checks make the
  // same test, and the three must agree, or blocks would be declared for a function that was not.
  if (reader.id(operands[1]).other_entry_point) return true;
  return reader.cmpbep_spirv_declare_function(operands[1], operands[1] == reader.entry_function);
}

bool cmpbep_spirv_validate_function_parameter(spirv_reader& reader, std::span<const uint32_t> operands) {
  // Parameters are numbered by arrival, from the 0 that OpFunction sets.
  return reader.cmpbep_spirv_function_parameter(operands[1], operands[0], reader.parameter_index++);
}

bool cmpbep_spirv_validate_function_end(spirv_reader& reader, std::span<const uint32_t>) {
  if (!reader.in_function) return cmpbep_spirv_invalid(reader, "Unexpected function end\n");
  reader.in_function = false;
  if (reader.id(reader.current_function_id).other_entry_point) return true;
  return reader.cmpbep_spirv_end_function_declaration(reader.current_function_id == reader.entry_function);
}

bool cmpbep_spirv_validate_function_call(spirv_reader& reader, std::span<const uint32_t> operands) {
  return reader.cmpbep_spirv_function_call(operands);
}

bool cmpbep_spirv_validate_variable(spirv_reader& reader, std::span<const uint32_t> operands) {
  const uint32_t type = operands[0];
  const uint32_t variable = operands[1];
  const auto storage = static_cast<spv::StorageClass>(operands[2]);
  if (storage == spv::StorageClass::AtomicCounter)
    return cmpbep_spirv_invalid(reader, "Atomic counters not supported\n");
  if (!cmpbep_spirv_check_defined(reader, type)) return false;
  // Runs before the variable is declared, so a bad block type stops here with its own message.
  if (storage == spv::StorageClass::Uniform && !check_uniform_variable(reader, variable, type)) return false;
  if (reader.id(type).opcode == op(Op::OpTypeVoid))
    return cmpbep_spirv_invalid(reader, "Void cannot be a variable type\n");
  // Fragment outputs are left out, so one without a Location passes with no warning from here.
  const bool is_interface = storage == spv::StorageClass::Input ||
                            (storage == spv::StorageClass::Output && reader.shader_kind != spirv_shader_kind::Fragment);
  if (is_interface && !has_decoration(reader, variable, spv::Decoration::Location) &&
      !check_interface_variable(reader, variable, type))
    return false;
  return reader.cmpbep_spirv_declare_variable(variable, type, operands[2]);
}

bool cmpbep_spirv_validate_access_chain(spirv_reader& reader, std::span<const uint32_t> operands) {
  if (!cmpbep_spirv_check_defined(reader, operands[0]) || !cmpbep_spirv_check_defined(reader, operands[2]))
    return false;
  // Operand 0 is the result type and operand 2 the base. The callee gets the result id alone, and
  // the indices are not looked at here.
  return reader.cmpbep_spirv_access_chain(operands[1]);
}

bool cmpbep_spirv_validate_phi(spirv_reader& reader, std::span<const uint32_t> operands) {
  // The operands are the result type, the result and then pairs of value and parent, so their
  // count is even; the message counts the opcode word too. Two parents make 6 operands and 7
  // words. The pairs are left to cmpbep_spirv_check_phi, because a loop's phi names values and
  // labels that come later.
  if (reader.operand_count % 2 != 0) return cmpbep_spirv_invalid(reader, "Phi instruction word length must be odd\n");
  return reader.cmpbep_spirv_phi(operands, reader.current_label);
}

bool cmpbep_spirv_validate_label(spirv_reader& reader, std::span<const uint32_t> operands) {
  const uint32_t label = operands[0];
  if (!cmpbep_spirv_check_defined(reader, label)) return false;
  if (!reader.in_function)
    return cmpbep_spirv_invalid(reader, "Unexpected label with id %d found outside function\n",
                                static_cast<int>(label));
  // Returns before current_label and label_function are written, so the labels of a skipped
  // function are not valid branch targets.
  if (reader.id(reader.current_function_id).other_entry_point) return true;
  reader.current_label = label;
  // This is what label_of compares, and so what keeps branches, switches and phis within their own
  // function.
  reader.id(label).per_kind.label_function = reader.current_function_id;
  return reader.cmpbep_spirv_declare_label(label);
}

bool cmpbep_spirv_validate_branch(spirv_reader& reader, std::span<const uint32_t> operands) {
  if (!cmpbep_spirv_check_defined(reader, operands[0])) return false;
  if (label_of(reader, operands[0], reader.current_function_id) == nullptr)
    return cmpbep_spirv_invalid(reader, "Branch refers to invalid label id (%u)\n", operands[0]);
  return reader.cmpbep_spirv_branch(reader.current_label, operands[0]);
}

bool cmpbep_spirv_validate_branch_conditional(spirv_reader& reader, std::span<const uint32_t> operands) {
  if (!cmpbep_spirv_check_defined(reader, operands[1]) || !cmpbep_spirv_check_defined(reader, operands[2]))
    return false;
  // Both targets are checked before anything is translated, each with its own message.
  if (label_of(reader, operands[1], reader.current_function_id) == nullptr)
    return cmpbep_spirv_invalid(reader, "True branch refers to invalid label id (%u)\n", operands[1]);
  if (label_of(reader, operands[2], reader.current_function_id) == nullptr)
    return cmpbep_spirv_invalid(reader, "False branch refers to invalid label id (%u)\n", operands[2]);
  return reader.cmpbep_spirv_translate_branch_conditional(operands);
}

bool cmpbep_spirv_validate_switch(spirv_reader& reader, std::span<const uint32_t> operands) {
  constexpr uint32_t kWideLiteralBits = 32;
  const uint32_t selector = operands[0];
  const uint32_t fallback = operands[1];
  bool is_integer = false;
  uint32_t width = 0;
  // The selector has to be a value with operands before its first operand can be read as its
  // result type.
  if (reader.id_in_bounds(selector) && reader.id(selector).opcode != 0 &&
      reader.id(selector).id_class == spirv_id_class::Value && reader.id(selector).operand_count > 0) {
    const uint32_t type = reader.id(selector).operands[0];
    is_integer = cmpbep_spirv_id_is(reader, type, op(Op::OpTypeInt));
    if (is_integer) width = reader.id(type).operands[1];
  }
  if (!is_integer) return cmpbep_spirv_invalid(reader, "Error in switch, expected scalar integer selector\n");
  const spirv_id_entry* default_label = label_of(reader, fallback, reader.current_function_id);
  if (default_label == nullptr)
    return cmpbep_spirv_invalid(reader, "Error in switch, invalid default id (%u)\n", fallback);
  // Case literals are as wide as the selector: 8, 16 and 32 bits take one word, 64 bits take two.
  // Each case is a literal and its label, so 2 or 3 words.
  const uint32_t literal_words = width > kWideLiteralBits ? 2 : 1;
  const uint32_t case_words = literal_words + 1;
  // The test for at most one operand comes first, since the subtraction would wrap below 2. What
  // follows the selector and default must be whole cases: at 32 bits, 6 operands are two cases and
  // 5 are refused.
  if (reader.operand_count <= 1 || (reader.operand_count - 2) % case_words != 0)
    return cmpbep_spirv_invalid(reader, "Error in switch, unexpected instruction word length\n");
  // Starts at the first case's label, behind selector, default and one literal: operands 3, 5, 7
  // for 32 bits, and 4, 7, 10 for 64.
  for (uint32_t at = 2 + literal_words; at < operands.size(); at += case_words) {
    if (label_of(reader, operands[at], default_label->per_kind.label_function) == nullptr)
      return cmpbep_spirv_invalid(reader, "Error in switch, invalid label id (%u)\n", operands[at]);
  }
  return reader.cmpbep_spirv_translate_switch(operands);
}

bool cmpbep_spirv_validate_kill(spirv_reader& reader, std::span<const uint32_t>) { return reader.cmpbep_spirv_kill(); }

bool cmpbep_spirv_validate_return(spirv_reader& reader, std::span<const uint32_t>) {
  if (!reader.in_function) return cmpbep_spirv_invalid(reader, "Unexpected return outside function\n");
  const uint32_t function = reader.current_function_id;
  // Operand 0 of an OpFunction is its result type, not its function type.
  const uint32_t result_type = reader.id(function).operands[0];
  if (!cmpbep_spirv_id_is(reader, result_type, op(Op::OpTypeVoid)))
    return cmpbep_spirv_invalid(
        reader, "Unexpected void return in a function (%u) not declared with void return type\n", function);
  return reader.cmpbep_spirv_return_void();
}

bool cmpbep_spirv_validate_return_value(spirv_reader& reader, std::span<const uint32_t> operands) {
  if (!reader.in_function) return cmpbep_spirv_invalid(reader, "Unexpected return outside function\n");
  if (!cmpbep_spirv_check_defined(reader, operands[0])) return false;
  const uint32_t result_type = reader.id(reader.current_function_id).operands[0];
  // The types need not share an id: declarations that match in form are accepted too.
  if (!cmpbep_spirv_check_value_type(reader, operands[0], result_type)) return false;
  return reader.cmpbep_spirv_return_value(operands[0]);
}

bool cmpbep_spirv_validate_spec_constant_op(spirv_reader& reader, std::span<const uint32_t> operands) {
  constexpr uint32_t kOperation = 2;
  constexpr uint32_t kLeast = 4;  // Result type, result, operation and one operand.
  // Also guards the read of the operation just below.
  if (operands.size() < kLeast) return cmpbep_spirv_invalid(reader, "OpSpecConstantOp without operands\n");
  const auto operation = static_cast<Op>(operands[kOperation]);
  // These three rearrange components and are accepted by name, without asking the evaluator.
  const bool selects =
      operation == Op::OpVectorShuffle || operation == Op::OpCompositeExtract || operation == Op::OpCompositeInsert;
  // Asks the evaluator with no operands and drops the result, so support is defined in one place.
  // For this to work, the evaluator has to give a value for a supported operation even when its
  // inputs are empty.
  const bool computes =
      spirv::cmpbep_spirv_spec_op_evaluate(operation, {}, {}, {}, {}, gpu::Rounding::NearestEven).has_value();
  if (selects || computes) return true;
  return cmpbep_spirv_invalid(reader, "Specialisation constant operation %u is not supported\n", operands[kOperation]);
}

bool cmpbep_spirv_validate_unreachable(spirv_reader& reader, std::span<const uint32_t>) {
  if (!reader.in_function) return cmpbep_spirv_invalid(reader, "Unexpected 'unreachable' outside function\n");
  return reader.cmpbep_spirv_unreachable();
}

bool cmpbep_spirv_check_value_type(spirv_reader& reader, uint32_t value, uint32_t type) {
  if (!cmpbep_spirv_check_defined(reader, value) || !cmpbep_spirv_check_defined(reader, type)) return false;
  const spirv_id_entry& value_entry = reader.id(value);
  if (value_entry.id_class != spirv_id_class::Value)
    return cmpbep_spirv_invalid(reader, "Unexpected use of node %u, expected value\n", value);
  if (reader.id(type).id_class != spirv_id_class::Type)
    return cmpbep_spirv_invalid(reader, "Unexpected use of node %u, expected type\n", type);
  // A value without operands has no result type. The bound stands in for it, since ids lie below
  // the bound, so the check on the next line refuses it.
  const uint32_t value_type = value_entry.operand_count > 0 ? value_entry.operands[0] : reader.bound;
  if (!cmpbep_spirv_check_defined(reader, value_type)) return false;
  if (reader.id(value_type).id_class != spirv_id_class::Type)
    return cmpbep_spirv_invalid(reader, "Unexpected use of node %u, expected type\n", type);
  // Compares by form and not by id, so a value passes when its type is a separate declaration with
  // the same contents.
  if (same_type(reader.id(value_type), reader.id(type))) return true;
  return cmpbep_spirv_invalid(reader, "Unexpected use of node %u, expected node of type %u\n", value, type);
}

// The quiet counterpart of cmpbep_spirv_check_value_type: it takes two type ids and logs nothing.
// Equal ids match without being looked up; otherwise an id out of bounds gives false.
bool cmpbep_spirv_same_type(const spirv_reader& reader, uint32_t a, uint32_t b) {
  return a == b || (reader.id_in_bounds(a) && reader.id_in_bounds(b) && same_type(reader.id(a), reader.id(b)));
}

// The second half of the phi checks, for when the values and labels it names are known: every
// value must be of the phi's result type, and every parent a label of the current function. The
// phi is completed only after all pairs pass.
bool cmpbep_spirv_check_phi(spirv_reader& reader, std::span<const uint32_t> operands) {
  const uint32_t result = operands[1];
  // Pairs start behind the result type and the result: with 6 operands, at 2 and 4. Testing pair +
  // 1 keeps the parent's read in range.
  for (size_t pair = 2; pair + 1 < operands.size(); pair += 2) {
    const uint32_t value = operands[pair];
    const uint32_t parent = operands[pair + 1];
    if (!cmpbep_spirv_check_defined(reader, value)) return false;
    // cmpbep_spirv_check_value_type would refuse this too, but its message does not name the phi.
    if (reader.id(value).id_class != spirv_id_class::Value)
      return cmpbep_spirv_invalid(reader, "Unexpected argument (%u) in phi (%u), expected value\n", value, result);
    if (!cmpbep_spirv_check_value_type(reader, value, operands[0])) return false;
    if (label_of(reader, parent, reader.current_function_id) == nullptr)
      return cmpbep_spirv_invalid(reader, "Unexpected argument (%u) in phi (%u), invalid label\n", parent, result);
  }
  return reader.cmpbep_spirv_complete_phi(operands, result);
}

}  // namespace quor
