// The compile of one shader: its settings, its memory and its LIR module.
//
// Everything in LIR lives in the context's arenas. Whatever allocates there throws std::bad_alloc when memory runs out,
// and the entry points of the compiler catch that: no builder returns null.
#pragma once

#include <array>
#include <cstdint>
#include <memory>
#include <unordered_map>
#include <vector>

#include "compiler/shader/lir/function.h"
#include "compiler/shader/lir/symbol.h"
#include "compiler/shader/support/backend_target.h"
#include "compiler/shader/support/error_log.h"
#include "compiler/shader/support/pipeline_layout.h"
#include "cutils/flags.h"
#include "gpu/products/products.h"

namespace llvm {
class LLVMContext;
class Module;
}  // namespace llvm

namespace quor {

// The nodes that a module may be given, by its translation and its passes together: as many as an entry point may
// reach once its calls are replaced by their functions. A translation that would make more refuses the shader, and a
// pass that would (the unroller) leaves that work undone. Numbers are never given twice and a node's memory is held
// until the module goes, so this also bounds what the nodes take.
inline constexpr uint32_t kMaxTranslatedNodes = uint32_t{1} << 20;

struct cmpbep_module {
  explicit cmpbep_module(essl_mempool& arena);

  // In the order of their making. Space::Buffer shares the list of Space::Global.
  ArenaVector<cmpbep_symbol*>& symbols(lir::Space space) {
    return symbol_lists[static_cast<size_t>(space == lir::Space::Buffer ? lir::Space::Global : space)];
  }

  ArenaVector<cmpbep_function*> functions;
  ArenaVector<ArenaVector<cmpbep_symbol*>> symbol_lists;  // By space, up to Space::Uniform.
  std::array<cmpbep_symbol*, static_cast<size_t>(kLastInternalUniform) + 1> builtin_uniforms{};
  cmpbep_metadata* metadata;
  const cmpbep_descriptor_layout* descriptor_layout = nullptr;  // Under the SPIR-V conventions.
  const cmpbep_structured_buffer_info* structured_buffers = nullptr;

  // Set by address allocation, with room to align the start.
  uint32_t private_bytes = 0;
  uint32_t shared_bytes = 0;

  uint32_t node_counter = 0;  // The highest number given out.
  uint32_t block_counter = 0;
  cmpbep_node* deleted_nodes = nullptr;  // Passes may still look at these. Both lists are linked through `previous`.
  cmpbep_node* free_nodes = nullptr;

  // The last side effect of each block that has one: the node that the next side effect put at its end follows.
  std::unordered_map<const cmpbep_block*, cmpbep_node*, std::hash<const cmpbep_block*>,
                     std::equal_to<const cmpbep_block*>,
                     ArenaAllocator<std::pair<const cmpbep_block* const, cmpbep_node*>>>
      last_side_effect;
};

namespace lir {

enum class InputKind : uint8_t { Essl = 0, Spirv = 1 };

// How far the module has been lowered.
enum class Stage : uint32_t { AfterLegalizeSwizzle = 1 << 1, AfterLateExpand = 1 << 2, AfterExpand = 1 << 3 };

// The calls from the builders up into the layers above them. Each may be null.
struct Hooks {
  cmpbep_node* (*simplify)(cmpbep_node* node) = nullptr;
  cmpbep_node* (*guard)(cmpbep_node* node) = nullptr;
  void (*release_llvm_module)(cmpbep_context& context) = nullptr;
};

}  // namespace lir

struct cmpbep_context_desc {
  essl_alloc_function alloc = contextPoolMalloc;
  essl_free_function free = contextPoolFree;
  void* codegen_user = nullptr;
  const cmpbe_options* options = nullptr;  // Copied.
  ShaderKind kind = ShaderKind::Vertex;
  essl_error_context* log = nullptr;
  const cmpbep_backend_target* target = nullptr;  // Copied, if there is one.
  bool target_flag_1 = false;                     // The target record's preserve_registers.
  bool target_flag_2 = false;                     // The target record's blend_flag.
  bool codegen_flag_b = false;                    // Allows statistics.
  lir::Hooks hooks;
};

// The node lists of the blocks of one walk, copied block after block, for the next walk over the same blocks. Most
// passes walk every node, and over a function of hundreds of thousands of nodes each walk along the lists reads every
// record from memory; a pass that changes no list leaves the copy good for the next, and one that changes a few lists
// leaves the rest of it good for any walk over those blocks.
struct cmpbep_node_array_copy {
  std::vector<cmpbep_block*> blocks;  // Never read through: a block may have been removed since.
  std::vector<uint32_t> numbers;      // Of each block, which tell a block apart from a later one in its place.
  std::vector<uint64_t> list_edits;   // Of each block when its nodes were copied.
  std::vector<size_t> starts;         // Of each block's nodes in `nodes`, and the end.
  std::vector<cmpbep_node*> nodes;
};

struct cmpbep_context {
  essl_mempool_tracker tracker;
  essl_mempool arena;
  // The node records and their use and order records, each apart from the rest: the passes walk them all.
  essl_mempool node_records;
  essl_mempool node_edge_records;
  essl_error_context* log = nullptr;
  cmpbe_options options;
  cmpbep_backend_target target;  // Its options are those above.
  cmpbep_module* module = nullptr;
  cmpbep_block* init_block = nullptr;  // Holds the initial values of symbols. Its function is in no list.
  lir::Hooks hooks;
  // The last walk's copy of each function's nodes, by the function of its first block.
  std::unordered_map<const cmpbep_function*, cmpbep_node_array_copy> node_array_copies;
  // Storage that a copy gave up when it was made anew, where the next new copy is made: it holds nothing to read.
  cmpbep_node_array_copy spare_node_array_copy;

