// Types the expressions of a shader, folds the constant ones and enforces the rules of the language.
#pragma once

#include <unordered_map>
#include <vector>

#include "compiler/shader/essl/tree/compilation.h"
#include "compiler/shader/essl/tree/limits.h"

namespace quor::essl {

// The declared inputs and outputs, in order.
struct ShaderInterface {
  std::vector<essl_symbol*> inputs;
  std::vector<essl_symbol*> outputs;
};

class essl_checker {
 public:
  explicit essl_checker(Compilation& compilation);

  // Throws Rejected at the first error that leaves a node without a type; others only go into the log.
  ShaderInterface _essl_checker_run();

 private:
  // What the parent does with an expression.
  enum class Use { Read, ReadPart, Other };

  struct essl_switch_record {
    const essl_node* selector;
    std::unordered_map<uint64_t, const essl_node*> labels;
  };

  struct CounterBinding {
    uint32_t next_offset = 0;
    uint32_t occupied_slots = 0;
  };

  template <typename... Args>
  [[noreturn]] void reject(ErrorCode code, const essl_node* node, const char* format, const Args&... arguments) const {
    report_.reject(code, node->source_position, format, arguments...);
  }

  // checker.cpp
  essl_node* _essl_check_node(essl_node* node, Use use = Use::Read);
  void check_children(essl_node* node, Use use);
  essl_node* _essl_check_single_node(essl_node* node, Use use);
  void check_function(essl_node* node);
  void check_switch(essl_node* node);
  void check_case_label(const essl_node* node);
  void check_condition(const essl_node* statement, size_t index, const char* refusal) const;
  void check_return(essl_node* node);
  void check_whole_value(const essl_node* node) const;
  void notice_type(const essl_node* node, const essl_symbol& variable) const;

  // operators.cpp
  void check_unary(essl_node* node);
  const essl_type* _essl_check_binary_op(const essl_node* node, bool is_compound);
  const essl_type* check_arithmetic(const essl_node* node, bool is_compound);
  const essl_type* check_integer_op(const essl_node* node, bool is_compound) const;
  void check_comparison(const essl_node* node) const;
  const essl_type* check_index(essl_node* node);
  void check_dynamic_array_index(const essl_node* node) const;
  void check_assignment(essl_node* node);
  void check_selection(essl_node* node) const;
  void _essl_check_lvalue(const essl_node* node);

  // references.cpp
  essl_node* check_variable(essl_node* node, Use use);
  void check_field(essl_node* node, Use use);
  void check_swizzle(essl_node* node) const;
  essl_node* check_length(essl_node* node) const;
  void select_member(essl_node* node, uint32_t index, Use use);
  void check_constructor(essl_node* node);
  void check_array_constructor(essl_node* node);
  void check_struct_constructor(essl_node* node);

  // calls.cpp
  void check_call(essl_node* node);
  void check_argument(const essl_node* call, size_t index);
  void check_builtin_call(essl_node* node);
  void check_interface_argument(const essl_node* call, Flags<Storage> storage, const char* wanted) const;
  void check_texture_arguments(const essl_node* call) const;
  void _essl_check_function_prototype(const essl_node* node);
  void check_return_qualifiers(const essl_node* node) const;
  void check_parameter(const essl_node* node, essl_member& parameter);
  void relate_overloads(const essl_node* node, essl_symbol& earlier) const;

  // declarations.cpp
  const essl_type* _essl_resolve_array_type(const essl_type* type, int32_t position, const essl_type* model = nullptr);
  uint32_t evaluate_array_size(essl_node* size, int32_t position);
  void _essl_check_declaration(essl_node* node);
  void check_storage(essl_node* node);
  void check_initializer(const essl_node* node);
  void check_binding(const essl_node* node) const;
  void check_atomic_counter(const essl_node* node);
  void check_input_layout(const essl_node* node);

  // interface.cpp
  void check_input_declaration(const essl_node* node);
  void _essl_check_output_declaration(const essl_node* node);
  void _essl_check_interpolation_use(const essl_node* node) const;
  void _essl_check_struct_interpolation(const essl_node* node, const essl_type& type,
                                        Interpolation interpolation) const;
  // Integer values cannot be interpolated: fragment inputs must be flat, and in ESSL 3.00, which has no stage between,
  // vertex outputs too.
  bool integers_must_be_flat() const;
  void _essl_check_block_members(const essl_node* node, const essl_type& block) const;
  void _essl_check_local_storage_block(const essl_node* node);

  // whole_shader.cpp
  uint32_t vertex_count_of(const essl_symbol& variable) const;
  void size_per_vertex_array(essl_symbol& variable);
  void check_per_vertex_length(const essl_symbol& variable) const;
  void _essl_check_compute_inout(const essl_node* node) const;
  void check_calls_are_defined() const;
  void check_blocks() const;
  void check_redeclared_precisions() const;
  void check_prototype_precisions() const;

  Compilation& compilation_;
  const essl_language_context& language_;
  essl_translation_unit& unit_;
  const Diagnostics& report_;
  essl_type_store& types_;

  const essl_symbol* function_ = nullptr;
  bool seen_return_ = false;
  essl_switch_record* switch_ = nullptr;
  bool seen_vertices_ = false;
  bool seen_input_primitive_ = false;

  ShaderInterface interface_;
  std::vector<essl_node*> user_calls_;
  std::vector<const essl_symbol*> blocks_;
  std::array<CounterBinding, kAtomicCounterBindings> counter_bindings_;
  uint64_t uniform_components_ = 0;
};

// Gives every declaration and expression its precision, and makes each change of width a node of its own.
void _essl_precision_run(Compilation& compilation);

// The variable at each location of a fragment shader.
using FragmentOutputs = std::array<essl_symbol*, essl_translation_unit::kMaxColorOutputs>;

// Gives the members of blocks and the outputs of a fragment shader their locations.
FragmentOutputs _essl_check_locations_and_outputs(Compilation& compilation, const ShaderInterface& interface);

// The rules about main, and about which built-ins go together. Returns main.
essl_symbol* check_shader_rules(Compilation& compilation);

}  // namespace quor::essl
