// The state of one translation, and its steps.
//
// Every variable lives in memory here; later passes turn the private ones back into values.
#pragma once

#include <functional>
#include <unordered_map>
#include <vector>

#include "compiler/shader/essl/translation_unit.h"
#include "compiler/shader/essl/type_layout.h"
#include "compiler/shader/lir/builder.h"
#include "compiler/shader/lir/pointer_map.h"

namespace quor::irgen {

using namespace essl;
using lir::Node;

// A scalar, vector or handle is one node. Anything larger is the list of its columns, elements or members.
struct Value {
  Value(Node* node = nullptr) : node(node) {}
  explicit Value(std::span<Value> parts) : parts(parts) {}

  Node* node = nullptr;
  std::span<Value> parts;
};

// A sum with a part that is known now, and maybe a 32-bit part that is not.
struct Offset {
  uint64_t constant = 0;
  Node* dynamic = nullptr;
};

// A variable or a part of it, down to a whole vector.
struct Place {
  const essl_type* type = nullptr;
  const essl_symbol* root = nullptr;  // Null for a temporary.
  LayoutRules rules;
  essl_qualifier_set qualifiers;  // Of the variable, as the members on the way refine them.
  BuiltinId builtin = BuiltinId::None;

  Node* slot = nullptr;           // The memory of a local, a parameter or a temporary.
  Offset offset;                  // In bytes; in the tile buffer in slots.
  uint32_t component_stride = 0;  // Of a column of a row-major matrix; else the components are adjacent.
  Node* outer_index = nullptr;    // Which vertex, or which of an array of uniform or buffer blocks.
  Node* exists = nullptr;         // If set, the place is accessed only where this holds.
  std::vector<Node*> path;        // The indices into a stage variable.

  // A uniform is split by class, and each class counts on its own.
  const essl_type* plain_type = nullptr;
  Offset samplers;
  Offset images;
};

// What an assignment writes: a place, or some components of a vector.
struct LValue {
  Place place;
  std::vector<uint8_t> components;    // Empty for all of it.
  Node* dynamic_component = nullptr;  // In place of `components`.
};

lir::Type cmpbep_lir_type_from_essl_type(const essl_type& type);
lir::Space lir_space_of(const essl_symbol& variable);
lir::DataClass data_class_of(const essl_type& type);

// The number by which shader binaries name a sampler or image type.
uint32_t binary_type_kind(const essl_type& opaque);

// The description of a variable's type for the symbol tables. Everything it refers to is copied into the arena.
cmpbe_chunk_TYPE cmpbep_type_desc_from_essl(essl_mempool& arena, const essl_type& type, LayoutRules rules,
                                            const essl_qualifier_set& qualifiers);
// That of an atomic counter, or an array of them: no layout applies, and the record keeps the counter's offset within
// its binding's buffer.
cmpbe_chunk_TYPE cmpbep_type_desc_plain(essl_mempool& arena, const essl_type& type, uint32_t offset);

// Thrown when the translation has made more nodes than a shader may have.
struct essl_lir_too_large {};

// The nodes are counted as they are made, so that a shader far larger is refused before they take much more memory
// than its syntax tree. Checked at each statement and each expression, so that neither many statements nor one deep
// expression escape it.
inline void essl_lir_check_size(const cmpbep_context& context) {
  if (cmpbep_module_is_too_large(context)) throw essl_lir_too_large();
}

class essl_lir_translator {
 public:
  essl_lir_translator(cmpbep_context& context, essl_translation_unit& unit, essl_mempool& scratch)
      : context_(context), unit_(unit), scratch_(scratch) {}

  void translate();

 private:
  struct JumpTargets {
    lir::Block* on_continue = nullptr;
    lir::Block* on_break = nullptr;
  };

  // A switch whose cases have been translated, and whose comparisons are added when its function is complete.
  struct SwitchRecord {
    struct Case {
      uint32_t value;  // The bits of the constant.
      lir::Block* block;
    };
    Node* selector;
    lir::Block* start;        // Ends in the first comparison.
    lir::Block* otherwise;    // The default label, or else the block after the switch.
    std::vector<Case> cases;  // In the order of the source.
  };

  // translate.cpp
  void create_functions();
  void translate_function(const essl_symbol& function);
  void bind_parameters(const essl_symbol& function);
  void finish_function(const essl_symbol& function);

  // symbols.cpp
  void declare_global(const essl_symbol& variable);
  void describe_stage();
  void describe_results();

  // statements.cpp
  void _essl_lir_statement(const essl_node* node);
  void _essl_lir_condition(const essl_node* node, lir::Block* if_true, lir::Block* if_false);
  void if_statement(const essl_node* node);
  void loop(const essl_node* entry_test, const essl_node* body, const essl_node* increment,
            const essl_node* bottom_test);
  void top_tested_loop(const essl_node* test, const essl_node* body, const essl_node* increment);
  void switch_statement(const essl_node* node);
  void _essl_lir_lower_switches();
  void enter(lir::Block* block);
  void leave_to(lir::Block* target);

