// The end of the entry function: initialisers are stored, the internal inputs dropped, and the private variables that
// stand for the outputs while the body runs are copied to the stage's real outputs.
//
// Vertex, tessellation and geometry outputs become symbols in the location space, written from the private copies;
// gl_Position and gl_PointSize go through the transform-feedback copies and the viewport transform on the way. Fragment
// outputs become colour writes, one for each slot, threaded through the coverage with the depth output:
//
//   layout(location = 1) out vec2 c;   =>   chain = cumulative_coverage
//                                            chain = atest(alpha, chain)
//                                            blend(c.xyxx, 1, chain)

#include <spirv/unified1/spirv.hpp11>

#include <algorithm>
#include <array>
#include <string>

#include "compiler/shader/lir/builder.h"
#include "compiler/shader/lir/clone.h"
#include "compiler/shader/lir/dominance.h"
#include "compiler/shader/lir/lanes.h"
#include "compiler/shader/lowering/geometry.h"
#include "compiler/shader/lowering/stage_inputs.h"
#include "compiler/shader/lowering/stage_outputs.h"
#include "compiler/shader/spirv/layout.h"
#include "compiler/shader/spirv/outputs.h"
#include "compiler/shader/spirv/symbol_types.h"
#include "compiler/shader/spirv/values.h"
#include "compiler/shader/spirv/variables.h"

namespace quor {

using namespace lir;

namespace {

// Finishes the entry function: initialisers are stored, supplied inputs dropped and pointer
// classes reset, after which the shader kind selects the routine that writes the outputs. The
// vertex, tessellation and geometry routines share OutputCopy, whose make_symbol has to succeed
// before move is called. The fragment routine gathers values by location, remaps them to colour
// slots and passes them to the routine that emits the writes. The translator's current block is
// the insertion point throughout, so code that redirects it has to restore it or leave it at the
// new end. Loads deliver into the translator's one scratch record, which is read or copied before
// the next load.
constexpr uint32_t kInitialiser = 3;
constexpr unsigned kSlotLanes = 4;
constexpr unsigned kAlphaLane = 3;
// Spaces that the barrier before the per-patch outputs orders: stage variables, images, workgroup memory and buffers.
constexpr uint32_t kPatchBarrierSpaces =
    1u << static_cast<unsigned>(Space::Attribute) | 1u << static_cast<unsigned>(Space::Varying) |
    1u << static_cast<unsigned>(Space::Image) | 1u << static_cast<unsigned>(Space::Shared) |
    1u << static_cast<unsigned>(Space::Global);
// "gfx.written_resources" keeps a bit for each colour slot in its low half.
constexpr uint64_t kWrittenResourcesMask = 0xFFFF;

// The characters of "gfx.spdf_scalar_types" and "gfx.output_precisions".
enum class ScalarCode : char { None = 'A', Float = 'B', Signed = 'C', Unsigned = 'D' };
// A precision is recorded as this letter plus its number, so 2 becomes 'C'.
constexpr char kPrecisionBase = 'A';

// Built-in inputs whose values come from elsewhere than the stage's inputs.
bool is_supplied_input(BuiltinId builtin) {
  // The range test relies on the order of the enumeration: what is declared between BaseVertex and
  // SubgroupLtMask counts as supplied.
  const auto number = static_cast<uint32_t>(builtin);
  return builtin == BuiltinId::SubgroupInvocationId || (number >= static_cast<uint32_t>(BuiltinId::BaseVertex) &&
                                                        number <= static_cast<uint32_t>(BuiltinId::SubgroupLtMask));
}

void drop_supplied_inputs(spirv_translator& t) {
  // Fragment inputs are listed in the varying space, those of the other stages in the attribute
  // space.
  const Space space = t.shader_kind == spirv_shader_kind::Fragment ? Space::Varying : Space::Attribute;
  std::erase_if(t.context.module->symbols(space),
                [](const cmpbep_symbol* symbol) { return is_supplied_input(symbol->builtin); });
}

// Null for an entry without a value or whose value is not a variable. The output routines use that
// to pass over such entries.
cmpbep_symbol* variable_symbol(const spirv_translator::Interface& entry) {
  return entry.value != nullptr && entry.value->kind == spirv_value_kind::Variable ? entry.value->variable.symbol
                                                                                   : nullptr;
}

// A variable counts as used once it has an access record.
bool was_used(const spirv_translator::Interface& entry) {
  return variable_symbol(entry) != nullptr && entry.value->variable.access != nullptr;
}

// Turns Uniform and Storage pointers into Generic ones throughout a type. Descriptions are reached
// through pointers and may be shared between type records, so each one is copied into the arena
// before it is changed. The record itself is changed in place and has to belong to the caller.
void reset_pointer_classes(spirv_type_record& record, essl_mempool& arena, uint32_t depth) {
  // Bounds the recursion; whatever lies at this depth or below keeps its classes.
  if (depth >= kSpirvMaxTypeDepth) return;
  if (record.pointer != nullptr) {
    const spirv_pointer_class old = record.pointer->pointer_class;
    if (old == spirv_pointer_class::Uniform || old == spirv_pointer_class::Storage) {
      record.pointer = arena.make<spirv_pointer_description>(*record.pointer);
      record.pointer->pointer_class = spirv_pointer_class::Generic;
    }
    // The type pointed to is not entered, so a structure that points to itself does not lead to
    // endless recursion.
    return;
  }
  if (record.array != nullptr) {
    // The copy has to come first, because the recursion writes into the element stored inside the
    // description.
    record.array = arena.make<spirv_array_description>(*record.array);
    reset_pointer_classes(record.array->element, arena, depth + 1);
    return;
  }
  // Points at the member pointer of whichever description was copied, so that blocks and plain
  // structures share the loop below and the new array can be put in place at the end.
  spirv_member_entry** members = nullptr;
  uint32_t count = 0;
  if (record.block != nullptr) {
    record.block = arena.make<spirv_block_description>(*record.block);
    members = &record.block->members;
    count = record.block->member_count;
  } else if (record.plain_struct != nullptr) {
    record.plain_struct = arena.make<spirv_struct_description>(*record.plain_struct);
    members = &record.plain_struct->members;
    count = record.plain_struct->member_count;
  }
  if (members == nullptr) return;
  // The members are an array apart from the description, so copying the description alone would
  // leave them shared.
  std::span<spirv_member_entry> copy = arena.copy_array(std::span<const spirv_member_entry>(*members, count));
  for (spirv_member_entry& member : copy) reset_pointer_classes(member.type, arena, depth + 1);
  *members = copy.data();
}

// The stage's real output for a private output variable: a symbol in the location space, with the interface layout.
class OutputCopy {
 public:
  // The entry has to hold a variable with a symbol, since make_symbol reads the private symbol
  // without a test; the callers filter the entries first.
  OutputCopy(spirv_translator& translator, const spirv_translator::Interface& entry)
      : t_(translator), entry_(entry), private_(variable_symbol(entry)) {}

