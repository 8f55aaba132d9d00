// The two passes that give symbols their addresses, one for each input language.

#include <algorithm>
#include <optional>
#include <utility>

#include "compiler/shader/passes/passes.h"
#include "compiler/shader/passes/resources/address_allocator.h"

namespace quor {

using namespace lir;

namespace {

// The entries of gl_quor_ImageSizes in a shader that has images.
constexpr uint32_t kImageSizeEntries = 21;

// Without a layout, uniform buffer 0 holds the stage's own uniforms, buffer 1 the parameters of the draw, and the
// uniform blocks follow them.
constexpr uint32_t kDrawParametersBuffer = 1;
constexpr uint32_t kFirstBlockBuffer = 2;

std::vector<Node*> symbol_references(Context& context) {
  std::vector<Node*> references;
  for (Function* function : context.module->functions) {
    std::ranges::copy_if(cmpbep_function_node_array(function), std::back_inserter(references),
                         [](const Node* node) { return node->op == CMPBE_OP_SYMBOL_REF; });
  }
  return references;
}

// The invocation's own numbers take no attribute slot.
bool is_fetched(const Symbol* input) {
  using enum BuiltinId;
  return input->builtin != VertexId && input->builtin != VertexIndex && input->builtin != InstanceId &&
         input->builtin != InstanceIndex;
}

// ---- Descriptor sets

class DescriptorLookup {
 public:
  explicit DescriptorLookup(Context& context) : context_(context) {
    const cmpbep_descriptor_layout* layout = context.module->descriptor_layout;
    sets_ = layout ? layout->sets : nullptr;
  }

  // Nothing, and an error in the log, for a set that does not exist.
  std::optional<uint32_t> cmpbep_descriptor_lookup(const Symbol* symbol, bool as_sampler) {
    const uint64_t binding = cmpbep_metadata_get_int(symbol->metadata, key::kBinding);
    const uint64_t set =
        sets_ || !context_.options.essl_on_spirv ? cmpbep_metadata_get_int(symbol->metadata, key::kDescriptorSet) : 0;
    if (set >= cmpbep_descriptor_layout::kSets) {
      _essl_error(context_.log, ErrorCode::InvalidSpirv, 0, "'DescriptorSet' is larger than allowed maximum\n");
      return std::nullopt;
    }
    used_sets |= 1u << set;
    if (!sets_ && context_.options.essl_on_spirv) return binding;
    if (binding >= (sets_ ? sets_[set].binding_count : kDefaultBindings)) {
      _essl_warning(context_.log, ErrorCode::InvalidSpirv, 0, "'Binding' is larger than allowed maximum\n");
      return 0;
    }
    const uint32_t first = symbol->space == Space::Uniform ? kFirstBlockBuffer : 0;
    const uint32_t entry =
        sets_ ? sets_[set].addresses[binding] : default_address(first + set * kDefaultBindings + binding);
    // Without a layout, the sampler of a sampled image has the image's unit.
    const int32_t sampler = sets_ ? sets_[set].sampler_indices[binding] : static_cast<int32_t>(entry);
    if (entry >> kTagShift == kDirectTag) return entry & kDirectMask;
    return as_sampler || (symbol->space == Space::Sampler && sampler != -1) ? static_cast<uint32_t>(sampler) : entry;
  }

  // Whether bindings go through the default layout, the caller having given none, as GLES gives none: there the
  // application gives the units of samplers without a binding.
  bool binds_by_default() const { return !sets_ && !context_.options.essl_on_spirv; }

  uint32_t used_sets = 0;

 private:
  static constexpr uint32_t kDefaultBindings = 16;
  // An entry with this top nibble is an address whatever the symbol's kind.
  static constexpr uint32_t kTagShift = 28;
  static constexpr uint32_t kDirectTag = 4;
  static constexpr uint32_t kDirectMask = (1u << 30) - 1;

  static uint32_t default_address(uint32_t position) {
    for (uint32_t reserved : {3, 8}) position += position >= reserved;
    return position;
  }

