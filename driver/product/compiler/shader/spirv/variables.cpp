// Translates OpVariable: the symbol of each variable in the address space of its storage class and stage, or a stack
// slot, with its interface and binding metadata.

#include "compiler/shader/spirv/variables.h"

#include <spirv/unified1/spirv.hpp11>

#include <algorithm>

#include "compiler/shader/lir/builder.h"
#include "compiler/shader/lowering/geometry.h"
#include "compiler/shader/lowering/resources.h"
#include "compiler/shader/spirv/capabilities.h"
#include "compiler/shader/spirv/handle_parts.h"
#include "compiler/shader/spirv/layout.h"
#include "compiler/shader/spirv/spirv_ids.h"
#include "compiler/shader/spirv/symbol_types.h"
#include "compiler/shader/spirv/values.h"
#include "qbs2/sampler_types.h"

namespace quor {

using namespace lir;

namespace {

using spv::BuiltIn;
using spv::Decoration;
using spv::StorageClass;

constexpr uint32_t d(Decoration decoration) { return static_cast<uint32_t>(decoration); }

// Operands of OpVariable and OpTypePointer.
constexpr uint32_t kInitialiser = 3;
// Operands count from the first word after the opcode. For OpTypePointer, 0 is the result id, 1
// the storage class and 2 the pointee. For OpVariable, 0 is the type, 1 the result id, 2 the
// storage class and 3 the initialiser, so an operand count of 3 means that there is no
// initialiser.
constexpr uint32_t kPointee = 2;
// This is compared with a whole opaque code in make_handle_access, unlike SPIRV_OPAQUE_COMBINED,
// which is tested there as a bit.
constexpr auto kSubpassCode = static_cast<uint32_t>(SamplerTypeCode::SubpassInput);
// An input attachment index travels as the second 16-bit part of the handle.
constexpr uint64_t kInputAttachmentIndices = uint64_t{1} << 16;
// An inline uniform block's entry in the descriptor table says so in its top four bits.
constexpr uint32_t kInlineBlockShift = 28, kInlineBlockCode = 4;
// The descriptor set of a resource table entry is counted from this one.
constexpr uint32_t kFirstSetTable = 2;
// The interpolation of FragCoord: the sample bit, and what it keeps of the rest.
constexpr uint32_t kFragCoordKept =
    SPIRV_INTERPOLATION_SMOOTH | SPIRV_INTERPOLATION_FLAT | SPIRV_INTERPOLATION_NO_PERSPECTIVE;
// Bytes and alignment of a variable that holds a pointer.
constexpr uint32_t kUniformPointerBytes = 4, kRobustPointerBytes = 24, kPointerBytes = 8;

// Where a variable lives and how it is addressed. The two spaces may differ: a storage buffer's
// symbol is in Space::Global while its pointer is a 32-bit one into Space::Buffer, which is why
// pointer_space below has to tell the cases apart again.
struct Placement {
  Space symbol_space;
  Type pointer;
};

// Looks through nested arrays to the element type. The result refers into the record passed in or
// into its array descriptions, and is the argument itself when that is no array, so the argument
// must outlive it. A type nested deeper than kSpirvMaxTypeDepth yields a record that is still an
// array.
const spirv_type_record& innermost_of(const spirv_type_record& record) {
  const spirv_type_record* inner = &record;
  for (uint32_t depth = 0; inner->array != nullptr && depth < kSpirvMaxTypeDepth; ++depth)
    inner = &inner->array->element;
  return *inner;
}

// The counterpart of innermost_of for type ids, needed because the decorations of a structure hang
// on its id and not on its record. An id out of bounds ends the walk and is returned as it is, so
// callers test id_in_bounds before they look the result up.
uint32_t innermost_type_id(const spirv_translator& t, uint32_t type_id) {
  for (uint32_t depth = 0; depth < kSpirvMaxTypeDepth && t.id_in_bounds(type_id); ++depth) {
    const spirv_id_entry& entry = t.id(type_id);
    if (entry.opcode != static_cast<uint32_t>(spv::Op::OpTypeArray) &&
        entry.opcode != static_cast<uint32_t>(spv::Op::OpTypeRuntimeArray))
      return type_id;
    // Operand 0 of an array type is its own result id and operand 1 its element type.
    type_id = entry.operands[1];
  }
  return type_id;
}

// Storage and sampled images count alike here, and so do images combined with a sampler. In
// place(), any other type of a UniformConstant variable that was not split goes to Space::Sampler.
bool is_image_type(const spirv_translator& t, uint32_t type_id) {
  return cmpbep_spirv_id_is(t, type_id, static_cast<uint32_t>(spv::Op::OpTypeImage)) ||
         cmpbep_spirv_id_is(t, type_id, static_cast<uint32_t>(spv::Op::OpTypeSampledImage));
}

// Declares one variable and is then thrown away. The steps of declare() pass their results on
// through the fields: record_ starts as a copy of the pointee type and is narrowed, split or laid
// out anew on the way, so what a step sees in it depends on its place in the order. What outlives
// the object is the symbol, the id's value record and the translator's lists.
class VariableDeclaration {
 public:
  // The decorations are kept by reference into the id's entry, so that entry must stay in place
  // while the object lives.
  VariableDeclaration(spirv_translator& translator, uint32_t id, uint32_t type_id, StorageClass storage)
      : t_(translator), id_(id), type_id_(type_id), storage_(storage), decorations_(translator.id(id).decorations) {}

  // The order matters. The type comes first, since the decorations are read against its innermost
  // structure. Splitting comes before placement and size, which depend on data_block_ and
  // holds_handles_. Naming comes before the interface layout, because it also drops the per-vertex
  // array from record_. The symbol is made once name, size and type are final, and the metadata
  // steps after it write into it.
  bool declare() {
    // An input or output missing from the entry point's interface succeeds without a symbol, and
    // its value record stays as it was. If the body uses it after all,
    // cmpbep_spirv_variable_access reports that the id is no pointer.
    if ((storage_ == StorageClass::Input || storage_ == StorageClass::Output) && !in_interface()) return true;
    if (!build_type()) return false;
    read_decorations();
    if (storage_ == StorageClass::UniformConstant && !split_handles()) return false;
    // Components place lanes within one location of four.
    const spirv_scalar_description* lanes = innermost_of(record_).scalar;
    const bool past_lanes = lanes != nullptr && component_ + lanes->lanes > kMaxLanes;
    // The component must be checked before it is used further on: it is added to a vertex input's
    // lane count, which is stored in 8 bits, and it takes part in the index into the table of
    // fragment outputs.
    if ((is_input() || is_output()) && (component_ >= kSpirvComponents || past_lanes))
      return cmpbep_spirv_invalid(t_, "Interface variable %u at component %u\n", id_, component_);
    if (!place()) return false;
    size_and_alignment();
    // A function variable has no symbol, so naming, interface and binding do not concern it. It
    // needs just the placement and size found above.
    if (storage_ == StorageClass::Function) return declare_function_variable();
    if (!name_symbol()) return false;
    if (!interface_layout()) return false;
    make_symbol();
    if (!resource_metadata()) return false;
    // This has to follow make_symbol, which resets the id's value record and would wipe the member
    // handles stored in it.
    if (!make_member_handles()) return false;
    if (!transform_feedback()) return false;
    return bookkeeping();
  }