  // Makes the symbol, or finds the one made at declaration.
  bool make_symbol(bool find_existing) {
    const spirv_type_record& type = *entry_.value->variable.type;
    uint32_t count = 0;
    if (!cmpbep_spirv_location_layout(t_, type, &laid_out_, &count)) return false;
    // The output has the private variable's name and differs from it by its space. A symbol that
    // is found keeps its type and builtin, while component and location are set in both cases.
    output_ = find_existing ? cmpbep_symbol_find(t_.context, private_->name, Space::Varying) : nullptr;
    if (output_ == nullptr) {
      output_ = cmpbep_symbol_create(t_.context, private_->name, Space::Varying, count, 1);
      output_->type = cmpbep_spirv_symbol_type(t_, laid_out_);
      output_->builtin = private_->builtin;
    }
    cmpbep_metadata_set_int(output_->metadata, key::kComponent,
                            cmpbep_metadata_get_int(private_->metadata, key::kComponent));
    cmpbep_metadata_set_int(output_->metadata, key::kLocation, entry_.location);
    return true;
  }

  cmpbep_symbol* output() const { return output_; }

  // Moves the private value to the output, through the transform-feedback copies where they apply.
  bool move(Node* vertex_index) {
    // An output without an access record keeps its symbol, but is neither marked as used nor
    // written.
    if (!was_used(entry_)) return true;
    const Builder b(t_.current_block);
    cmpbep_metadata_set_bool(output_->metadata, key::kIsUsed);
    // The private variable as the current function reaches it: the copies of a geometry shader are a function of their
    // own.
    spirv_access_record* own = cmpbep_spirv_variable_access(t_, entry_.id);
    if (own == nullptr) return false;
    // A copy, so that the variable's own record stays as it is for later accesses.
    spirv_access_record from = *own;
    spirv_access_record to;
    spirv_access_record_init(to, cmpbep_node_new_symbol_ref(b, pointer32(Space::Varying), output_),
                             spirv_access_kind::Plain);
    to.indirect = true;
    to.builtin = static_cast<uint32_t>(output_->builtin);
    // Null in the vertex stage, which passes no index.
    to.vertex_index = vertex_index;
    bool handled = false;
    if (!cmpbep_spirv_xfb_builtin_outputs(from, to, vertex_index, handled)) return false;
    // The builtin stores are done by now. Going on would write the untransformed position over the
    // transformed one.
    if (handled) return true;
    if (!cmpbep_spirv_load_value(t_, t_.scratch, *entry_.value->variable.type, false, 0, from)) return false;
    // Copied out of the scratch record before the store, so that the value does not depend on what
    // later steps put there.
    const spirv_value_record value = *t_.scratch;
    // The value was loaded with the private variable's type and is stored with the laid-out one,
    // so the two may place their members at different offsets.
    if (!cmpbep_spirv_store_value(t_, laid_out_, true, 0, to, value)) return false;
    copy_xfb_binding(output_);
    return true;
  }

