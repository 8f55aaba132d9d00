// The inputs, outputs and blocks of a shader.

#include <algorithm>

#include "compiler/shader/essl/checker/checker.h"

namespace quor::essl {
namespace {

using enum ErrorCode;

// The storage each vector of a member takes in a local storage block, whatever its format.
constexpr uint32_t kPixelLocalMemberBytes = 4;

// Numbers, an array of them, or a struct of them.
bool may_pass_between_stages(const essl_type& type) {
  // Only one level is looked through: arrays of arrays, arrays of structs, and structs that hold
  // arrays or other structs are all refused.
  if (type.is_array()) return type.element->is_numeric();
  return type.is_numeric() ||
         (type.is(TypeKind::Struct) &&
          std::ranges::all_of(type.members, [](const essl_member& member) { return member.type->is_numeric(); }));
}

// The type for one vertex.
const essl_type& own_type(const essl_symbol& variable, ShaderKind stage) {
  // Takes off the dimension that counts vertices, so a geometry input vec4 c[3] is judged as vec4.
  // check_input_declaration rejects a per-vertex input that is no array before it calls this.
  return variable.is_per_vertex_array(stage) ? *variable.type->element : *variable.type;
}

bool _essl_is_valid_input_type(ShaderKind stage, const essl_type& type) {
  // Vertex inputs are held to a stricter rule than those of later stages: no arrays and no
  // structs.
  return stage == ShaderKind::Vertex ? type.is_numeric() : may_pass_between_stages(type);
}

bool _essl_is_valid_output_type(ShaderKind stage, const essl_type& type) {
  if (stage != ShaderKind::Fragment) return may_pass_between_stages(type);
  // One array level is allowed. For an array of arrays the element is itself an array, so the kind
  // test below fails.
  const essl_type& element = type.is_array() ? *type.element : type;
  return element.is(TypeKind::Float) || element.is(TypeKind::Int);
}

// The caller passes just the variable's name, so each text needs exactly one %s. Tessellation is
// tested first because it covers more than one stage.
const char* illegal_output_message(const essl_language_context& language) {
  if (language.is_tessellation()) return "Illegal type for tessellation output variable '%s'";
  return language.stage == ShaderKind::Vertex     ? "Illegal type for vertex output variable '%s'"
         : language.stage == ShaderKind::Geometry ? "Illegal type for geometry output variable '%s'"
                                                  : "Illegal type for fragment output variable '%s'";
}

const char* block_keyword(BlockKind kind) {
  return kind == BlockKind::Uniform  ? "uniform"
         : kind == BlockKind::Buffer ? "buffer"
         : kind == BlockKind::In     ? "in"
                                     : "out";
}

}  // namespace

// Each failed test throws, so later ones may rely on those before. Blocks leave early, as their
// members were already checked by _essl_check_block_members; other variables go on to the rules of
// their stage and get a default interpolation at the end.
void essl_checker::check_input_declaration(const essl_node* node) {
  essl_symbol& variable = *node->symbol;
  essl_qualifier_set& qualifiers = variable.qualifiers;
  ShaderKind stage = language_.stage;
  bool is_vertex = stage == ShaderKind::Vertex;
  bool is_fragment = stage == ShaderKind::Fragment;
  auto refuse_if = [&](bool wrong, ErrorCode code, const char* format) {
    if (wrong) reject(code, node, format, variable.name);
  };
  // Has to precede the type check, where own_type strips the vertex dimension.
  refuse_if(variable.address_space == AddressSpace::PerVertexInput && !variable.type->is_array(), L0001,
            "Per-vertex input '%s' should be declared as an array.");
  refuse_if(stage == ShaderKind::Compute && !language_._essl_extension_enabled(Extension::ExplicitAttributeAccess),
            L0001, "User-defined input variables are not allowed in compute shaders, found '%s' ");
  refuse_if(qualifiers.auxiliary == Auxiliary::Patch && stage != ShaderKind::TessEvaluation, L0001,
            "'patch in' only allowed in tessellation evaluation shaders (variable %s)\n.");
  // Recorded before the early return, so that blocks and plain variables both enter the interface,
  // in the order of their declarations.
  interface_.inputs.push_back(&variable);
  if (variable.is_block())
    return refuse_if(is_vertex, L0001, "Input blocks are forbidden in vertex shaders, found '%s' ");

  refuse_if(variable.initializer, S0050, "Input variable '%s' with initializer");
  refuse_if(!_essl_is_valid_input_type(stage, own_type(variable, stage)), is_fragment ? S0048 : S0049,
            "Illegal type for input variable '%s'");
  if (is_vertex) {
    refuse_if(qualifiers.auxiliary == Auxiliary::Centroid, L0001,
              "'centroid in' qualifier can't be used in vertex shaders (variable %s)");
    refuse_if(qualifiers.auxiliary == Auxiliary::Sample, L0001,
              "'sample in' qualifier can't be used in vertex shaders (variable %s)");
    refuse_if(qualifiers.interpolation != Interpolation::None, L0001,
              "Interpolation qualifiers can't be used for vertex shader input variable '%s'");
  }
  if (is_fragment) {
    // Looks at the base type of the variable itself; integers inside a struct are left to
    // _essl_check_struct_interpolation.
    refuse_if(_essl_type_get_base(*variable.type) == TypeKind::Int && qualifiers.interpolation != Interpolation::Flat,
              S0056, "Integer fragment input variable '%s' must be qualified with 'flat' qualifier.");
    refuse_if(qualifiers.location && language_.version < Version::Es310, S0060,
              "Qualifier 'location' is not allowed on fragment input variable '%s'.");
    _essl_check_struct_interpolation(node, *variable.type, qualifiers.interpolation);
  }
  // The default must come last. Set earlier, it would look like a written qualifier: vertex inputs
  // would be refused above, and a struct with a flat member would seem to mix two qualifiers.
  if (qualifiers.interpolation == Interpolation::None) qualifiers.interpolation = Interpolation::Smooth;
}

// Mirrors check_input_declaration: tests that hold for blocks too, then the interface entry, then
// the rules for plain variables, and the default interpolation last.
void essl_checker::_essl_check_output_declaration(const essl_node* node) {
  essl_symbol& variable = *node->symbol;
  essl_qualifier_set& qualifiers = variable.qualifiers;
  ShaderKind stage = language_.stage;
  bool is_fragment = stage == ShaderKind::Fragment;
  auto refuse_if = [&](bool wrong, ErrorCode code, const char* format) {
    if (wrong) reject(code, node, format, variable.name);
  };
  refuse_if(stage == ShaderKind::Compute && !language_._essl_extension_enabled(Extension::ExplicitAttributeAccess),
            L0001, "User-defined output variables are not allowed in compute shaders, found '%s' ");
  // Only fragment shaders may have a global inout variable; in other stages the qualifier is
  // treated as one that belongs to a parameter.
  refuse_if(variable.has_storage(Storage::InOut) && !is_fragment, L0001,
            "Parameter qualifier only allowed in parameter declarations");
  // Only tessellation control shaders must declare per-vertex outputs as arrays.
  refuse_if(stage == ShaderKind::TessControl && variable.address_space == AddressSpace::PerVertexOutput &&
                !variable.type->is_array(),
            L0001, "Per-vertex output '%s' should be declared as an array.");
  refuse_if(qualifiers.auxiliary == Auxiliary::Patch && stage != ShaderKind::TessControl, L0001,
            "'patch out' only allowed in tessellation control shaders (variable '%s').");
  // A nameless output is still checked below but does not enter the interface.
  if (!_essl_symbol_is_nameless(variable)) interface_.outputs.push_back(&variable);
  if (variable.is_block())
    return refuse_if(is_fragment, L0001, "Output blocks are forbidden in fragment shaders, found '%s' ");

  refuse_if(variable.initializer, S0051, "Output variable '%s' with initializer");
  if (!_essl_is_valid_output_type(stage, own_type(variable, stage))) {
    reject(is_fragment ? S0058 : S0048, node, illegal_output_message(language_), variable.name);
  }
  if (is_fragment) {
    refuse_if(qualifiers.auxiliary == Auxiliary::Centroid, L0001,
              "'centroid out' qualifier can't be used in fragment shaders (variable '%s').");
    refuse_if(qualifiers.auxiliary == Auxiliary::Sample, L0001,
              "'sample out' qualifier can't be used in fragment shaders (variable '%s').");
    refuse_if(qualifiers.interpolation != Interpolation::None, L0001,
              "Interpolation qualifiers can't be used for fragment shader output variable '%s'.");
  }
  if (stage == ShaderKind::Vertex) {
    refuse_if(qualifiers.location && language_.version < Version::Es310, S0060,
              "Qualifier 'location' is not allowed on vertex output variable '%s'.");
    // In a vertex shader this applies to version 3.00 alone, so from 3.10 on an integer output
    // without flat passes.
    refuse_if(integers_must_be_flat() && _essl_type_get_base(*variable.type) == TypeKind::Int &&
                  qualifiers.interpolation != Interpolation::Flat,
              S0056, "Integer vertex output variable '%s' must be qualified with 'flat' qualifier.");
    _essl_check_struct_interpolation(node, *variable.type, qualifiers.interpolation);
  }
  // Comes after the checks for the same reason as with inputs: fragment outputs are refused if any
  // interpolation is set.
  if (qualifiers.interpolation == Interpolation::None) qualifiers.interpolation = Interpolation::Smooth;
}

// For storage classes where interpolation has no meaning. Arrays are stripped first, so the
// members of an array of structs or blocks are covered too, but only their direct members.
void essl_checker::_essl_check_interpolation_use(const essl_node* node) const {
  const essl_symbol& variable = *node->symbol;
  if (variable.qualifiers.interpolation != Interpolation::None) {
    reject(L0001, node,
           "Interpolation qualifiers can be used only for fragment inputs or vertex outputs, found for '%s'",
           variable.name);
  }
  for (const essl_member& member : variable.type->without_arrays().members) {
    if (member.qualifiers.interpolation == Interpolation::None) continue;
    reject(L0001, node,
           "Interpolation qualifiers can be used only for fragment inputs or vertex outputs, found for member '%s' of "
           "'%s'",
           member.name, variable.name);
  }
}

bool essl_checker::integers_must_be_flat() const {
  return compilation_.is_stage(ShaderKind::Fragment) ||
         (compilation_.is_stage(ShaderKind::Vertex) && language_.version == Version::Es300);
}

void essl_checker::_essl_check_struct_interpolation(const essl_node* node, const essl_type& type,
                                                    Interpolation interpolation) const {
  // A type without members passes untouched, so callers need not ask whether the variable is a
  // struct.
  for (const essl_member& member : type.members) {
    Interpolation own = member.qualifiers.interpolation;
    // Repeating the same qualifier is fine. A flat struct may have a flat member but not a smooth
    // one, while a member without a qualifier never conflicts.
    if (interpolation != Interpolation::None && own != Interpolation::None && own != interpolation) {
      reject(L0001, node,
             "It is not allowed to use more than one interpolation qualifier (struct variable '%s', member '%s')",
             node->symbol->name, member.name);
    }
    // Flat on either the variable or the member is enough, so a flat struct variable covers all
    // its integer members.
    bool is_flat = own == Interpolation::Flat || interpolation == Interpolation::Flat;
    if (integers_must_be_flat() && _essl_type_get_base(*member.type) == TypeKind::Int && !is_flat) {
      reject(L0001, node, "Integer member '%s' of struct variable '%s' must be qualified with 'flat' qualifier",
             member.name, node->symbol->name);
    }
  }
}

// Errors are logged and not thrown, so a single run reports the faults of all members, and the
// caller goes on with the block.
void essl_checker::_essl_check_block_members(const essl_node* node, const essl_type& block) const {
  auto complain = [&](ErrorCode code, const char* format, const auto&... arguments) {
    report_.error(code, node->source_position, format, arguments...);
  };
  bool is_varying = block.block_kind == BlockKind::In || block.block_kind == BlockKind::Out;
  for (const essl_member& member : block.members) {
    const essl_qualifier_set& qualifiers = member.qualifiers;
    // Searches the whole member type, so an integer nested in a struct member also requires the
    // member to be flat.
    if (block.block_kind == BlockKind::In && compilation_.is_stage(ShaderKind::Fragment) &&
        member.type->contains_kind(TypeKind::Int) && qualifiers.interpolation != Interpolation::Flat) {
      complain(
          S0056,
          "Integer fragment input variable '%s' inside interface block '%s' must be qualified with 'flat' qualifier.",
          member.name, block.name);
    }
    // The search serves only to visit the nested types; its result is dropped. The callback
    // returns false each time so that the walk does not stop at the first match.
    member.type->contains([&](const essl_type& type) {
      if (type.is_opaque())
        complain(L0001,
                 _essl_kind_is_image(type.kind) ? "Image type '%s' is used inside interface block '%s'"
                                                : "Sampler type '%s' is used inside interface block '%s'",
                 &type, block.name);
      if (type.is(TypeKind::AtomicUint))
        complain(L0001, "Type 'atomic_uint' is used inside interface block '%s'", block.name);
      // Booleans are refused only in in and out blocks; uniform and buffer blocks may hold them.
      if (is_varying && type.is(TypeKind::Bool)) {
        complain(L0001, "Type '%s' is used inside interface block '%s'", &type, block.name);
      }
      return false;
    });
    // Members must carry the storage of the block by the time they get here, since one with no
    // storage set would differ and be reported as well.
    if (qualifiers.storage != node->symbol->qualifiers.storage) {
      complain(L0001, "Incorrect qualifier is used on member inside interface block '%s' (only '%s' allowed)",
               block.name, block_keyword(block.block_kind));
    }
    if (qualifiers.memory && block.block_kind != BlockKind::Buffer) {
      complain(L0001, "Memory access qualifiers are allowed only for image variables and buffer variables.");
    }
    if (qualifiers.invariant && block.block_kind != BlockKind::Out)
      complain(S0034, "Variables of this kind cannot be declared invariant");
  }
}

// Checks each member against its pixel format and adds up the storage. Declarations reach this
// after _essl_check_declaration has limited local storage blocks to fragment shaders.
void essl_checker::_essl_check_local_storage_block(const essl_node* node) {
  const essl_symbol& variable = *node->symbol;
  const essl_type& block = variable.type->without_arrays();
  uint64_t bytes = 0;
  for (const essl_member& member : block.members) {
    // The format's enum value is the index, so the table and the enum must keep the same order.
    const PixelLocalFormatInfo& format = kPixelLocalFormats[static_cast<size_t>(member.qualifiers.pixel_local_format)];
    // Signed and unsigned formats share the Int kind and differ in the last argument: a format
    // with two Uint components wants a uvec2.
    const essl_type* wanted = types_._essl_type_store_get_basic(
        format.scalar == TexelScalar::Float ? TypeKind::Float : TypeKind::Int, format.components,
        PrecisionClass::Bits16, format.scalar == TexelScalar::Uint);
    // An array member is compared by its element, with one level taken off.
    if (!_essl_type_equal(member.type->is_array() ? *member.type->element : *member.type, *wanted)) {
      // Names the member as the shader would write it, with the instance name in front only if the
      // block has one.
      std::string name = (block.has_instance_name ? std::string(variable.name) + "." : "") + std::string(member.name);
      reject(L0001, node,
             "The type of the local storage block member '%s' doesn't match the type of its format '%s' (type: '%s').",
             name, format.name, wanted);
    }
    // Counts vectors, not components: a member of two vectors takes 8 bytes, however many
    // components each has.
    bytes += _essl_type_vector_count(*member.type) * kPixelLocalMemberBytes;
  }
  if (bytes > kMaxPixelLocalBytes) {
    // The sum is clamped because the message prints it as a signed int.
    reject(L0001, node, "Local storage block '%s' uses %d bytes of storage, maximum allowed size is %d bytes.",
           variable.name, static_cast<int>(std::min<uint64_t>(bytes, INT32_MAX)),
           static_cast<int>(kMaxPixelLocalBytes));
  }
  // Keeps the largest block, not the sum: blocks of 8 and 12 bytes leave 12. The limit was
  // enforced just before, so the narrowing to 32 bits loses nothing.
  unit_.local_storage_size = std::max<uint32_t>(unit_.local_storage_size, bytes);
  // Blocks that are only read are no outputs; the other two kinds of local storage enter the
  // interface as such.
  if (!variable.has_storage(Storage::PixelLocalIn)) interface_.outputs.push_back(node->symbol);
}

}  // namespace quor::essl