 private:
  bool in_interface() const { return std::ranges::find(t_.interface, id_) != t_.interface.end(); }
  bool is_input() const { return storage_ == StorageClass::Input; }
  bool is_output() const { return storage_ == StorageClass::Output; }
  spirv_shader_kind stage() const { return t_.shader_kind; }
  bool has(Decoration decoration) const { return spirv_decoration_set_has(decorations_, d(decoration)); }
  // The fallback stands when the decoration is absent, so callers that must tell absence from a
  // real 0 pass a value out of range, as read_decorations does for the location.
  uint32_t value_of(Decoration decoration, uint32_t fallback) const {
    uint32_t value = fallback;
    spirv_decoration_set_find(decorations_, d(decoration), &value);
    return value;
  }

  // Fills record_ with the decorated pointee, and keeps the undecorated pointer type in pointer_
  // for size_and_alignment. The null test covers both an id without a type record and a type that
  // is no pointer.
  bool build_type() {
    const spirv_type_record* pointer = cmpbep_spirv_type_record_of(t_, type_id_);
    if (pointer == nullptr || pointer->pointer == nullptr)
      return cmpbep_spirv_invalid(t_, "Variable %u of a type that is no pointer\n", id_);
    pointer_ = pointer;
    pointee_id_ = t_.id(type_id_).operands[kPointee];
    // The record is copied, but its array, block and scalar descriptions are pointers and may be
    // shared with the type. Later steps therefore copy a description in the arena before they
    // change it.
    record_ = pointer->pointer->pointee;
    // The relaxed treatment is limited to inputs and outputs, and one Component decoration
    // anywhere in the module, or a transform feedback buffer or stride on this variable, rules it
    // out.
    const bool relaxed = !t_.has_component_decoration && !has(Decoration::XfbBuffer) && !has(Decoration::XfbStride) &&
                         (is_input() || is_output());
    if (!cmpbep_spirv_apply_decorations(t_, pointee_id_, record_, &decorations_, relaxed ? SPIRV_DECORATE_RELAXED : 0))
      return false;
    inner_id_ = innermost_type_id(t_, pointee_id_);
    return true;
  }

  // Needs record_ and inner_id_ from build_type. Absent decorations leave kSpirvNoLocation,
  // component 0 and built-in number 0.
  void read_decorations() {
    location_ = value_of(Decoration::Location, kSpirvNoLocation);
    component_ = value_of(Decoration::Component, 0);
    const spirv_type_record& inner = innermost_of(record_);
    const spirv_member_entry* first = nullptr;
    if (inner.block != nullptr && inner.block->member_count > 0) first = &inner.block->members[0];
    if (inner.plain_struct != nullptr && inner.plain_struct->member_count > 0) first = &inner.plain_struct->members[0];
    // Patch may stand on the members of a structure instead of on the variable, and the first
    // member then speaks for the whole structure. The capacity is tested because the member
    // decorations may be missing or empty even when the structure has members.
    const bool first_member_patch =
        first != nullptr && t_.id_in_bounds(inner_id_) && t_.id(inner_id_).member_decorations != nullptr &&
        t_.id(inner_id_).member_capacity > 0 &&
        spirv_decoration_set_has(t_.id(inner_id_).member_decorations[0], d(Decoration::Patch));
    // This decides two later steps: a per-patch variable keeps its outer array in
    // drop_vertex_array, and in a tessellation control shader its output goes to shared memory
    // instead of varyings.
    per_patch_ = has(Decoration::Patch) || first_member_patch;
    builtin_ = has(Decoration::BuiltIn) ? cmpbep_spirv_builtin_number(t_, value_of(Decoration::BuiltIn, 0)) : 0;
    // The number as SPIR-V gives it, beside the compiler's own in builtin_. Absence is UINT32_MAX
    // and not 0, because 0 is Position in SPIR-V.
    spirv_builtin_ = value_of(Decoration::BuiltIn, UINT32_MAX);
  }

  // A structure that keeps handles among data is split, as handle_parts.h shows. Data without handles, and data beside
  // handles in a structure without a layout, are refused where they are first used.
  bool split_handles() {
    // Four outcomes. No structure, or one without handles, leaves everything as it is. A structure
    // of handles alone gets a handle layout and sets holds_handles_. A single block of data and
    // handles keeps its data in record_, its full type in whole_, and sets data_block_. A block of
    // handles alone, an array of mixed blocks, or handles of another kind fail.
    const spirv_type_record& inner = innermost_of(record_);
    if (inner.block == nullptr && inner.plain_struct == nullptr) return true;
    const uint32_t parts = cmpbep_spirv_parts_of(record_);
    const bool data = (parts & static_cast<uint32_t>(spirv_part::Data)) != 0;
    if ((parts & static_cast<uint32_t>(spirv_part::Handles)) == 0 || (data && inner.block == nullptr)) return true;
    if (!data && inner.block != nullptr)
      return cmpbep_spirv_invalid(t_, "Uniform block %u holds nothing but handles\n", id_);
    // Refusing arrays here also gives make_member_handles its precondition: a split variable is
    // the block itself, so whole_.block is not null.
    if (data && record_.array != nullptr)
      return cmpbep_spirv_invalid(t_, "Array %u of uniform blocks that hold handles\n", id_);
    const uint32_t* kind = cmpbep_spirv_handle_kind(record_);
    if (kind == nullptr)
      return cmpbep_spirv_invalid(t_, "Variable %u holds other handles than sampled images or samplers in structures\n",
                                  id_);
    handle_code_ = *kind;
    if (!data) {
      record_ = cmpbep_spirv_handle_layout(t_, record_);
      holds_handles_ = true;
      return true;
    }
    // The full type must be saved before record_ is cut down to its data, since the handles of the
    // members are found from it later.
    whole_ = record_;
    record_ = cmpbep_spirv_type_part(t_, record_, spirv_part::Data)->record;
    data_block_ = true;
    return true;
  }

  // Combined image samplers count as images here. Their sampler half is reached through a second
  // reference to the same symbol, in make_handle_access.
  Space handle_space() const { return handle_code_ == SPIRV_OPAQUE_SAMPLER ? Space::Sampler : Space::Image; }

