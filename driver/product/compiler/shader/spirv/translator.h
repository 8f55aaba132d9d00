// The SPIR-V front-end object: the reader's state, and the translation into LIR that the reader drives.
//
// `spirv_reader` walks the module and calls its operations in a fixed order, so that declarations are known before
// function bodies are translated (see reader.h). `spirv_translator` implements them by building LIR in the compile
// context. The object lives for one compile, on the stack of `cmpbep_spirv_compile`; what it leaves behind is in the
// context. Its operations return true to go on; a false has been reported to the log already.
#pragma once

#include <array>
#include <bitset>
#include <cstdint>
#include <set>
#include <span>
#include <string_view>
#include <unordered_map>

#include "compiler/shader/lir/context.h"
#include "compiler/shader/spirv/access.h"
#include "compiler/shader/spirv/branches.h"
#include "compiler/shader/spirv/decorations.h"
#include "compiler/shader/spirv/types.h"
#include "compiler/shader/support/error_log.h"

struct VkSpecializationInfo;

namespace quor {

// What the defining instruction of an id makes of it.
enum class spirv_id_class : uint32_t { Value = 0, Type = 1, ExtendedSet = 2, Other = 3 };

class spirv_translator;

// An extended instruction set that OpExtInstImport may name. `translate` takes the operand words of an OpExtInst.
struct spirv_extended_set {
  const char* name;
  bool (*translate)(spirv_translator& translator, std::span<const uint32_t> operands);
};

// One for each id below the bound; zero-filled while the id is undefined. Points into the module's words.
struct spirv_id_entry {
  uint32_t opcode;  // Of the defining instruction.
  uint32_t operand_count;
  spirv_id_class id_class;
  const char* name;  // From OpName.
  spirv_decoration_set decorations;
  const uint32_t* operands;  // The defining instruction's words after its first.
  union {
    uint32_t function_start;        // OpFunction: the word after it.
    uint32_t label_function;        // OpLabel: the function that holds it.
    const spirv_extended_set* set;  // OpExtInstImport.
    bool forward_declared;          // A pointer named by OpTypeForwardPointer.
  } per_kind;
  bool other_entry_point;  // Named by an OpEntryPoint that was not selected: neither declared nor translated.
  bool reached;            // From the entry point; set before it is queued.
  // OpTypeStruct: one for each member, null where none was given. Not shared with what other kinds keep, as
  // OpMemberName and OpMemberDecorate may name an id before it is defined, or one that is not a structure.
  const char** member_names;
  spirv_decoration_set* member_decorations;
  uint32_t member_capacity;  // Of `member_names` and `member_decorations`.

  std::span<const uint32_t> operand_words() const { return {operands, operand_count}; }
};

enum class spirv_value_kind : uint32_t {
  Undefined = 0,
  Pointer = 1,
  Label = 2,
  Aggregate = 3,
  Function = 4,
  Matrix = 5,
  Node = 6,
  Type = 7,
  Variable = 8,
};

// What an id stands for in the LIR being built.
struct spirv_value_record {
  static constexpr uint32_t kMaxColumns = 4;

  spirv_value_kind kind;
  spirv_value_record* link;
  union {
    lir::Node* node;                              // Node.
    lir::Block* block;                            // Label.
    std::array<lir::Node*, kMaxColumns> columns;  // Matrix.
    struct {
      spirv_value_record* members;  // One for each member or element, in order.
      uint32_t member_count;
    } aggregate;                  // Aggregate.
    spirv_access_record* access;  // Pointer.
    struct {
      lir::Function* function;
      lir::Node* return_slot;  // Written by OpReturnValue and read by the exit block; null for none.
    } function;                // Function.
    struct {
      cmpbep_symbol* symbol;
      spirv_access_record* access;                 // Of the function that used it last; null while none has.
      const spirv_type_record* type;               // The variable's own, with its decorations applied.
      const spirv_member_handles* member_handles;  // Of a uniform block split from its handles, or null.
    } variable;                                    // Variable.
    struct {
      spirv_type_record* record;
      uint32_t size;
      uint32_t alignment;
    } type;  // Type.
  };
  uint16_t column_count;  // Matrix.
  bool switch_has_cases;  // Label: the target of a switch that has cases.
};

// Set by the execution modes RoundingModeRTZ and DenormFlushToZero. An operation reads the pair of the width of its
// result: the 16-bit pair for 16-bit results, the 32-bit pair for all others.
struct spirv_float_controls {
  bool round_to_zero_16;
  bool round_to_zero_32;
  bool flush_denormals_16;
  bool flush_denormals_32;
};

// The shader kinds of the compile, as the front-end numbers them.
enum class spirv_shader_kind : uint32_t {
  Vertex = 1,
  Fragment = 2,
  Compute = 4,
  TessControl = 5,
  TessEvaluation = 6,
  Geometry = 7,
};

// The reader's state and the operations that it calls while it walks a module.
class spirv_reader {
 public:
  static constexpr uint32_t kCapabilityBits = 8192;

