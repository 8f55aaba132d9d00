// The compile of one shader: its settings, its memory and its LIR module.
#include "compiler/shader/lir/context.h"

#include <algorithm>

namespace quor {

using namespace lir;

namespace {

// Of the arenas of node records: a few hundred records a block, so that a walk seldom leaves one.
constexpr size_t kRecordBlockSize = size_t{64} << 10;

}  // namespace

cmpbep_module::cmpbep_module(essl_mempool& arena)
    : functions(arena),
      symbol_lists(static_cast<size_t>(Space::Uniform) + 1, ArenaVector<Symbol*>(arena), arena),
      metadata(cmpbep_metadata_new(arena)),
      last_side_effect(arena) {}

bool cmpbep_context::has_feature(gpu::Feature feature) const { return options.features.has(feature); }
bool cmpbep_context::has_issue(gpu::HwIssue issue) const { return gpu::cmpbep_hw_has_issue(options.gpu_id, issue); }

ContextPtr cmpbep_context_create(const cmpbep_context_desc& desc) {
  void* memory = desc.alloc(sizeof(Context));
  if (!memory) return nullptr;
  // From here the pointer owns the context, so each early return below goes through
  // cmpbep_context_release.
  ContextPtr context(new (memory) Context);
  // This has to come before the first return that can fail, because the release takes its free
  // function from the tracker. The hooks are still null at that point, so a failed creation calls
  // none.
  _essl_mempool_tracker_init(context->tracker, desc.alloc, desc.free);
  if (!_essl_mempool_init(context->arena, 0, context->tracker) ||
      !_essl_mempool_init(context->node_records, kRecordBlockSize, context->tracker) ||
      !_essl_mempool_init(context->node_edge_records, kRecordBlockSize, context->tracker))
    return nullptr;

  context->log = desc.log;
  context->hooks = desc.hooks;
  context->codegen_user = desc.codegen_user;
  context->codegen_flag_b = desc.codegen_flag_b;
  if (desc.options) context->options = *desc.options;
  // Set after the caller's options are copied, so these two override what the caller gave, and
  // before the target is made from the options.
  context->options.finite_math = context->options.unsafe_math = true;
  context->target = cmpbep_create_backend_target(desc.kind, context->options);
  if (desc.target) {
    // A generator's own target keeps its code generator and the addresses it chose.
    context->target.fixed_function = desc.target->fixed_function;
    context->target.codegen = desc.target->codegen;
  }
  context->target.preserve_registers = desc.target_flag_1;
  context->target.blend_flag = desc.target_flag_2;
  // Allocation in the arena throws when memory runs out. It is turned into a null result here, and
  // the context made so far is released on the way out.
  try {
    context->module = context->arena.make<cmpbep_module>(context->arena);
    context->init_block = cmpbep_block_new(cmpbep_function_new(*context, {}, "__sym_init_dummy_func", false, {}));
  } catch (const std::bad_alloc&) {
    return nullptr;
  }
  return context;
}

ContextPtr cmpbep_context_create_spirv(const cmpbep_context_desc& desc) {
  ContextPtr context = cmpbep_context_create(desc);
  if (!context) return nullptr;
  context->input_kind = InputKind::Spirv;
  // These replace what the common creation has set: finite_math is no longer true by default but
  // follows essl_on_spirv, while unsafe_math stays true.
  context->options.signed_zeros = false;
  context->options.finite_math = context->options.essl_on_spirv;
  return context;
}

void cmpbep_context_release(Context* context) {
  // The hook runs first, while the context it is given is still whole.
  if (context->hooks.release_llvm_module) context->hooks.release_llvm_module(*context);
  // The tracker is a member of the context, so its free function is copied out before the
  // destructor ends the tracker's life. The context was built in place in memory from the caller's
  // allocator, which is why it is destroyed and freed in two steps.
  const essl_free_function free = context->tracker.free;
  context->~Context();
  free(context);
}

namespace {

// Drops the function's pointers to its nodes without visiting the nodes. The blocks stay in the
// function.
void forget_nodes(Function& function) {
  function.first_orphan = function.last_orphan = nullptr;
  function.nodes_by_opcode = {};
  for (Block* block : function.blocks) {
    block->first = block->last = block->anchor = nullptr;
    block->node_count = 0;
    // Emptying a list is an edit like any other: a copy of the block's nodes made under the old
    // count no longer matches.
    ++block->list_edits;
  }
}

}  // namespace

// Clears the pointers into the node records before the two arenas that hold them are destroyed at
// the end. A new field that points to a node and outlives this call needs clearing here too.
void cmpbep_context_release_nodes(Context& context) {
  cmpbep_module& module = *context.module;
  for (Function* function : module.functions) forget_nodes(*function);
  // The function of the initial values is in no list, so the loop above does not reach it.
  if (context.init_block) forget_nodes(*context.init_block->function);
  for (ArenaVector<Symbol*>& symbols : module.symbol_lists) {
    for (Symbol* symbol : symbols) symbol->values = {};
  }
  module.deleted_nodes = module.free_nodes = nullptr;
  module.last_side_effect.clear();
  // The copies hold plain node pointers, which would dangle once the records are gone.
  context.node_array_copies.clear();
  context.spare_node_array_copy = {};
  _essl_mempool_destroy(&context.node_records);
  _essl_mempool_destroy(&context.node_edge_records);
}

// A null log is allowed, and then nothing is reported. The limit in the message is 1048576.
void cmpbep_log_too_many_nodes(essl_error_context* log) {
  if (log == nullptr) return;
  _essl_error(log, ErrorCode::InternalError, 0, "Internal compiler error: the shader has more than %u operations\n",
              kMaxTranslatedNodes);
}

bool cmpbep_context_has_shader_resource_tables(const Context& context) {
  return context.has_feature(gpu::Feature::ShaderResourceTables);
}

bool cmpbep_context_is_multiview_vertex(const Context& context) {
  // A view count of zero is not multiview, and force_one_view turns the answer to false whatever
  // the count.
  return context.kind() == ShaderKind::Vertex && cmpbep_metadata_get_int(context.metadata(), key::kNumViews) &&
         !context.options.force_one_view;
}

// The order of the tests sets their precedence. A target without structured buffers, or transform
// feedback variables, refuses first; then kUseOutputStructuredBuffer accepts, even when
// kStructuredBuffersDisabled is set or there is no stage record. Only after that does the record
// decide for its stage.
bool cmpbep_context_use_output_structured_buffer(const Context& context) {
  const cmpbep_metadata& metadata = context.metadata();
  if (!cmpbep_target_has_structured_buffers(context.target) ||
      cmpbep_metadata_get_bool(metadata, key::kHasXfbVariables))
    return false;
  if (cmpbep_metadata_get_bool(metadata, key::kUseOutputStructuredBuffer)) return true;
  const cmpbep_structured_buffer_info* stages = context.module->structured_buffers;
  if (cmpbep_metadata_get_bool(metadata, key::kStructuredBuffersDisabled) || !stages) return false;
  switch (context.kind()) {
    case ShaderKind::Vertex: return stages->vertex_output;
    case ShaderKind::TessControl: return stages->tess_control_output;
    case ShaderKind::TessEvaluation: return stages->tess_evaluation_output;
    case ShaderKind::Geometry: return stages->geometry_output;
    // Fragment, blend and compute shaders end here.
    default: return false;
  }
}

bool cmpbep_context_needs_output_structured_buffer(const Context& context) {
  const cmpbep_metadata& metadata = context.metadata();
  // The view count is read directly, so a nonzero count refuses even under force_one_view.
  if (context.kind() != ShaderKind::Vertex || cmpbep_metadata_get_int(metadata, key::kNumViews)) return false;
  if (context.has_issue(gpu::HwIssue::LineFragCoord) && cmpbep_metadata_get_bool(metadata, key::kPrimitiveTypeLines))
    return false;
  if (cmpbep_metadata_get_bool(metadata, key::kUsesNoperspective)) return false;
  // ESSL input needs nothing more once the tests above have passed. SPIR-V input also has to write
  // its outputs to a structured buffer.
  return !context.is_spirv() || cmpbep_context_use_output_structured_buffer(context);
}

bool cmpbep_module_has_descriptor_records(const Context& context) {
  const cmpbep_descriptor_layout* layout = context.module->descriptor_layout;
  // One set with conversions is enough. A missing layout or a null set array counts as having
  // none.
  return layout && layout->sets &&
         std::any_of(layout->sets, layout->sets + layout->kSets, [](const auto& set) { return set.conversions; });
}

unsigned cmpbep_target_warp_width(const Context& context) {
  return gpu::cmpbep_hw_get_warp_width(context.options.features);
}

std::string_view cmpbep_shader_kind_short_name(ShaderKind kind) {
  switch (kind) {
    case ShaderKind::Vertex: return "vert";
    case ShaderKind::Fragment: return "frag";
    case ShaderKind::Blend: return "blend";
    case ShaderKind::TessControl: return "tesc";
    case ShaderKind::TessEvaluation: return "tese";
    case ShaderKind::Geometry: return "geom";
    default: return "compute";
  }
}

}  // namespace quor