  // The handles of each member of a split block become a uniform of the member's name, which has no binding: the
  // application gives it its units.
  bool make_member_handles() {
    if (!data_block_) return true;
    const spirv_block_description& block = *whole_.block;
    // The table has an entry for each member of the block, null where a member holds no handles,
    // so that it can be indexed by the member's number without a translation.
    std::span<cmpbep_symbol*> symbols = t_.context.arena.make_array<cmpbep_symbol*>(block.member_count);
    for (uint32_t index = 0; index < block.member_count; ++index) {
      const spirv_member_entry& member = block.members[index];
      symbols[index] = nullptr;
      const std::optional<spirv_type_part> handles = cmpbep_spirv_type_part(t_, member.type, spirv_part::Handles);
      if (!handles) continue;
      // A member without a name takes the variable's name and its own index: member 2 of a block
      // named lights becomes lights_2. The name is copied into the arena because the string made
      // here ends with this pass of the loop.
      const std::string made = std::string(name_) + "_" + std::to_string(index);
      const std::string_view name = _essl_string_dup(t_.context.arena, member.name.empty() ? made : member.name);
      cmpbep_symbol* symbol = cmpbep_symbol_create(t_.context, name, handle_space(), handles->handles, 1);
      symbol->type = cmpbep_spirv_symbol_type(t_, handles->record);
      cmpbep_metadata_set_bool(symbol->metadata, key::kSymRestrict);
      cmpbep_metadata_set_bool(symbol->metadata, key::kIsCombinedImageSampler,
                               (handle_code_ & SPIRV_OPAQUE_COMBINED) != 0);
      symbols[index] = symbol;
    }
    t_.value(id_).variable.member_handles =
        t_.context.arena.make<spirv_member_handles>(spirv_member_handles{symbols.data(), block.member_count});
    return true;
  }

  // BufferBlock on the structure, not on the variable, marks a storage buffer that is declared in
  // storage class Uniform. The answer steers both the placement and the uniform buffer metadata,
  // which have to agree.
  bool is_buffer_block() const {
    return t_.id_in_bounds(inner_id_) &&
           spirv_decoration_set_has(t_.id(inner_id_).decorations, d(Decoration::BufferBlock));
  }

  // Chooses the symbol's space and the pointer's width from the storage class, with the stage
  // deciding for inputs and outputs. Handles get 16-bit pointers, interface variables and storage
  // buffers 32-bit ones, and the rest 64-bit ones. build_access chooses the same widths again when
  // it makes references, so a change here needs its match there.
  bool place() {
    const auto p64 = [](Space space) { return cmpbep_type_make_pointer(Size::B64, space); };
    const auto p32 = [](Space space) { return cmpbep_type_make_pointer(Size::B32, space); };
    const auto p16 = [](Space space) { return cmpbep_type_make_pointer(Size::B16, space); };
    switch (storage_) {
      case StorageClass::UniformConstant: {
        // After a split the variable is plain uniform data, so it is placed like a uniform block
        // although its storage class is UniformConstant.
        if (data_block_) {
          placement_ = {Space::Uniform, p64(Space::Uniform)};
          break;
        }
        const Space space = holds_handles_                 ? handle_space()
                            : is_image_type(t_, inner_id_) ? Space::Image
                                                           : Space::Sampler;
        placement_ = {space, p16(space)};
        break;
      }
      case StorageClass::Input: {
        const Space space = stage() == spirv_shader_kind::Fragment ? Space::Varying : Space::Attribute;
        placement_ = {space, p32(space)};
        break;
      }
      case StorageClass::Uniform:
        placement_ = is_buffer_block() ? Placement{Space::Global, p32(Space::Buffer)}
                                       : Placement{Space::Uniform, p64(Space::Uniform)};
        break;
      case StorageClass::Output:
        // A control shader with one output vertex keeps its outputs private, as other stages do.
        // With three, for example, per-patch outputs go to shared memory and per-vertex outputs to
        // varyings, and it is the varying placement that makes interface_layout count them in
        // locations.
        if (stage() == spirv_shader_kind::TessControl &&
            cmpbep_metadata_get_int(t_.context.metadata(), key::kTessNVertices) != 1) {
          placement_ = per_patch_ ? Placement{Space::Shared, p64(Space::Shared)}
                                  : Placement{Space::Varying, p32(Space::Varying)};
        } else {
          placement_ = {Space::Private, p64(Space::Private)};
        }
        break;
      case StorageClass::Workgroup: placement_ = {Space::Shared, p64(Space::Shared)}; break;
      case StorageClass::CrossWorkgroup: placement_ = {Space::Global, p64(Space::Global)}; break;
      case StorageClass::Private:
      case StorageClass::Function: placement_ = {Space::Private, p64(Space::Private)}; break;
      case StorageClass::PushConstant: placement_ = {Space::Uniform, p64(Space::Uniform)}; break;
      case StorageClass::Image: placement_ = {Space::Image, p16(Space::Image)}; break;
      case StorageClass::StorageBuffer: placement_ = {Space::Global, p32(Space::Buffer)}; break;
      // An unexpected storage class is no error here: it becomes a generic 64-bit pointer.
      default: placement_ = {Space::Generic, p64(Space::Generic)}; break;
    }
    return true;
  }

  // Sizes are in bytes at this point. For inputs, and for outputs placed as varyings,
  // interface_layout later replaces them by a count of locations.
  void size_and_alignment() {
    if (record_.pointer != nullptr) {
      const spirv_pointer_class pointer_class = record_.pointer->pointer_class;
      // With robustness on, a pointer into workgroup or storage memory takes 24 bytes instead of
      // 8, while its alignment stays 8. Uniform pointers take 4 bytes either way.
      const bool robust =
          (pointer_class == spirv_pointer_class::Workgroup || pointer_class == spirv_pointer_class::Storage) &&
          t_.context.options.enable_robustness;
      size_ = pointer_class == spirv_pointer_class::Uniform ? kUniformPointerBytes
              : robust                                      ? kRobustPointerBytes
                                                            : kPointerBytes;
      alignment_ = pointer_class == spirv_pointer_class::Uniform ? kUniformPointerBytes : kPointerBytes;
      return;
    }
    if (storage_ == StorageClass::Function) {
      size_ = cmpbep_spirv_type_size(t_, record_, false);
      alignment_ = cmpbep_spirv_type_alignment(t_, record_, false);
      return;
    }
    const spirv_value_record& pointer_value = t_.value(type_id_);
    const bool split = data_block_ || holds_handles_;
    // A split variable must be measured by its new record, since the declared pointee still counts
    // the parts that were taken out. Other variables are measured by the pointee as declared.
    size_ = cmpbep_spirv_type_size(t_, split ? record_ : pointer_->pointer->pointee,
                                   storage_ == StorageClass::UniformConstant && !data_block_);
    alignment_ = pointer_value.kind == spirv_value_kind::Type ? pointer_value.type.alignment : 1;
    // Keeps the lowest set bit, which makes the alignment a power of two: 12 becomes 4 and 16
    // stays 16. An alignment of 0 would stay 0, so the maximum raises it to 1.
    alignment_ = std::max<uint32_t>(alignment_ & (~alignment_ + 1), 1);
  }