 private:
  void copy_xfb_binding(cmpbep_symbol* symbol) const {
    // The fallback value stands for a variable that has no binding, and then nothing is set on the
    // output.
    const uint64_t binding = cmpbep_metadata_get_int(private_->metadata, key::kXfbBinding);
    if (binding != key::kXfbBinding.fallback) cmpbep_metadata_set_int(symbol->metadata, key::kXfbBinding, binding);
  }

  // The capture of a member goes where the member's own offset puts it, from the variable's; a member without one
  // is not captured.
  void copy_xfb_binding(cmpbep_symbol* symbol, const spirv_member_entry& member) const {
    const uint64_t binding = cmpbep_metadata_get_int(private_->metadata, key::kXfbBinding);
    if (binding == key::kXfbBinding.fallback || (member.flags & spirv_member_entry::kHasXfbOffset) == 0) return;
    // One number packs the buffer above the offset. With a variable at offset 16 and a member at
    // 4, the member is captured at offset 20 of the same buffer.
    const auto buffer = uint32_t(binding >> kSpirvXfbBufferShift);
    const auto offset = uint32_t(binding & kSpirvXfbOffsetMask) + member.xfb_offset;
    cmpbep_metadata_set_int(symbol->metadata, key::kXfbBinding, cmpbep_spirv_xfb_binding(buffer, offset));
  }

  // What is needed to write one builtin. A null value means that the output does not have it, or
  // that it did not load as a single node, and then nothing is emitted for it.
  struct BuiltinMember {
    Node* value = nullptr;
    spirv_access_record target{};
    spirv_type_record type{};
    const spirv_member_entry* member = nullptr;  // Of a block; null for a variable of its own.
  };

  // gl_Position and gl_PointSize, alone or as members of a block such as gl_PerVertex.
  bool cmpbep_spirv_xfb_builtin_outputs(const spirv_access_record& from, const spirv_access_record& to, Node* vertex,
                                        bool& handled) {
    // Both are collected first and emitted afterwards, so a block's member and a variable of its
    // own go through the same code below.
    BuiltinMember position, point_size;
    const spirv_type_record& type = *entry_.value->variable.type;
    if (laid_out_.block != nullptr && type.block != nullptr) {
      // The two types are walked in step, index by index; the smaller count keeps both accesses in
      // range.
      const uint32_t count = std::min(laid_out_.block->member_count, type.block->member_count);
      for (uint32_t index = 0; index < count; ++index) {
        const spirv_member_entry& member = laid_out_.block->members[index];
        BuiltinMember* wanted = member.builtin == static_cast<uint32_t>(BuiltinId::Position)    ? &position
                                : member.builtin == static_cast<uint32_t>(BuiltinId::PointSize) ? &point_size
                                                                                                : nullptr;
        if (wanted == nullptr) continue;
        // The load takes the member from the private type, with its offset there; the target below
        // takes the laid-out offset.
        if (!load_member(from, type.block->members[index], wanted->value)) return false;
        // The offset is added to a copy, so `to` still names the start of the block for the next
        // member.
        wanted->target = to;
        spirv_access_record_add_offset(wanted->target, t_.current_block, member.offset);
        wanted->type = member.type;
        wanted->member = &member;
      }
    } else if (laid_out_.block == nullptr) {
      // A variable of its own carries the builtin on its symbol, from where move put it into the
      // record.
      const auto builtin = static_cast<BuiltinId>(to.builtin);
      BuiltinMember* wanted = builtin == BuiltinId::Position    ? &position
                              : builtin == BuiltinId::PointSize ? &point_size
                                                                : nullptr;
      if (wanted != nullptr) {
        spirv_access_record copy = from;
        if (!cmpbep_spirv_load_value(t_, t_.scratch, type, false, 0, copy)) return false;
        if (t_.scratch->kind == spirv_value_kind::Node) wanted->value = t_.scratch->node;
        wanted->target = to;
        wanted->type = laid_out_;
      }
    }
    const Builder b(t_.current_block);
    // The vertex stage writes its captures without an index.
    Node* index = t_.shader_kind == spirv_shader_kind::Vertex ? nullptr : vertex;
    if (point_size.value != nullptr) {
      capture_symbol("gl_quor_XFB_PointSize", BuiltinId::XfbPointSize, point_size);
      // The node that comes back, not the value loaded, is what the real output receives.
      Node* clamped = cmpbep_xfb_write_point_size(b, point_size.value, index);
      if (!store_node(point_size, clamped)) return false;
      handled = true;
    }
    if (position.value != nullptr) {
      capture_symbol("gl_quor_XFB_Position", BuiltinId::XfbPosition, position);
      // The capture takes the position as the shader wrote it, so it is given the value from
      // before the viewport transform; the real output gets the transformed node.
      cmpbep_xfb_write_position(b, position.value, index);
      Node* transformed = b.node(CMPBE_OP_VIEWPORT_TRANSFORM, position.value->type, {position.value});
      if (!store_node(position, transformed)) return false;
      handled = true;
    }
    return true;
  }