  Context& context_;
  const cmpbep_descriptor_set* sets_;
};

// The vertex index and the instance index add what the draw starts from, which the code reads from the buffer of the
// draw parameters: without a layout buffer 1, under a pipeline's layout the driver's internal buffer, where the
// draw's other parameters lie. It is made once the code is generated, so it gets its place now.
void place_draw_parameters(Context& context) {
  using enum BuiltinId;
  const bool has_layout = context.module->descriptor_layout && context.module->descriptor_layout->sets;
  if (has_layout && !context.options.gfx_hal) return;
  if (context.kind() != ShaderKind::Vertex) return;
  const bool reads_draw_parameters =
      std::ranges::any_of(context.module->symbols(Space::Attribute), [](const Symbol* input) {
        return input->builtin == VertexIndex || input->builtin == VertexId || input->builtin == InstanceIndex;
      });
  if (!reads_draw_parameters) return;
  const uint32_t buffer = has_layout ? cmpbep_internal_buffer_region(context) : kDrawParametersBuffer;
  cmpbep_builtin_uniform_get(context, NonRmuBuffer)->address = uint64_t{buffer} * kUniformBufferSpan;
}

// Without resource tables, the code reads the level and sample counts of its textures and the mipmap modes of its
// samplers from internal arrays with an entry for each sampler slot.
void size_sampler_records(Context& context, uint32_t slots) {
  if (cmpbep_context_has_shader_resource_tables(context) || !slots) return;
  for (BuiltinId builtin : {BuiltinId::TextureSizesSpirv, BuiltinId::SamplerSpirv}) {
    Symbol* records = context.module->builtin_uniforms.at(static_cast<size_t>(builtin));
    if (!records || !records->type || !records->type->tpar || !records->type->tpar->array_size) continue;
    records->size = records->size / std::exchange(records->type->tpar->array_size, slots) * slots;
  }
}

// A sampler or a sampled image without a binding.
bool is_unbound_sampler(const Symbol* symbol) {
  const bool sampler =
      symbol->space == Space::Sampler ||
      (symbol->space == Space::Image && cmpbep_metadata_get_bool(symbol->metadata, key::kIsCombinedImageSampler) &&
       !cmpbep_metadata_get_bool(symbol->metadata, key::kIsStorageImage));
  return sampler && cmpbep_metadata_get_int(symbol->metadata, key::kBinding) == key::kNoLocation;
}

bool place_uniform_blocks(Context& context, DescriptorLookup& descriptors) {
  for (Symbol* block : context.module->symbols(Space::Uniform)) {
    const bool is_buffer = cmpbep_metadata_get_bool(block->metadata, key::kIsUserDeclaredUbo);
    if (!is_buffer && !cmpbep_metadata_get_bool(block->metadata, key::kIsInlineBlock)) continue;
    const std::optional<uint32_t> address = descriptors.cmpbep_descriptor_lookup(block, false);
    if (!address) return false;
    if (*address != kNoSymbolAddress) block->address = is_buffer ? uint64_t{*address} * kUniformBufferSpan : *address;
  }
  return true;
}

void place_stage_variables(cmpbep_addr_allocator& allocator, uint32_t image_end) {
  const Context& context = allocator.context;
  const ShaderKind kind = context.kind();
  const SymbolSet& inputs = allocator[Space::Attribute];
  const SymbolSet& outputs = allocator[Space::Varying];
  if (kind == ShaderKind::Compute && context.options.essl_on_spirv) {
    cmpbep_addr_assign_locations(0, inputs, nullptr);
    cmpbep_addr_assign_locations(0, outputs, nullptr);
  } else if (cmpbep_context_has_shader_resource_tables(context) && kind != ShaderKind::Vertex) {
    cmpbep_addr_assign_sequential(cmpbep_addr_assign_sequential(0, inputs), outputs);
  } else {
    // Images share the table of the outputs.
    cmpbep_addr_assign_sequential(kind == ShaderKind::Fragment || kind == ShaderKind::Compute ? 0 : image_end, outputs);
    kind == ShaderKind::Vertex ? cmpbep_addr_assign_locations(0, inputs, nullptr)
                               : void(cmpbep_addr_assign_sequential(0, inputs));
  }
}

}  // namespace

bool gles_addr_alloc(cmpbep_pass_context& pass) {
  Context& context = pass.context;
  uint32_t buffers = 0;
  uint32_t samplers = 0;
  bool has_images = false;
  for (const Node* reference : symbol_references(context)) {
    Symbol* symbol = reference->payload.symbol;
    const Space space = reference->type.space;
    if (space == Space::Buffer && !symbol->has_address())
      symbol->address = std::exchange(buffers, buffers + element_count(symbol));
    if (space == Space::Sampler && !symbol->counted) samplers += symbol->size;
    has_images |= space == Space::Image;
    if (space == Space::Buffer || space == Space::Sampler || space == Space::Image) symbol->counted = true;
  }
  cmpbep_builtin_uniforms_set_array_sizes(context, buffers, samplers, has_images ? kImageSizeEntries : 0);

  cmpbep_addr_allocator allocator = cmpbep_addr_collect(context);
  if (context.kind() == ShaderKind::Vertex) {
    // An attribute that the optimiser dropped is active all the same, and has a location.
    SymbolSet attributes;
    std::ranges::copy_if(context.module->symbols(Space::Attribute), std::back_inserter(attributes), is_fetched);
    cmpbep_addr_assign_locations(0, attributes, static_cast<const cutils_strdict*>(context.options.pipeline_state));
  } else {
    cmpbep_addr_assign_sequential(0, allocator[Space::Attribute]);
  }
  cmpbep_addr_assign_sequential(0, allocator[Space::Varying]);
  cmpbep_addr_assign_all(allocator, false);
  return true;
}

bool spirv_addr_alloc(cmpbep_pass_context& pass) {
  Context& context = pass.context;
  DescriptorLookup descriptors(context);
  place_draw_parameters(context);
  if (!place_uniform_blocks(context, descriptors)) return false;

  uint32_t buffer_end = 0;
  uint32_t image_end = 0;
  uint32_t sampler_end = 0;
  SymbolSet unbound;
  for (const Node* reference : symbol_references(context)) {
    Symbol* symbol = reference->payload.symbol;
    if (symbol->space != Space::Image && symbol->space != Space::Sampler && symbol->space != Space::Global) continue;
    if (descriptors.binds_by_default() && is_unbound_sampler(symbol)) {
      if (std::ranges::find(unbound, symbol) == unbound.end()) unbound.push_back(symbol);
      continue;
    }
    const bool as_sampler = symbol->space == Space::Image && reference->type.space == Space::Sampler;
    const std::optional<uint32_t> address = descriptors.cmpbep_descriptor_lookup(symbol, as_sampler);
    if (!address) return false;
    symbol->counted = true;
    as_sampler ? cmpbep_metadata_set_int(symbol->metadata, key::kSamplerAddress, *address)
               : void(symbol->address = *address);
    if (cmpbep_metadata_get_bool(symbol->metadata, key::kIsStorageImage))
      image_end = std::max<uint32_t>(image_end, *address + symbol->size);
    if (symbol->space == Space::Global) buffer_end = std::max(buffer_end, *address + element_count(symbol));
    // Handles count one each, in structures too.
    if (symbol->space == Space::Sampler || as_sampler)
      sampler_end = std::max(sampler_end, *address + static_cast<uint32_t>(symbol->size));
  }
  // The application gives such samplers their units; their slots follow those that bindings name.
  for (Symbol* symbol : unbound) {
    symbol->counted = true;
    symbol->address = sampler_end;
    if (symbol->space == Space::Image) cmpbep_metadata_set_int(symbol->metadata, key::kSamplerAddress, sampler_end);
    sampler_end += static_cast<uint32_t>(symbol->size);
  }
  size_sampler_records(context, sampler_end);
  for (Function* function : context.module->functions) {
    if (std::ranges::count(cmpbep_function_node_array(function), CMPBE_OP_VIEWPORT_TRANSFORM, &Node::op)) {
      cmpbep_metadata_set_bool(cmpbep_builtin_uniform_get(context, BuiltinId::ViewportTransform)->metadata,
                               key::kKeepSymbol);
    }
  }
  cmpbep_builtin_uniforms_set_array_sizes(context, buffer_end, 0, image_end);
  cmpbep_metadata_set_int(context.metadata(), key::kUsedSets, descriptors.used_sets);

  cmpbep_addr_allocator allocator = cmpbep_addr_collect(context);
  place_stage_variables(allocator, image_end);
  cmpbep_addr_assign_all(allocator, true);
  return true;
}

}  // namespace quor