  // Makes the stack slot in the function's entry block, wherever the variable is met, so that it
  // is there for all blocks of the function. The value record becomes a Pointer with its access
  // ready, and cmpbep_spirv_variable_access returns that as it stands.
  bool declare_function_variable() {
    Block* first = t_.current_function != nullptr ? t_.current_function->entry : nullptr;
    if (first == nullptr) return cmpbep_spirv_invalid(t_, "Function variable %u outside a function\n", id_);
    Node* slot = cmpbep_node_new_immediate(Builder(first), size_, alignment_, placement_.pointer);
    auto* access = t_.context.arena.make<spirv_access_record>();
    spirv_access_record_init(*access, slot, spirv_access_kind::Plain);
    spirv_value_record& value = t_.value(id_);
    value = {};
    value.kind = spirv_value_kind::Pointer;
    value.access = access;
    if (t_.id(id_).operand_count <= kInitialiser) return true;
    // No block is passed, so the initialiser's value is made in the current block.
    const spirv_value_record* initialiser = cmpbep_spirv_value(t_, t_.id(id_).operands[kInitialiser]);
    if (initialiser == nullptr) return cmpbep_spirv_invalid(t_, "Initialiser of %u has no value\n", id_);
    // The store takes its access record by mutable reference, so it gets a copy and the variable's
    // own record keeps describing the whole slot.
    spirv_access_record copy = *access;
    return cmpbep_spirv_store_value(t_, record_, false, 0, copy, *initialiser);
  }

  // Fixes name_, and for some built-ins also builtin_, then trims record_. Built-ins get GLSL
  // names, other variables their OpName in the form of cmpbep_spirv_id_name.
  bool name_symbol() {
    const bool fragment = stage() == spirv_shader_kind::Fragment;
    const bool geometry = stage() == spirv_shader_kind::Geometry;
    const bool sample_mask = spirv_builtin_ == static_cast<uint32_t>(BuiltIn::SampleMask) && fragment && is_output();
    if (sample_mask) {
      // Declaring the output is enough to set this for the module, whether or not the body writes
      // the mask.
      cmpbep_metadata_set_bool(t_.context.metadata(), key::kCoverageModified);
      name_ = "gl_SampleMask";
    } else if (spirv_builtin_ == static_cast<uint32_t>(BuiltIn::PrimitiveId) && geometry) {
      if (!is_input() && !is_output())
        return cmpbep_spirv_invalid(t_, "PrimitiveId of storage class %u in a geometry shader\n",
                                    static_cast<uint32_t>(storage_));
      name_ = is_input() ? "gl_PrimitiveIDIn" : "gl_PrimitiveID";
      // The same SPIR-V built-in stands for two things in a geometry shader, and the output gets a
      // number of its own. make_symbol looks for that number to make the varying beside it.
      if (is_output()) builtin_ = static_cast<uint32_t>(BuiltinId::PrimitiveIdOut);
    } else if (spirv_builtin_ == static_cast<uint32_t>(BuiltIn::TessCoord)) {
      name_ = "gl_TessCoord";
    } else if (has(Decoration::BuiltIn)) {
      name_ = builtin_name(static_cast<BuiltinId>(builtin_));
    } else {
      name_ = cmpbep_spirv_id_name(t_, id_);
    }
    // Other built-ins keep their array. The sample mask is an array too, but it is trimmed only
    // where drop_vertex_array finds a stage that has per-vertex arrays.
    if (!has(Decoration::BuiltIn) || sample_mask) drop_vertex_array();
    redirect_position_members();
    return true;
  }

  // The per-vertex index of a tessellation or geometry stage variable is not part of its symbol.
  void drop_vertex_array() {
    // Inputs and outputs of a control shader and inputs of evaluation and geometry shaders lose
    // one array level: a geometry input of three vec4 becomes one vec4. Per-patch variables have
    // no per-vertex index, so an array there is the variable's own and stays.
    if (record_.array == nullptr || per_patch_) return;
    const bool tess_control = stage() == spirv_shader_kind::TessControl && (is_input() || is_output());
    const bool per_vertex_input =
        (stage() == spirv_shader_kind::TessEvaluation || stage() == spirv_shader_kind::Geometry) && is_input();
    if (tess_control || per_vertex_input) record_ = record_.array->element;
  }

  // Position and point size in an input block, or in any block of a tessellation control shader, are read from the
  // copies that the outputs of the stage before wrote for transform feedback.
  void redirect_position_members() {
    // Looks through one array level, since gl_in and its like are arrays of blocks. The reference
    // keeps pointing at the old element after record_.array is replaced below, so the original
    // block can still be read from it.
    spirv_type_record& holder = record_.array != nullptr ? record_.array->element : record_;
    if (holder.block == nullptr) return;
    const bool input_block = holder.block->address_class == spirv_block_address_class::Generic && is_input();
    const bool tess_block = stage() == spirv_shader_kind::TessControl;
    if (!input_block && !tess_block) return;
    const std::span<const spirv_member_entry> old(holder.block->members, holder.block->member_count);
    // Members, block and array are copied from the inside out before the change. The descriptions
    // may be shared with other variables of the type, and writing the new built-in numbers in
    // place would redirect those as well.
    std::span<spirv_member_entry> members = t_.context.arena.copy_array(old);
    for (spirv_member_entry& member : members) {
      if (member.builtin == static_cast<uint32_t>(BuiltinId::Position))
        member.builtin = static_cast<uint32_t>(BuiltinId::XfbPosition);
      if (member.builtin == static_cast<uint32_t>(BuiltinId::PointSize))
        member.builtin = static_cast<uint32_t>(BuiltinId::XfbPointSize);
    }
    if (record_.array != nullptr) record_.array = t_.context.arena.make<spirv_array_description>(*record_.array);
    spirv_type_record& copy = record_.array != nullptr ? record_.array->element : record_;
    copy.block = t_.context.arena.make<spirv_block_description>(*holder.block);
    copy.block->members = members.data();
  }