  // Leaves `value` null, without failing, when the member does not load as a single node.
  bool load_member(const spirv_access_record& from, const spirv_member_entry& member, Node*& value) {
    spirv_access_record copy = from;
    spirv_access_record_add_offset(copy, t_.current_block, member.offset);
    if (!cmpbep_spirv_load_value(t_, t_.scratch, member.type, false, 0, copy)) return false;
    value = t_.scratch->kind == spirv_value_kind::Node ? t_.scratch->node : nullptr;
    return true;
  }

  void capture_symbol(std::string_view name, BuiltinId builtin, const BuiltinMember& written) {
    // One symbol serves for each name: a second output with the same builtin finds the first one's
    // symbol and sets its type and builtin again.
    cmpbep_symbol* capture = cmpbep_symbol_find(t_.context, name, Space::Varying);
    if (capture == nullptr) capture = cmpbep_symbol_create(t_.context, name, Space::Varying, 1, 1);
    capture->type = cmpbep_spirv_symbol_type(t_, written.type);
    capture->builtin = builtin;
    cmpbep_metadata_set_bool(capture->metadata, key::kIsUsed);
    // A member's capture adds its own offset to the variable's binding, while a variable of its
    // own takes the binding unchanged.
    written.member ? copy_xfb_binding(capture, *written.member) : copy_xfb_binding(capture);
  }

  // The store takes value records, so the node is wrapped in one. The target already includes the
  // member's offset.
  bool store_node(BuiltinMember& member, Node* value) {
    spirv_value_record record{};
    record.kind = spirv_value_kind::Node;
    record.node = value;
    return cmpbep_spirv_store_value(t_, member.type, true, 0, member.target, record);
  }