  spirv_reader(essl_error_context* log, const char* entry_name, essl_mempool& compile_arena,
               spirv_shader_kind shader_kind, uint32_t gpu_id);
  spirv_reader(const spirv_reader&) = delete;
  spirv_reader& operator=(const spirv_reader&) = delete;

  // The operations, in the order of the reader's table. Each returns true to go on. The reader calls
  // cmpbep_spirv_prepare_values, cmpbep_spirv_translate_instruction, cmpbep_spirv_begin_function,
  // cmpbep_spirv_begin_block, cmpbep_spirv_layer_written, cmpbep_spirv_workgroup_size_from_constants,
  // cmpbep_spirv_end_declarations, cmpbep_spirv_finish and cmpbep_spirv_end_entry_function itself; the instruction
  // validators call the others.
  virtual bool cmpbep_spirv_access_chain(uint32_t result_id) = 0;
  virtual bool cmpbep_spirv_decorate(std::span<const uint32_t> decoration) = 0;
  virtual bool cmpbep_spirv_execution_mode(std::span<const uint32_t> operands) = 0;
  virtual bool cmpbep_spirv_extension_supported(std::string_view name) = 0;
  virtual bool cmpbep_spirv_import_extended_set(uint32_t result_id, std::string_view name) = 0;
  virtual bool cmpbep_spirv_declare_function(uint32_t function_id, bool is_entry) = 0;
  virtual bool cmpbep_spirv_function_call(std::span<const uint32_t> operands) = 0;
  virtual bool cmpbep_spirv_end_function_declaration(bool is_entry) = 0;
  virtual bool cmpbep_spirv_function_parameter(uint32_t id, uint32_t type_id, uint32_t index) = 0;
  virtual bool cmpbep_spirv_kill() = 0;
  virtual bool cmpbep_spirv_declare_label(uint32_t label_id) = 0;
  virtual bool cmpbep_spirv_phi(std::span<const uint32_t> operands, uint32_t current_label) = 0;
  virtual bool cmpbep_spirv_return_void() = 0;
  virtual bool cmpbep_spirv_return_value(uint32_t value_id) = 0;
  virtual bool cmpbep_spirv_forward_pointer(uint32_t pointer_id) = 0;
  virtual bool cmpbep_spirv_declare_type(uint32_t type_id) = 0;
  virtual bool cmpbep_spirv_unreachable() = 0;
  virtual bool cmpbep_spirv_declare_variable(uint32_t result_id, uint32_t type_id, uint32_t storage_class) = 0;
  virtual bool cmpbep_spirv_prepare_values() = 0;
  virtual bool cmpbep_spirv_translate_instruction(uint32_t opcode, std::span<const uint32_t> operands) = 0;
  virtual bool cmpbep_spirv_branch(uint32_t current_label, uint32_t target_label) = 0;
  virtual bool cmpbep_spirv_translate_branch_conditional(std::span<const uint32_t> operands) = 0;
  virtual bool cmpbep_spirv_begin_function(uint32_t function_id) = 0;
  virtual bool cmpbep_spirv_begin_block(uint32_t label_id) = 0;
  virtual bool cmpbep_spirv_complete_phi(std::span<const uint32_t> operands, uint32_t result_id) = 0;
  virtual bool cmpbep_spirv_translate_switch(std::span<const uint32_t> operands) = 0;
  virtual bool cmpbep_spirv_layer_written() = 0;
  virtual bool cmpbep_spirv_workgroup_size_from_constants(std::span<const uint32_t> ids) = 0;
  virtual bool cmpbep_spirv_end_declarations() = 0;
  virtual bool cmpbep_spirv_finish() = 0;
  virtual bool cmpbep_spirv_end_entry_function() = 0;

  // The entry of an id that the caller has checked against the bound.
  spirv_id_entry& id(uint32_t id) const { return ids[id]; }
  bool id_in_bounds(uint32_t id) const { return id < bound; }

  essl_error_context* log;  // May be null: the failures happen all the same.
  const char* entry_name;
  spirv_id_entry* ids = nullptr;  // Below `bound`; only while reading.
  essl_mempool* compile_arena;
  essl_mempool* module_arena = nullptr;  // Only while reading.
  std::span<const uint32_t> interface;   // The interface ids of the selected OpEntryPoint.
  uint32_t version = 0;                  // Of the module's header.
  uint32_t memory_model = 0;
  uint32_t execution_model = 0;  // Of the selected entry point.
  spirv_shader_kind shader_kind;
  uint32_t gpu_id;
  uint32_t bound = 0;
  bool has_component_decoration = false;
  uint32_t current_label = 0;
  uint32_t entry_function = 0;  // 0 while none is selected.
  uint32_t current_function_id = 0;
  uint32_t parameter_index = 0;
  uint32_t operand_count = 0;  // Of the instruction at hand.
  bool in_function = false;
  std::bitset<kCapabilityBits> capabilities;