  lir::InputKind input_kind = lir::InputKind::Essl;
  Flags<lir::Stage> cmpbep_stage_flags;
  bool late_expansion = false;
  bool no_simplify = false;      // Builders leave new nodes as they are, whatever the stage.
  bool suppress_guards = false;  // Builders do not guard stores against helper invocations.
  bool clamp_arguments = false;  // The inverse trigonometric and hyperbolic functions clamp to their domains.

  // Left by the translation to LLVM, which also sets the hook that releases them.
  llvm::LLVMContext* llvm_context = nullptr;
  llvm::Module* llvm_module = nullptr;
  // Set once code generation has run whole over the module: its LLVM context may then serve another compile.
  bool llvm_context_reusable = false;

  // For code generation.
  void* codegen_user = nullptr;
  bool codegen_flag_b = false;
  bool collect_statistics = false;
  bool statistics_detail = false;
  uint32_t variant_count = 0;
  std::vector<uint32_t> variants;   // The flags of the selected variants, in the order of their records.
  void* variant_records = nullptr;  // While code generation collects statistics: the run output's records.

  ShaderKind kind() const { return target.kind; }
  bool is_spirv() const { return input_kind == lir::InputKind::Spirv; }
  cmpbep_metadata& metadata() const { return *module->metadata; }
  bool has_feature(gpu::Feature feature) const;
  bool has_issue(gpu::HwIssue issue) const;
};

void cmpbep_context_release(cmpbep_context* context);

// Gives back the memory of the node records and of their use and order records, once the module has been translated to
// LLVM: code generation, which takes the most memory of a compile, can use it again. The functions keep their blocks,
// but the blocks lose their nodes and the symbols their values; nothing may read or make a node afterwards.
void cmpbep_context_release_nodes(cmpbep_context& context);

namespace lir {
struct ContextDeleter {
  void operator()(cmpbep_context* context) const { cmpbep_context_release(context); }
};
using ContextPtr = std::unique_ptr<cmpbep_context, ContextDeleter>;
}  // namespace lir

// A context with an empty module and the floating-point rules of GLSL ES, or of SPIR-V. Null when out of memory.
lir::ContextPtr cmpbep_context_create(const cmpbep_context_desc& desc);
lir::ContextPtr cmpbep_context_create_spirv(const cmpbep_context_desc& desc);

// Whether the module has been lowered that far.
inline bool cmpbep_context_stage_flag_test(const cmpbep_context& context, lir::Stage stage) {
  return context.cmpbep_stage_flags.has(stage);
}
// Records that the module has been lowered that far, or with `reached` false, that it is not any more.
inline void cmpbep_context_stage_flag_set(cmpbep_context& context, lir::Stage stage, bool reached) {
  context.cmpbep_stage_flags.set(stage, reached);
}

bool cmpbep_context_has_shader_resource_tables(const cmpbep_context& context);
bool cmpbep_context_is_multiview_vertex(const cmpbep_context& context);
// Whether the stage writes its outputs to a structured buffer.
bool cmpbep_context_use_output_structured_buffer(const cmpbep_context& context);
// Whether the vertex stage leaves the viewport transform to the GPU's position store.
bool cmpbep_context_needs_output_structured_buffer(const cmpbep_context& context);
bool cmpbep_module_has_descriptor_records(const cmpbep_context& context);

// Whether the module has been given more nodes than kMaxTranslatedNodes.
inline bool cmpbep_module_is_too_large(const cmpbep_context& context) {
  return context.module->node_counter > kMaxTranslatedNodes;
}
// Logs why a translation that made too many nodes is refused.
void cmpbep_log_too_many_nodes(essl_error_context* log);
unsigned cmpbep_target_warp_width(const cmpbep_context& context);
std::string_view cmpbep_shader_kind_short_name(ShaderKind kind);

}  // namespace quor