  // expressions.cpp
  Value _essl_lir_expr(const essl_node* node);
  Node* operand(const essl_node* node, size_t index) { return _essl_lir_expr(node->child(index)).node; }
  // The children from `first` on, which are scalars or vectors.
  std::vector<Node*> _essl_lir_operands(const essl_node* node, size_t first = 0);
  Value _essl_lir_operation(const essl_node* node);
  Value constant(const essl_type& type, std::span<const essl_value>& values);
  Value access(const essl_node* node);
  Node* unary(const essl_node* node);
  Node* step(const essl_node* node);
  Node* binary(const essl_node* node);
  Value choose(const essl_node* node);
  Value call(const essl_node* node);
  Value construct(const essl_node* node);
  Value construct_matrix(const essl_node* node);
  std::vector<Node*> gather_components(const essl_node* constructor, size_t count);
  Node* convert(Node* value, const essl_type& from, const essl_type& to);
  Value conform(Value value, const essl_type& type);
  template <typename Part>
  Value aggregate(const essl_type& type, Part part) {
    std::span<Value> parts = scratch_.make_array<Value>(type.part_count());
    for (uint32_t index = 0; index < parts.size(); ++index) parts[index] = part(index);
    return Value(parts);
  }

  // places.cpp
  Place temporary(const essl_type& type);
  Place place_of(const essl_symbol& variable);
  Place place_of(const essl_node* node);
  Place part(Place whole, uint32_t index, Node* dynamic_index = nullptr);
  void select_member(Place& place, uint32_t index);
  void select_element(Place& place, uint32_t index, Node* dynamic_index);
  Node* clamp_index(Place& place, Node* index, uint32_t length);
  Place component(Place vector, uint32_t index, Node* dynamic_index = nullptr);
  LValue lvalue_of(const essl_node* node);
  Node* index_operand(const essl_node* node);
  void advance(Offset& offset, uint64_t stride, uint32_t index, Node* dynamic_index);
  Node* total(const Offset& offset);
  Node* buffer_index(const Place& place);
  Node* runtime_length(const Place& array);

  // accesses.cpp
  Value _essl_lir_load_variable(const Place& place);
  Node* _essl_lir_load(const Place& place);
  void store(const Place& place, Value value);
  void _essl_lir_store(const Place& place, Node* value);
  void store(const LValue& target, Value value);
  void _essl_lir_assign(const LValue& target, const essl_node* source);
  void copy(const LValue& target, const Place& source);
  void copy_in_loop(const Place& target, const Place& source);
  Node* _essl_lir_address(const Place& place);
  Node* load_handle(const Place& place);
  Node* load_uniform(const Place& place, lir::Type type);
  Node* stage_address(const Place& place);
  Node* vertex_row(const Place& place);
  Node* load_stage_variable(const Place& place, Node* row);
  void store_stage_variable(const Place& place, Node* value, Node* row);
  Node* if_exists(const Place& place, lir::Type type, const std::function<Node*()>& access);

  // builtins.cpp
  Value builtin(const essl_node* node);
  Node* numeric_builtin(const essl_node* node, std::span<Node* const> arguments);
  Node* packing_builtin(const essl_node* node, std::span<Node* const> arguments);
  Node* builtin_with_results(const essl_node* node);
  Value matrix_builtin(const essl_node* node);
  Node* convert_color(const essl_node* node, Node* color, Node* standard);

  // memory_builtins.cpp
  Node* memory_builtin(const essl_node* node);
  Node* memory_atomic(const essl_node* node);
  Node* counter_handle(const Place& place);
  Node* atomic_counter(const essl_node* node);
  Node* image_builtin(const essl_node* node);
  Node* explicit_access(const essl_node* node);

  // textures.cpp
  Node* texture_builtin(const essl_node* node);

  // fragment.cpp
  Node* load_fragment_input(const Place& place);
  Node* interpolate(const essl_node* node);
  Node* derivative(Node* value, bool is_x);
  Node* rotation(BuiltinId uniform, lir::Size size);
  Node* final_coverage(Node* color);
  // Ends a fragment shader: writes its colour outputs to the blend unit, or its pixel local storage to the tile buffer.
  void _essl_lir_fragment_epilogue();
  void _essl_lir_fragment_epilogue_tile();
  // Emits depth and stencil, if the shader writes them, and gives the coverage that is left.
  Node* emit_depth_stencil(Node* color);

  // tile_buffer.cpp
  Node* load_special(const Place& place);
  Node* mean_of_covered_samples(lir::Type type);
  void store_color_output(const Place& place, Node* value);
  Node* load_local_storage(const Place& place);
  void store_local_storage(uint32_t word, const Place& place, Node* coverage);
  Node* tile_builtin(const essl_node* node);
  void note_resource(lir::IntKey key, uint32_t target);

  cmpbep_context& context_;
  essl_translation_unit& unit_;
  essl_mempool& scratch_;
  std::unordered_map<const essl_symbol*, lir::Symbol*> symbols_;
  std::unordered_map<const essl_symbol*, lir::Function*> functions_;

  // Of the function being translated.
  lir::Builder b_{nullptr};
  lir::Block* exit_block_ = nullptr;
  JumpTargets targets_;
  std::optional<Place> return_slot_;
  std::unordered_map<const essl_symbol*, Node*> slots_;
  lir::RoundPointerMap<essl_node, Value> values_;  // Of the expressions of the current statement.
  std::vector<SwitchRecord> switches_;
};

}  // namespace quor::irgen