 protected:
  ~spirv_reader() = default;
};

// Fragment outputs by location and component, and the depth output last.
inline constexpr uint32_t kSpirvFragmentOutputs = 33;
inline constexpr uint32_t kSpirvXfbBuffers = 4;

class spirv_translator final : public spirv_reader {
 public:
  struct Interface {
    spirv_value_record* value;
    uint32_t location;
    uint32_t component;
    uint32_t id;
  };

  spirv_translator(cmpbep_context& context, const char* entry_name, const VkSpecializationInfo* specialization);
  ~spirv_translator() = default;

  bool cmpbep_spirv_access_chain(uint32_t result_id) override;
  bool cmpbep_spirv_decorate(std::span<const uint32_t> decoration) override;
  bool cmpbep_spirv_execution_mode(std::span<const uint32_t> operands) override;
  bool cmpbep_spirv_extension_supported(std::string_view name) override;
  bool cmpbep_spirv_import_extended_set(uint32_t result_id, std::string_view name) override;
  bool cmpbep_spirv_declare_function(uint32_t function_id, bool is_entry) override;
  bool cmpbep_spirv_function_call(std::span<const uint32_t> operands) override;
  bool cmpbep_spirv_end_function_declaration(bool is_entry) override;
  bool cmpbep_spirv_function_parameter(uint32_t id, uint32_t type_id, uint32_t index) override;
  bool cmpbep_spirv_kill() override;
  bool cmpbep_spirv_declare_label(uint32_t label_id) override;
  bool cmpbep_spirv_phi(std::span<const uint32_t> operands, uint32_t current_label) override;
  bool cmpbep_spirv_return_void() override;
  bool cmpbep_spirv_return_value(uint32_t value_id) override;
  bool cmpbep_spirv_forward_pointer(uint32_t pointer_id) override;
  bool cmpbep_spirv_declare_type(uint32_t type_id) override;
  bool cmpbep_spirv_unreachable() override;
  bool cmpbep_spirv_declare_variable(uint32_t result_id, uint32_t type_id, uint32_t storage_class) override;
  bool cmpbep_spirv_prepare_values() override;
  bool cmpbep_spirv_translate_instruction(uint32_t opcode, std::span<const uint32_t> operands) override;
  bool cmpbep_spirv_branch(uint32_t current_label, uint32_t target_label) override;
  bool cmpbep_spirv_translate_branch_conditional(std::span<const uint32_t> operands) override;
  bool cmpbep_spirv_begin_function(uint32_t function_id) override;
  bool cmpbep_spirv_begin_block(uint32_t label_id) override;
  bool cmpbep_spirv_complete_phi(std::span<const uint32_t> operands, uint32_t result_id) override;
  bool cmpbep_spirv_translate_switch(std::span<const uint32_t> operands) override;
  bool cmpbep_spirv_layer_written() override;
  bool cmpbep_spirv_workgroup_size_from_constants(std::span<const uint32_t> ids) override;
  bool cmpbep_spirv_end_declarations() override;
  bool cmpbep_spirv_finish() override;
  bool cmpbep_spirv_end_entry_function() override;

  // The value record of an id that the caller has checked against the bound.
  spirv_value_record& value(uint32_t id) const { return values[id]; }

  lir::Block* current_block = nullptr;  // Receives new nodes; null between functions.
  lir::Function* current_function = nullptr;
  cmpbep_context& context;
  spirv_value_record* values = nullptr;   // bound + 1 of them, in the module arena.
  spirv_value_record* scratch = nullptr;  // The one at `bound`.
  const VkSpecializationInfo* specialization;
  ArenaVector<Interface> outputs;  // All stages but fragment.
  std::array<Interface, kSpirvFragmentOutputs> fragment_outputs{};
  Interface frag_depth{};
  ArenaVector<uint32_t> initialised_variables;
  ArenaVector<Interface> inputs;
  std::set<uint32_t, std::less<uint32_t>, ArenaAllocator<uint32_t>> input_attachment_indices;
  // The explicit sizes and strides of descriptions of type records.
  std::unordered_map<const void*, uint32_t, std::hash<const void*>, std::equal_to<const void*>,
                     ArenaAllocator<std::pair<const void* const, uint32_t>>>
      layout;
  spirv_float_controls float_controls{};
  // The test blocks of each switch, by the label of the block that it ends.
  std::unordered_map<uint32_t, spirv_switch_sources> switch_sources;
  bool has_xfb = false;
  std::array<uint16_t, kSpirvXfbBuffers> xfb_strides{};  // 0: not recorded.
};

// Log "Out of memory\n" or "Internal compiler error\n", and return false.
bool cmpbep_spirv_out_of_memory(spirv_reader& reader);
bool cmpbep_spirv_internal_error(spirv_reader& reader);
// Log a malformed module (code SPV01), and return false.
[[gnu::format(printf, 2, 3)]] bool cmpbep_spirv_invalid(spirv_reader& reader, const char* format, ...);

}  // namespace quor