  // Turns an input or a varying output from bytes to locations. Outputs in private or shared
  // memory are left out, because they are addressed as memory and keep their byte size.
  bool interface_layout() {
    if (!is_input() && !(is_output() && placement_.symbol_space == Space::Varying)) return true;
    spirv_type_record laid_out{};
    uint32_t count = 0;
    if (!cmpbep_spirv_location_layout(t_, record_, &laid_out, &count)) return false;
    record_ = laid_out;
    // From here on size_ is a number of locations, and an alignment of 1 lets the symbol start at
    // any of them.
    size_ = count;
    alignment_ = 1;
    spirv_type_record& holder = record_.array != nullptr ? record_.array->element : record_;
    if (holder.scalar == nullptr) return true;
    // The scalar description is copied first, because the two changes below belong to this
    // variable alone.
    holder.scalar = t_.context.arena.make<spirv_scalar_description>(*holder.scalar);
    // Clears the interpolation bits outside kFragCoordKept and adds the sample bit.
    if (spirv_builtin_ == static_cast<uint32_t>(BuiltIn::FragCoord))
      holder.scalar->interpolation = (holder.scalar->interpolation & kFragCoordKept) | SPIRV_INTERPOLATION_SAMPLE;
    // A vertex attribute is widened to start at component 0: two lanes at component 2 become four
    // lanes. The check in declare() has already bounded the sum.
    if (is_input() && stage() == spirv_shader_kind::Vertex && component_ != 0)
      holder.scalar->lanes = static_cast<uint8_t>(holder.scalar->lanes + component_);
    return true;
  }

  // Builds the symbol's type description and completes it if there is a block inside. The walk
  // through tpar skips arrays, so an array of blocks gets its kind and instance name on the block
  // itself.
  cmpbe_chunk_TYPE* symbol_type() {
    cmpbe_chunk_TYPE* type = cmpbep_spirv_symbol_type(t_, record_);
    if (type == nullptr) return nullptr;
    cmpbe_chunk_TYPE* inner = type;
    while (inner->tpar != nullptr) inner = &inner->tpar->element_type;
    if (inner->tpib != nullptr && t_.id_in_bounds(inner_id_)) {
      // A split block is described as a uniform block, since its own storage class,
      // UniformConstant, would not tell the kind of a block.
      inner->tpib->kind = static_cast<cmpbe_chunk_TPIB_kind>(cmpbep_spirv_block_kind(
          static_cast<uint32_t>(data_block_ ? StorageClass::Uniform : storage_), t_.id(inner_id_).decorations));
      // Every block of a module is a variable of its own: its members never share a scope with other uniforms, as
      // those of a GLSL ES block without an instance name do.
      inner->tpib->instance_name =
          t_.context.arena.make<cmpbe_chunk_STRI>(cmpbe_chunk_STRI::of(_essl_string_dup(t_.context.arena, name_)));
    }
    return type;
  }

  // Needs the final name, placement, size and record. It resets the id's value record, so whatever
  // is to be stored there has to come afterwards.
  void make_symbol() {
    symbol_ = cmpbep_symbol_create(t_.context, name_, placement_.symbol_space, size_, alignment_);
    symbol_->builtin = static_cast<BuiltinId>(builtin_);
    symbol_->type = symbol_type();
    // A variable counts as unaliased unless it is decorated Aliased.
    cmpbep_metadata_set_bool(symbol_->metadata, key::kSymRestrict, !has(Decoration::Aliased));
    const spirv_type_record& inner = innermost_of(record_);
    // The order in the choice below matters: a structure of handles has no opaque code of its own
    // to read, so handle_code_ stands in for it.
    if (inner.opaque != nullptr || holds_handles_)
      cmpbep_metadata_set_bool(symbol_->metadata, key::kIsCombinedImageSampler,
                               ((holds_handles_ ? handle_code_ : *inner.opaque) & SPIRV_OPAQUE_COMBINED) != 0);
    const bool layer_or_primitive = builtin_ == static_cast<uint32_t>(BuiltinId::Layer) ||
                                    builtin_ == static_cast<uint32_t>(BuiltinId::PrimitiveIdOut);
    // These outputs get a second symbol of the same name and built-in in varying space, sized in
    // locations, beside the one that the shader's body uses. The value record keeps pointing at
    // the first.
    if (stage() == spirv_shader_kind::Geometry && layer_or_primitive) {
      spirv_type_record laid_out{};
      uint32_t count = 0;
      if (cmpbep_spirv_location_layout(t_, record_, &laid_out, &count)) {
        cmpbep_symbol* output = cmpbep_symbol_create(t_.context, name_, Space::Varying, count, 1);
        output->builtin = symbol_->builtin;
        output->type = cmpbep_spirv_symbol_type(t_, laid_out);
      }
    }
    spirv_value_record& value = t_.value(id_);
    value = {};
    value.kind = spirv_value_kind::Variable;
    // The access is left null, because the nodes for it belong to a function's entry block.
    // cmpbep_spirv_variable_access makes it at the first use.
    value.variable = {symbol_, nullptr, t_.context.arena.make<spirv_type_record>(record_)};
    pointer_type_ = placement_.pointer;
    // No store is made here. The id is queued, since a global's initialiser needs a function to be
    // stored in.
    if (t_.id(id_).operand_count > kInitialiser) t_.initialised_variables.push_back(id_);
  }