  spirv_translator& t_;
  // A reference into the translator's list of outputs, which must not be resized while this object
  // lives.
  const spirv_translator::Interface& entry_;
  cmpbep_symbol* private_;
  // Null until make_symbol has run, as `laid_out_` is empty until then.
  cmpbep_symbol* output_ = nullptr;
  spirv_type_record laid_out_{};
};

}  // namespace

// Writes the outputs of the vertex and tessellation evaluation stages one after another at the
// current block. Evaluation passes an index from the tessellation lowering, the vertex stage
// passes null.
bool cmpbep_spirv_stage_outputs(spirv_translator& t) {
  for (const spirv_translator::Interface& entry : t.outputs) {
    if (variable_symbol(entry) == nullptr) continue;
    OutputCopy copy(t, entry);
    if (!copy.make_symbol(false)) return false;
    Node* vertex = t.shader_kind == spirv_shader_kind::TessEvaluation
                       ? cmpbep_lower_tess_index_buffer(Builder(t.current_block), nullptr, false, false)
                       : nullptr;
    if (!copy.move(vertex)) return false;
  }
  return true;
}

// Copies the outputs of the tessellation control stage. With more than one output vertex just the
// per-patch outputs are copied here, behind a barrier and a branch; with one vertex or fewer all
// are copied straight into the current block.
bool cmpbep_spirv_tess_control_outputs(spirv_translator& t) {
  const uint64_t vertices = cmpbep_metadata_get_int(t.context.metadata(), key::kTessNVertices);
  if (t.outputs.empty()) return true;
  const auto per_patch = [](const spirv_translator::Interface& entry) {
    return variable_symbol(entry) != nullptr &&
           cmpbep_metadata_get_bool(variable_symbol(entry)->metadata, key::kPerPatch);
  };
  // With 3 vertices and a per-patch output the guard is built; with 3 vertices and none, nothing
  // is copied; with 1 vertex the copies need no guard.
  const bool guarded = vertices > 1 && std::ranges::any_of(t.outputs, per_patch);
  Block* exit = t.current_block;
  Block* writes = nullptr;
  Block* after = nullptr;
  // The copies are built into their own block first, and the branch that leads there is added to
  // the old block at the end.
  if (guarded) {
    writes = cmpbep_block_new(t.current_function);
    after = cmpbep_block_new(t.current_function);
    t.current_block = writes;
  }
  for (const spirv_translator::Interface& entry : t.outputs) {
    if (variable_symbol(entry) == nullptr || (vertices > 1 && !per_patch(entry))) continue;
    OutputCopy copy(t, entry);
    if (!copy.make_symbol(false)) return false;
    if (per_patch(entry)) cmpbep_metadata_set_bool(copy.output()->metadata, key::kPerPatch);
    const Builder b(t.current_block);
    // An output that is not per-patch gets this far just when there is at most one vertex, so the
    // constant index 0 is enough.
    Node* vertex = per_patch(entry) ? cmpbep_lower_tess_index_buffer(b, nullptr, false, true)
                                    : cmpbep_lower_tess_index_buffer(b, cmpbep_const_int(b, 0), false, false);
    if (!copy.move(vertex)) return false;
  }
  if (!guarded) return true;
  // Only invocation 0 writes the per-patch outputs, once every invocation has written its own.
  const Builder b(exit);
  cmpbe_build_control_barrier(b, BarrierScope::ReadsAndWrites, kPatchBarrierSpaces);
  Node* invocation = cmpbep_load_builtin_input(b, BuiltinId::InvocationId, kI32);
  Node* first = b.compare(Condition::Equal, invocation, cmpbep_const_int(b, 0));
  b.branch(first, writes, after);
  // The jump starts from the current block rather than from `writes`, so it still leaves from the
  // end if a copy has moved on to another block.
  Builder(t.current_block).jump(after);
  cmpbep_node_new_return(Builder(after));
  // Code added later belongs after the join, not in the guarded part.
  t.current_block = after;
  return true;
}

// Puts the output copies into a function of their own, then clones the entry function into a
// second one for counting and finalises both.
bool cmpbep_spirv_geometry_outputs(spirv_translator& t) {
  Function* entry_function = t.current_function;
  Block* saved = t.current_block;
  Function* copies = cmpbep_function_find(t.context, "__global_to_attribute");
  // The function that receives the copies has to exist, with an entry block, before this runs.
  if (copies == nullptr || copies->entry == nullptr) return cmpbep_spirv_internal_error(t);
  // Function and block are switched together, because variables are reached through records that
  // belong to the current function.
  t.current_function = copies;
  t.current_block = copies->entry;
  for (const spirv_translator::Interface& entry : t.outputs) {
    cmpbep_symbol* symbol = variable_symbol(entry);
    if (symbol == nullptr) continue;
    // For these two the existing symbol is looked up and marked as used, and no copy is emitted
    // here.
    const bool declared_twice = symbol->builtin == BuiltinId::Layer || symbol->builtin == BuiltinId::PrimitiveIdOut;
    OutputCopy copy(t, entry);
    if (!copy.make_symbol(declared_twice)) return false;
    if (declared_twice) {
      if (was_used(entry)) cmpbep_metadata_set_bool(copy.output()->metadata, key::kIsUsed);
      continue;
    }
    if (!copy.move(cmpbep_lower_tess_index_buffer(Builder(t.current_block), nullptr, false, false))) return false;
  }
  t.current_function = entry_function;
  t.current_block = saved;
  // Cleaning up before the clone spares the clone the unreachable blocks. Its dominators are then
  // computed separately, for its own blocks.
  cmpbep_function_remove_unreachable_blocks(entry_function);
  cmpbep_function_compute_dominators(entry_function);
  Function* count = cmpbep_function_clone("__start_geometry_count", entry_function);
  cmpbep_function_compute_dominators(count);
  auto& functions = t.context.module->functions;
  // The counting function goes to the front of the module's list, ahead of the entry function.
  functions.insert(functions.begin(), count);
  // Finalising waits until the clone exists, since the two are finalised with different flags and
  // the clone must not inherit the entry function's ending.
  cmpbep_geom_build_finalize(entry_function, false);
  cmpbep_geom_build_finalize(count, true);
  return true;
}

namespace {

// Parallel arrays with one index, which is a location before the remap and a colour slot after it.
// A null node means nothing is written there, and the other three arrays then hold just their
// defaults.
struct FragmentSlots {
  std::array<Node*, cmpbep_descriptor_layout::kColourSlots> nodes{};
  std::array<bool, cmpbep_descriptor_layout::kColourSlots> is_signed{};
  std::array<bool, cmpbep_descriptor_layout::kColourSlots> is_unsigned{};
  std::array<uint32_t, cmpbep_descriptor_layout::kColourSlots> precision{};
};

// The outputs' values, one node for each location.
bool load_fragment_outputs(spirv_translator& t, FragmentSlots& slots, bool& any) {
  for (const spirv_translator::Interface& entry : t.fragment_outputs) {
    if (!was_used(entry)) continue;
    const spirv_type_record& type = *entry.value->variable.type;
    // The entry function reaches the variable through a record of its own, even when only a callee wrote it.
    spirv_access_record* own = cmpbep_spirv_variable_access(t, entry.id);
    if (own == nullptr) return false;
    spirv_access_record copy = *own;
    if (!cmpbep_spirv_load_value(t, t.scratch, type, false, 0, copy)) return false;
    // A copy, because `elements` may point at it while the loop goes on.
    const spirv_value_record value = *t.scratch;
    const spirv_value_record* elements = &value;
    uint32_t count = 1;
    const spirv_scalar_description* scalar = type.scalar;
    // An array takes one location for each element: an array of two at location 1 fills locations
    // 1 and 2.
    if (value.kind == spirv_value_kind::Aggregate && type.array != nullptr) {
      elements = value.aggregate.members;
      count = value.aggregate.member_count;
      scalar = type.array->element.scalar;
    }
    if (scalar == nullptr) return cmpbep_spirv_invalid(t, "Fragment output %u is no scalar or vector\n", entry.id);
    for (uint32_t index = 0; index < count; ++index) {
      const uint32_t location = entry.location + index;
      // Locations beyond the table, and elements that are not single nodes, are passed over
      // without an error.
      if (location >= slots.nodes.size() || elements[index].kind != spirv_value_kind::Node) continue;
      // Variables may share a location at different components: a vec2 at component 0 and a float
      // at component 2 merge into three lanes. Signedness and precision are those of the variable
      // handled last.
      slots.nodes[location] = cmpbep_spirv_place_components(t.context, t.current_block, slots.nodes[location],
                                                            elements[index].node, entry.component);
      slots.is_signed[location] = scalar->kind == spirv_scalar_kind::Signed;
      slots.is_unsigned[location] = scalar->kind == spirv_scalar_kind::Unsigned;
      slots.precision[location] = static_cast<uint32_t>(scalar->precision);
      any = true;
    }
  }
  return true;
}

// Moves the values from their locations to the pipeline's colour slots. Without a table, a
// location is its own slot. If the table gives 2 for location 0, that value ends up in slot 2 and
// slot 0 stays empty unless another location maps to it.
FragmentSlots remap(const spirv_translator& t, const FragmentSlots& by_location) {
  const cmpbep_descriptor_layout* pipeline = t.context.module->descriptor_layout;
  if (pipeline == nullptr || pipeline->colour_slots == nullptr) return by_location;
  FragmentSlots by_slot;
  for (size_t location = 0; location < by_location.nodes.size(); ++location) {
    const uint8_t slot = (*pipeline->colour_slots)[location];
    // A location without a slot is dropped, so no colour write is emitted for it.
    if (by_location.nodes[location] == nullptr || slot == cmpbep_descriptor_layout::kNoColourSlot ||
        slot >= by_slot.nodes.size())
      continue;
    by_slot.nodes[slot] = by_location.nodes[location];
    by_slot.is_signed[slot] = by_location.is_signed[location];
    by_slot.is_unsigned[slot] = by_location.is_unsigned[location];
    by_slot.precision[slot] = by_location.precision[location];
  }
  return by_slot;
}

}  // namespace

// Collects depth, colours and alpha at the current block, then hands them to the routine that
// emits the writes.
bool cmpbep_spirv_fragment_outputs(spirv_translator& t) {
  // Stays null when the shader does not write the depth.
  Node* depth = nullptr;
  if (t.frag_depth.value != nullptr && was_used(t.frag_depth)) {
    spirv_access_record* own = cmpbep_spirv_variable_access(t, t.frag_depth.id);
    if (own == nullptr) return false;
    spirv_access_record copy = *own;
    if (!cmpbep_spirv_load_value(t, t.scratch, *t.frag_depth.value->variable.type, false, 0, copy)) return false;
    if (t.scratch->kind == spirv_value_kind::Node) depth = t.scratch->node;
  }
  FragmentSlots by_location;
  bool any = false;
  if (!load_fragment_outputs(t, by_location, any)) return false;
  Node* alpha = nullptr;
  const cmpbep_descriptor_layout* pipeline = t.context.module->descriptor_layout;
  // Alpha is taken before the remap, since it belongs to location 0 wherever that location's
  // colour goes. An output of three lanes has no alpha and leaves it null.
  Node* first = by_location.nodes[0];
  if (pipeline != nullptr && pipeline->coverage_from_alpha && first != nullptr && first->type.is_float() &&
      first->type.lanes == kSlotLanes)
    alpha = cmpbep_node_new_swizzle(Builder(t.current_block), first, {kAlphaLane});
  FragmentSlots slots = remap(t, by_location);
  // Narrower values are widened to four lanes, so a vec2 goes out as xyxx. Empty slots stay null.
  for (Node*& node : slots.nodes) {
    if (node == nullptr || node->type.lanes >= kSlotLanes) continue;
    node = cmpbep_node_new_swizzle(Builder(t.current_block), cmpbep_type_with_lanes(node->type, kSlotLanes),
                                   cmpbep_lanes_fill_identity(node->type.lanes, kSlotLanes), node);
  }
  if (any) cmpbep_metadata_set_bool(t.context.metadata(), key::kColorWrite);
  return cmpbep_spirv_write_fragment_outputs(t, slots.nodes, slots.is_signed, slots.is_unsigned, slots.precision, depth,
                                             nullptr, alpha);
}

// Merges a value into the lanes of a location, starting at `component`. For a vec2 already there
// and a float at component 3, the result has max(2, 3 + 1) = 4 lanes: 0 and 1 come from the
// vector, 3 from the float, and the gap at 2 repeats the vector's lane 0.
Node* cmpbep_spirv_place_components(cmpbep_context&, Block* block, Node* vector, Node* value, uint32_t component) {
  // The first value at component 0 already has its lanes in place.
  if (vector == nullptr && component == 0) return value;
  const unsigned value_lanes = value->type.lanes;
  const unsigned lanes = std::max<unsigned>(vector != nullptr ? vector->type.lanes : 0, component + value_lanes);
  // The scalar type is the new value's, also for the lanes that come from the vector.
  const Type type = cmpbep_type_with_lanes(value->type, lanes);
  const Builder b(block);
  // Each operand is first brought to the result's lanes, its lanes where the result takes them; the combine then
  // takes each lane from one of the two.
  Lanes from_value, from_vector, sources;
  for (unsigned lane = 0; lane < lanes; ++lane) {
    const bool in_value = lane >= component && lane < component + value_lanes;
    // A selector has to name a lane that exists, so lanes outside the value select 0; `sources`
    // keeps them out of the result.
    from_value.selectors[lane] = static_cast<uint8_t>(in_value ? lane - component : 0);
    from_vector.selectors[lane] = static_cast<uint8_t>(vector != nullptr && lane < vector->type.lanes ? lane : 0);
    sources.selectors[lane] = in_value ? 1 : 0;
  }
  Node* placed = cmpbep_node_new_swizzle(b, type, from_value, value);
  // With nothing there before, the lanes below the component are undefined.
  Node* below = vector != nullptr ? cmpbep_node_new_swizzle(b, type, from_vector, vector)
                                  : cmpbep_node_new0(b, CMPBE_OP_UNDEFINED, type);
  // The order of the operands matches `sources`: 0 takes the lane from `below`, 1 from `placed`.
  return cmpbep_node_new_combine(b, type, sources, {below, placed});
}

// Emits coverage, depth and colour as one chain: each step returns the chain value that the next
// one takes, so their order here is the order of their dependence. The spans are indexed by slot,
// and a null node skips its slot.
bool cmpbep_spirv_write_fragment_outputs(spirv_translator& t, std::span<Node* const> slots,
                                         std::span<const bool> is_signed, std::span<const bool> is_unsigned,
                                         std::span<const uint32_t> precision, Node* depth, Node* stencil, Node* alpha) {
  cmpbep_metadata& metadata = t.context.metadata();
  Block* first = t.current_function->entry;
  // Built in the entry block, because the mask step below may be placed there too and needs this
  // value.
  Node* chain = cmpbep_cumulative_coverage(Builder(first));
  const cmpbep_descriptor_layout* pipeline = t.context.module->descriptor_layout;
  const bool coverage_flag = pipeline != nullptr && pipeline->coverage_from_alpha;
  // Without early tests the mask step comes at the end, where alpha is known. With them it is
  // added just when a guard or coverage from alpha asks for it, and it goes into the entry block,
  // where the colours have no value yet; so it gets no alpha.
  if (!cmpbep_metadata_get_bool(metadata, key::kEarlyFragmentTests)) {
    chain = cmpbep_lower_sample_mask_output(Builder(t.current_block), alpha, chain);
  } else if (cmpbep_metadata_get_bool(metadata, key::kNeedsSideEffectGuard) || coverage_flag) {
    chain = cmpbep_lower_sample_mask_output(Builder(first), nullptr, chain);
  }
  const Builder b(t.current_block);
  chain = cmpbep_lower_depth_stencil_output(b, depth, stencil, chain);
  // One character for each slot, written or not, so that a character's position is its slot
  // number. Float in slot 0 and unsigned in slot 2 make a string that starts with "BAD".
  std::string scalar_types(slots.size(), static_cast<char>(ScalarCode::None));
  std::string precisions(slots.size(), kPrecisionBase);
  for (size_t slot = 0; slot < slots.size(); ++slot) {
    if (slots[slot] == nullptr) continue;
    if (t.context.has_feature(gpu::Feature::SubpassFusion)) {
      const uint64_t written = cmpbep_metadata_get_int(metadata, key::kWrittenResources) & kWrittenResourcesMask;
      // Slot 2 sets bit 2, which adds 4 to the number.
      cmpbep_metadata_set_int(metadata, key::kWrittenResources, written | uint64_t{1} << slot);
    }
    // Unsigned is tested first and also selects its own operation below. Signed and float values
    // share the other one, and just the recorded character tells them apart.
    const ScalarCode code = is_unsigned[slot] ? ScalarCode::Unsigned
                            : is_signed[slot] ? ScalarCode::Signed
                                              : ScalarCode::Float;
    // All blends take the same chain value, the one that the depth step returned, and produce none
    // of their own.
    b.node(code == ScalarCode::Unsigned ? CMPBE_OP_BLEND_UNSIGNED : CMPBE_OP_BLEND, kNoValue,
           {slots[slot], cmpbep_const_int(b, slot), chain});
    scalar_types[slot] = static_cast<char>(code);
    precisions[slot] = static_cast<char>(kPrecisionBase + precision[slot]);
  }
  cmpbep_metadata_set_string(metadata, key::kSpdfScalarTypes, scalar_types);
  cmpbep_metadata_set_string(metadata, key::kOutputPrecisions, precisions);
  return true;
}

// Changes the record in place, so a caller whose record is shared has to pass a copy.
void cmpbep_spirv_reset_pointer_classes(spirv_translator& translator, spirv_type_record& record) {
  reset_pointer_classes(record, translator.context.arena, 0);
}

// Stores the initial values of variables into the entry function's first block. The current block
// is redirected there for the duration and restored after the last store.
bool cmpbep_spirv_store_initialisers(spirv_translator& translator) {
  Block* saved = translator.current_block;
  translator.current_block = translator.current_function->entry;
  for (const uint32_t id : translator.initialised_variables) {
    spirv_access_record* access = cmpbep_spirv_variable_access(translator, id);
    // A missing access record also gives a null value, so one test below covers both failures.
    const spirv_value_record* value =
        access != nullptr ? cmpbep_spirv_value(translator, translator.id(id).operands[kInitialiser]) : nullptr;
    const spirv_value_record& variable = translator.value(id);
    if (value == nullptr || variable.kind != spirv_value_kind::Variable)
      return cmpbep_spirv_invalid(translator, "Initialiser of %u has no value\n", id);
    const spirv_type_record& type = *variable.variable.type;
    // A per-vertex output of the control stage is an array over the vertices. Its elements are
    // reached through a vertex index, so the initialiser is stored element by element instead of
    // as one value.
    const bool per_vertex =
        translator.shader_kind == spirv_shader_kind::TessControl && variable.variable.symbol->space == Space::Varying;
    if (per_vertex && value->kind == spirv_value_kind::Aggregate && type.array != nullptr) {
      const spirv_value_record elements = *value;
      for (uint32_t index = 0; index < elements.aggregate.member_count; ++index) {
        // Each element starts from a fresh copy, because the vertex index is set on the record.
        spirv_access_record copy = *access;
        const Builder b(translator.current_block);
        copy.vertex_index = cmpbep_lower_tess_index_buffer(b, cmpbep_const_int(b, index), false, false);
        if (!cmpbep_spirv_store_value(translator, type.array->element, false, 0, copy,
                                      elements.aggregate.members[index]))
          return false;
      }
      continue;
    }
    spirv_access_record copy = *access;
    if (!cmpbep_spirv_store_value(translator, type, false, 0, copy, *value)) return false;
  }
  translator.current_block = saved;
  return true;
}

bool spirv_translator::cmpbep_spirv_end_entry_function() {
  // Output copies belong where the body ends, so building moves to the exit block.
  current_block = current_function->exit;
  cmpbep_metadata_set_string(context.metadata(), key::kLangDesc, "VERSION_SPIRV");
  if (!cmpbep_spirv_store_initialisers(*this)) return false;
  drop_supplied_inputs(*this);
  // Walks the values of all ids below the bound and gives variables in the listed spaces a type
  // without Uniform or Storage pointers.
  for (spirv_value_record* value = values; value != values + bound; ++value) {
    if (value->kind != spirv_value_kind::Variable || value->variable.type == nullptr) continue;
    const Space space = value->variable.symbol->space;
    const bool listed =
        space == Space::Uniform || space == Space::Global || space == Space::Private || space == Space::Shared;
    const spirv_type_record& type = *value->variable.type;
    // A scalar or a matrix contains no pointers, so its record can stay shared.
    if (!listed || type.scalar != nullptr || type.matrix != nullptr) continue;
    // The record may serve other values as well, and the reset writes into it, so the variable
    // gets a copy of its own first.
    auto* copy = context.arena.make<spirv_type_record>(type);
    cmpbep_spirv_reset_pointer_classes(*this, *copy);
    value->variable.type = copy;
  }
  // The other shader kinds have no outputs to write and are finished here.
  switch (shader_kind) {
    case spirv_shader_kind::Vertex:
    case spirv_shader_kind::TessEvaluation: return cmpbep_spirv_stage_outputs(*this);
    case spirv_shader_kind::Fragment: return cmpbep_spirv_fragment_outputs(*this);
    case spirv_shader_kind::TessControl: return cmpbep_spirv_tess_control_outputs(*this);
    case spirv_shader_kind::Geometry: return cmpbep_spirv_geometry_outputs(*this);
    default: return true;
  }
}

}  // namespace quor