  // Records the decorations on the symbol for later stages and for build_access, which reads the
  // descriptor set, the inline block flag, the push constant flag and the attachment index back
  // from there.
  bool resource_metadata() {
    cmpbep_metadata& metadata = symbol_->metadata;
    uint32_t set = 0, binding = 0;
    const bool has_set = spirv_decoration_set_find(decorations_, d(Decoration::DescriptorSet), &set);
    const bool has_binding = spirv_decoration_set_find(decorations_, d(Decoration::Binding), &binding);
    if (has_set) cmpbep_metadata_set_int(metadata, key::kDescriptorSet, set);
    if (has_binding) cmpbep_metadata_set_int(metadata, key::kBinding, binding);
    if (has_set && has_binding && is_inline_block(set, binding))
      cmpbep_metadata_set_bool(metadata, key::kIsInlineBlock);
    // A storage buffer in the old form, class Uniform with BufferBlock, is kept out. The data half
    // of a split block is taken in, although its storage class differs.
    if ((storage_ == StorageClass::Uniform && !is_buffer_block()) || data_block_) {
      cmpbep_metadata_set_bool(metadata, key::kDisallowRmu);
      cmpbep_metadata_set_bool(metadata, key::kIsUserDeclaredUbo);
    }
    if (storage_ == StorageClass::PushConstant) cmpbep_metadata_set_bool(metadata, key::kIsPushConstant);
    if (has(Decoration::Invariant)) cmpbep_metadata_set_bool(metadata, key::kIsInvariant);
    if (per_patch_) cmpbep_metadata_set_bool(metadata, key::kPerPatch);
    if (cmpbep_spirv_id_is(t_, inner_id_, static_cast<uint32_t>(spv::Op::OpTypeImage))) {
      constexpr uint32_t kSampledOperand = 6, kStorageImage = 2;
      // OpTypeImage says in its Sampled operand how the image is used, and 2 means without a
      // sampler, as a storage image. Counted from the result id, that operand is number 6.
      cmpbep_metadata_set_bool(metadata, key::kIsStorageImage,
                               t_.id(inner_id_).operands[kSampledOperand] == kStorageImage);
    }
    // Per-sample shading is set for the whole module as soon as one of these is declared, even if
    // the body does not read it.
    if (builtin_ == static_cast<uint32_t>(BuiltinId::SamplePosition) ||
        builtin_ == static_cast<uint32_t>(BuiltinId::SampleId))
      cmpbep_metadata_set_bool(t_.context.metadata(), key::kPerSampleShading);
    uint32_t attachment = 0;
    if (spirv_decoration_set_find(decorations_, d(Decoration::InputAttachmentIndex), &attachment)) {
      cmpbep_metadata_set_int(metadata, key::kInputAttachmentIndex, attachment);
      // An array takes consecutive indices: attachment 2 with length 3 uses 2, 3 and 4. A length
      // of 0 counts as one element.
      const uint32_t count = record_.array != nullptr ? std::max<uint32_t>(record_.array->length, 1) : 1;
      // The sum is made in 64 bits so that it cannot wrap. Index 65535 alone just passes, and an
      // array of two from there fails, because its last index would not fit the handle's 16 bits.
      if (uint64_t{attachment} + count > kInputAttachmentIndices)
        return cmpbep_spirv_invalid(t_, "Input attachment indices %u to %u of variable %u\n", attachment,
                                    attachment + count - 1, id_);
      for (uint32_t index = 0; index < count; ++index) t_.input_attachment_indices.insert(attachment + index);
    }
    cmpbep_metadata_set_int(metadata, key::kComponent, component_);
    return true;
  }

  // Inline blocks are known from the pipeline's layout and not from the module. Without a layout,
  // or with a set or binding outside it, the block is treated as an ordinary one.
  bool is_inline_block(uint32_t set, uint32_t binding) const {
    const cmpbep_descriptor_layout* pipeline = t_.context.module->descriptor_layout;
    if (pipeline == nullptr || pipeline->sets == nullptr || set >= cmpbep_descriptor_layout::kSets) return false;
    const cmpbep_descriptor_set& entries = pipeline->sets[set];
    if (binding >= entries.binding_count || entries.addresses == nullptr) return false;
    // The entry is shifted down to its top four bits: 0x40000012 gives 4 and is inline, 0x30000012
    // gives 3 and is not.
    return entries.addresses[binding] >> kInlineBlockShift == kInlineBlockCode;
  }

  // Without XfbBuffer there is nothing to capture, and the other decorations are not looked at.
  // The binding goes on the symbol, the stride on the module.
  bool transform_feedback() {
    uint32_t buffer = 0;
    if (!spirv_decoration_set_find(decorations_, d(Decoration::XfbBuffer), &buffer)) return true;
    if (buffer >= kSpirvXfbBuffers)
      return cmpbep_spirv_invalid(t_, "Transform feedback buffer %u of variable %u\n", buffer, id_);
    uint32_t offset = 0;
    const bool has_offset = spirv_decoration_set_find(decorations_, d(Decoration::Offset), &offset);
    // A block may carry its offsets on its members. The variable's own offset is then 0 in the
    // binding.
    if (has_offset || has_xfb_member()) {
      if (!t_.has_xfb) {
        cmpbep_metadata_set_bool(t_.context.metadata(), key::kHasXfbVariables);
        t_.has_xfb = true;
      }
      cmpbep_metadata_set_int(symbol_->metadata, key::kXfbBinding, cmpbep_spirv_xfb_binding(buffer, offset));
    }
    uint32_t stride = 0;
    if (!spirv_decoration_set_find(decorations_, d(Decoration::XfbStride), &stride)) return true;
    // The blocks of an array go to consecutive buffers: an array of two with XfbBuffer 1 sets the
    // stride of buffers 1 and 2. An array of anything else stays in one buffer.
    const bool block_array = record_.array != nullptr && innermost_of(record_).block != nullptr;
    const uint32_t buffers = block_array ? record_.array->length : 1;
    if (uint64_t{buffer} + buffers > kSpirvXfbBuffers)
      return cmpbep_spirv_invalid(t_, "Transform feedback buffer %u of variable %u\n", buffer + buffers - 1, id_);
    for (uint32_t index = buffer; index < buffer + buffers; ++index) {
      // The first stride given for a buffer stays, and 0 marks a buffer that has none yet.
      if (t_.xfb_strides[index] != 0) continue;
      t_.xfb_strides[index] = static_cast<uint16_t>(stride);
      cmpbep_metadata_set_int(t_.context.metadata(), key::kXfbStride[index], stride);
    }
    return true;
  }

  bool has_xfb_member() const {
    const spirv_type_record& inner = innermost_of(record_);
    std::span<const spirv_member_entry> members;
    if (inner.block != nullptr) members = {inner.block->members, inner.block->member_count};
    if (inner.plain_struct != nullptr) members = {inner.plain_struct->members, inner.plain_struct->member_count};
    return std::ranges::any_of(members, [](const spirv_member_entry& member) {
      return (member.flags & spirv_member_entry::kHasXfbOffset) != 0;
    });
  }

  // Enters the variable in the translator's lists by location. The entries hold a pointer to the
  // id's value record, so that record must not move afterwards.
  bool bookkeeping() {
    spirv_value_record* value = &t_.value(id_);
    if (stage() == spirv_shader_kind::Fragment && is_output()) {
      // Depth has a slot of its own and no colour location. It and the sample mask must be taken
      // out before the table below, where their missing location would count as 0 and claim the
      // place of a colour output.
      if (builtin_ == static_cast<uint32_t>(BuiltinId::FragDepth)) {
        t_.frag_depth = {value, location_, component_, id_};
        return true;
      }
      if (name_ == "gl_SampleMask") return true;
      const uint32_t location = location_ == kSpirvNoLocation ? 0 : location_;
      if (location >= kSpirvFragmentLocations || component_ >= kSpirvComponents)
        return cmpbep_spirv_invalid(t_, "Fragment output %u at location %u, component %u\n", id_, location_,
                                    component_);
      // One slot per component, so that outputs can share a location. A second output at the same
      // location and component replaces the first.
      t_.fragment_outputs[location * kSpirvComponents + component_] = {value, location, component_, id_};
      return true;
    }
    // The application may know a sampler, an image or a uniform by its location, as it knows an input or output.
    if (storage_ == StorageClass::UniformConstant && !data_block_)
      cmpbep_metadata_set_int(symbol_->metadata, key::kLocation, location_);
    // Fragment outputs have returned above, so t_.outputs holds those of the other stages.
    if (!is_input() && !is_output()) return true;
    cmpbep_metadata_set_int(symbol_->metadata, key::kLocation, location_);
    (is_input() ? t_.inputs : t_.outputs).push_back({value, location_, component_, id_});
    return true;
  }

  spirv_translator& t_;
  const uint32_t id_;
  const uint32_t type_id_;
  const StorageClass storage_;
  const spirv_decoration_set& decorations_;
  // The type as declared, before decorations and splitting.
  const spirv_type_record* pointer_ = nullptr;
  uint32_t pointee_id_ = 0;
  uint32_t inner_id_ = 0;
  // The working type, changed from step to step. A copy of its last state goes into the value
  // record.
  spirv_type_record record_{};
  uint32_t location_ = kSpirvNoLocation;
  uint32_t component_ = 0;
  bool per_patch_ = false;
  uint32_t builtin_ = 0;
  uint32_t spirv_builtin_ = UINT32_MAX;
  // Of a variable whose structures hold handles: all of them, or beside data in a block that is split.
  bool holds_handles_ = false;
  // Excludes holds_handles_, since a split takes one of the two ways.
  bool data_block_ = false;
  uint32_t handle_code_ = 0;
  spirv_type_record whole_{};  // The split block's own type.
  Placement placement_{};
  Type pointer_type_{};
  // Bytes, or locations for symbols that interface_layout has handled.
  uint64_t size_ = 0;
  uint32_t alignment_ = 1;
  std::string_view name_;
  cmpbep_symbol* symbol_ = nullptr;
};

// The pointer type of a variable's symbol, as its declaration chose it.
Space pointer_space(const spirv_translator& t, uint32_t id, const cmpbep_symbol& symbol) {
  // Storage buffers and CrossWorkgroup variables both have symbols in Space::Global, so the
  // storage class in the variable's pointer type, its operand 1, has to tell them apart.
  if (symbol.space == Space::Global) {
    const spirv_type_record* pointer = cmpbep_spirv_type_record_of(t, t.id(id).operands[0]);
    const bool plain_global =
        pointer != nullptr && pointer->pointer != nullptr &&
        t.id(t.id(id).operands[0]).operands[1] == static_cast<uint32_t>(StorageClass::CrossWorkgroup);
    return plain_global ? Space::Global : Space::Buffer;
  }
  return symbol.space;
}

uint32_t descriptor_table(const cmpbep_symbol& symbol) {
  // Descriptor set 0 gives entry 2 and set 3 gives entry 5. Push constants use entry 0 in
  // build_access.
  return static_cast<uint32_t>(cmpbep_metadata_get_int(symbol.metadata, key::kDescriptorSet)) + kFirstSetTable;
}

bool has_tables(const spirv_translator& t) { return cmpbep_context_has_shader_resource_tables(t.context); }

// The access of an image, sampler or sampled image handle, or of an array or structure of them, in the first block.
void make_handle_access(spirv_translator& t, const Builder& b, cmpbep_symbol& symbol, uint32_t opaque,
                        spirv_access_record& access) {
  // A handle has up to three parts: the symbol itself, then the sampler half or the attachment
  // index, then the resource table when the context uses tables. Parts that do not apply stay
  // null.
  Node* handle = cmpbep_node_new_symbol_ref(b, &symbol);
  Node* second = nullptr;
  Node* third = nullptr;
  if ((opaque & SPIRV_OPAQUE_COMBINED) != 0) {
    // The sampler half names the same symbol, seen through a pointer of equal width into sampler
    // space.
    second = cmpbep_node_new_symbol_ref(b, cmpbep_type_make_pointer(handle->type.size, Space::Sampler), &symbol);
  } else if (opaque == kSubpassCode) {
    // The attachment index is the handle's second 16-bit part.
    second = cmpbep_const_int(b, cmpbep_metadata_get_int(symbol.metadata, key::kInputAttachmentIndex), 1, Size::B16);
  }
  if (has_tables(t)) {
    cmpbep_symbol_assign_srt_index(&symbol);
    third = cmpbep_const_int(b, descriptor_table(symbol));
  }
  spirv_access_record_init_parts(access, handle, second, third);
  access.kind = spirv_access_kind::Opaque;
}

// Makes the nodes that lead to a variable, in the entry block of the current function, which must
// not be null. From there they can serve the uses in the function's other blocks. It also marks
// the symbol as used, so a variable that is declared and not accessed stays unmarked.
spirv_access_record* build_access(spirv_translator& t, uint32_t id, cmpbep_symbol& symbol) {
  Block* first = t.current_function->entry;
  const Builder b(first);
  auto* access = t.context.arena.make<spirv_access_record>();
  cmpbep_metadata_set_bool(symbol.metadata, key::kIsUsed);
  const spirv_type_record* pointer = cmpbep_spirv_type_record_of(t, t.id(id).operands[0]);
  const spirv_type_record* pointee =
      pointer != nullptr && pointer->pointer != nullptr ? &pointer->pointer->pointee : nullptr;
  switch (pointer_space(t, id, symbol)) {
    case Space::Buffer: {
      if (has_tables(t)) cmpbep_symbol_assign_srt_index(&symbol);
      Node* reference = cmpbep_node_new_symbol_ref(b, pointer32(Space::Buffer), &symbol);
      spirv_access_record_init_handle(*access, b.bitcast(kI32, reference), true);
      // Bounds are made for blocks when robustness is on. Other pointees, and a type that could
      // not be found, go without.
      if (t.context.options.enable_robustness && pointee != nullptr && innermost_of(*pointee).block != nullptr)
        spirv_access_record_make_bounds(*access, first, &symbol, 0);
      break;
    }
    case Space::Uniform: {
      if (has_tables(t)) {
        const bool push = cmpbep_metadata_get_bool(symbol.metadata, key::kIsPushConstant);
        // The index must be set before the inline block branch below, which reads it back as the
        // table number.
        cmpbep_metadata_set_int(symbol.metadata, key::kSrtIndex, push ? 0 : descriptor_table(symbol));
      }
      Node* buffer = cmpbep_node_new_opcode59(b, pointer32(Space::Uniform), &symbol);
      if (has_tables(t) && cmpbep_metadata_get_bool(symbol.metadata, key::kIsInlineBlock)) {
        // The block's bytes lie in the descriptors of its table.
        Node* table = cmpbep_const_int(b, cmpbep_metadata_get_int(symbol.metadata, key::kSrtIndex));
        Node* base = nullptr;
        Node* offset = cmpbep_inline_block_address(b, kI32, b.bitcast(kI32, buffer), table, 0, &base);
        // The access starts at the base that the address calculation returns, and the block's
        // place in the table is added as a byte offset with a scale of 1.
        spirv_access_record_init(*access, base, spirv_access_kind::Uniform);
        access->handle = base;
        spirv_access_record_add_index(*access, offset, first, 1, false);
        break;
      }
      spirv_access_record_init(*access, buffer, spirv_access_kind::Uniform);
      access->handle = buffer;
      break;
    }
    case Space::Image:
    case Space::Sampler: {
      const spirv_type_record* inner = pointee != nullptr ? &innermost_of(*pointee) : nullptr;
      const bool all_handles =
          pointee != nullptr && cmpbep_spirv_parts_of(*pointee) == static_cast<uint32_t>(spirv_part::Handles);
      // The kind comes from the type itself for a plain handle or an array of them, and from the
      // members when the type is a structure of nothing but handles.
      const uint32_t* opaque = inner != nullptr && inner->opaque != nullptr ? inner->opaque
                               : all_handles                                ? cmpbep_spirv_handle_kind(*pointee)
                                                                            : nullptr;
      if (opaque == nullptr) {
        // Such a variable keeps uniform data, or a structure of data and samplers, where only handles are kept.
        cmpbep_spirv_invalid(t, "Variable %u of storage class UniformConstant holds more than images and samplers\n",
                             id);
        return nullptr;
      }
      make_handle_access(t, b, symbol, *opaque, *access);
      break;
    }
    case Space::Shared: {
      Node* reference = cmpbep_node_new_symbol_ref(b, cmpbep_type_make_pointer(Size::B64, Space::Shared), &symbol);
      spirv_access_record_init(*access, reference, spirv_access_kind::RobustWorkgroup);
      // Bounds are made just for robustness. Without it the kind has to be set back to Plain,
      // since the record was started as a robust one.
      if (t.context.options.enable_robustness)
        spirv_access_record_make_bounds(*access, first, &symbol, symbol.size);
      else
        access->kind = spirv_access_kind::Plain;
      break;
    }
    default: {
      // Attributes and varyings are reached through 32-bit pointers and marked indirect. The other
      // spaces that arrive here, such as private memory, use 64-bit pointers, as place() chose for
      // them.
      const bool interface = cmpbep_spirv_is_interface_symbol(&symbol);
      const Type type = interface ? pointer32(symbol.space) : cmpbep_type_make_pointer(Size::B64, symbol.space);
      spirv_access_record_init(*access, cmpbep_node_new_symbol_ref(b, type, &symbol), spirv_access_kind::Plain);
      access->indirect = interface;
      break;
    }
  }
  access->builtin = static_cast<uint32_t>(symbol.builtin);
  // Null unless the variable is a block that was split, whose member handles are then found
  // through this access.
  access->member_handles = t.value(id).variable.member_handles;
  if (t.shader_kind == spirv_shader_kind::TessEvaluation && cmpbep_metadata_get_bool(symbol.metadata, key::kPerPatch))
    access->vertex_index = cmpbep_lower_tess_index_buffer(b, nullptr, true, true);
  return access;
}

// From SPIR-V 1.4 on, an entry point lists every global variable that it uses, not only its inputs and outputs.
bool is_listed_where_required(const spirv_translator& t, uint32_t variable) {
  constexpr uint32_t kEveryGlobalListed = 0x10400;
  constexpr unsigned kStorageWord = 2;
  const spirv_id_entry& entry = t.id(variable);
  if (t.version < kEveryGlobalListed || entry.operand_count <= kStorageWord) return true;
  if (static_cast<StorageClass>(entry.operands[kStorageWord]) == StorageClass::Function) return true;
  return std::ranges::find(t.interface, variable) != t.interface.end();
}

}  // namespace

// The storage class is taken as it comes. A number without a case of its own is placed as a
// generic pointer.
bool spirv_translator::cmpbep_spirv_declare_variable(uint32_t result_id, uint32_t type_id, uint32_t storage_class) {
  return VariableDeclaration(*this, result_id, type_id, static_cast<StorageClass>(storage_class)).declare();
}

// Gives the access record for a pointer id, or null after a failure. Function variables and other
// pointers have theirs ready, while a global's is built at its first use in a function and kept in
// its value record.
spirv_access_record* cmpbep_spirv_variable_access(spirv_translator& translator, uint32_t id) {
  if (!translator.id_in_bounds(id) || translator.current_function == nullptr) {
    cmpbep_spirv_invalid(translator, "Pointer %u outside a function\n", id);
    return nullptr;
  }
  if (translator.id(id).opcode == static_cast<uint32_t>(spv::Op::OpConstantNull)) {
    // A null pointer constant has no declaration to start from, so its value is made in the entry
    // block and its access taken from that.
    spirv_value_record* null = cmpbep_spirv_value(translator, id, translator.current_function->entry);
    return null != nullptr && null->kind == spirv_value_kind::Pointer ? null->access : nullptr;
  }
  spirv_value_record& value = translator.value(id);
  if (value.kind == spirv_value_kind::Pointer) return value.access;
  if (value.kind != spirv_value_kind::Variable) {
    cmpbep_spirv_invalid(translator, "Id %u is no pointer\n", id);
    return nullptr;
  }
  if (!is_listed_where_required(translator, id)) {
    cmpbep_spirv_invalid(translator, "Variable %u is used, and its entry point's interface does not list it\n", id);
    return nullptr;
  }
  spirv_access_record* kept = value.variable.access;
  // The kept access consists of nodes of one function. In another function it is built again and
  // replaces the old one, so the record serves the latest function.
  if (kept != nullptr && spirv_access_record_in_function(*kept, translator.current_function)) return kept;
  value.variable.access = build_access(translator, id, *value.variable.symbol);
  return value.variable.access;
}

// The access to one handle symbol from make_member_handles. Nothing is kept: a new record and new
// nodes are made at each call, in the entry block of the current function, which must not be null.
spirv_access_record* cmpbep_spirv_member_handles_access(spirv_translator& translator, cmpbep_symbol& handles) {
  auto* access = translator.context.arena.make<spirv_access_record>();
  cmpbep_metadata_set_bool(handles.metadata, key::kIsUsed);
  // The symbol does not store the full handle code, but splitting allows just sampled images and
  // samplers, so this flag is enough to choose between them.
  const bool combined = cmpbep_metadata_get_bool(handles.metadata, key::kIsCombinedImageSampler);
  make_handle_access(translator, Builder(translator.current_function->entry), handles,
                     combined ? uint32_t{SPIRV_OPAQUE_COMBINED} : uint32_t{SPIRV_OPAQUE_SAMPLER}, *access);
  return access;
}

bool cmpbep_spirv_is_interface_symbol(const cmpbep_symbol* symbol) {
  return symbol->space == Space::Attribute || symbol->space == Space::Varying;
}

}  // namespace quor
