// Blending that the pipeline leaves to the fragment shader, put in place of its colour writes.
//
//   blend(colour, 1, coverage)   =>   call __blend1(fitted colour, coverage)
//
// The blend function of a slot takes its colour at full width, so a narrower colour is widened first: a float, or an
// integer with the sign that the slot's scalar type gives.

#include <array>
#include <vector>

#include "compiler/shader/lir/builder.h"
#include "compiler/shader/lir/metadata.h"
#include "compiler/shader/spirv/lir_passes.h"

namespace quor {

using namespace lir;

namespace {

enum ColourWriteOperand : unsigned { kColour = 0, kSlot = 1, kCoverage = 2 };

// The character of "gfx.spdf_scalar_types" that marks a slot of signed integers.
constexpr char kSignedSlot = 'C';

bool is_colour_write(const Node* node) { return node->op == CMPBE_OP_BLEND || node->op == CMPBE_OP_BLEND_UNSIGNED; }

Node* fit_colour(const Builder& b, Node* colour, Type parameter, bool is_signed) {
  if (colour->type.size < parameter.size) {
    colour = colour->type.is_float()
                 ? b.convert(CMPBE_OP_FWIDEN, cmpbep_type_with_size_class(colour->type, parameter.size), colour)
                 : b.resize(colour, parameter.size, is_signed);
  }
  return colour->type == parameter ? colour : b.bitcast(parameter, colour);
}

class BlendInliner {
 public:
  BlendInliner(Context& context, const cmpbep_descriptor_layout& pipeline, cmpbep_blend_function_builder build)
      : context_(context), pipeline_(pipeline), build_(build) {
    scalar_types_ = cmpbep_metadata_get_string(context.metadata(), key::kSpdfScalarTypes);
  }

  bool run() {
    for (Function* function : std::vector(context_.module->functions.begin(), context_.module->functions.end())) {
      if (!function->is_entry_point) continue;
      for (Block* block : function->blocks) {
        std::vector<Node*> writes;
        for (Node* node : block->nodes()) {
          if (is_colour_write(node)) writes.push_back(node);
        }
        for (Node* write : writes) {
          if (!replace(block, write)) return false;
        }
      }
    }
    return true;
  }

 private:
  bool replace(Block* block, Node* write) {
    const uint64_t slot = cmpbep_const_get_lane_int(cmpbep_node_get_operand(write, kSlot));
    if (slot >= cmpbep_descriptor_layout::kColourSlots || !pipeline_.blend_inline[slot]) return true;
    Function* blend = blend_function(slot);
    if (!blend || blend->parameter_types.empty()) return false;
    const bool is_signed = slot < scalar_types_.size() && scalar_types_[slot] == kSignedSlot;
    const Builder b(block);
    Node* colour = fit_colour(b, cmpbep_node_get_operand(write, kColour), blend->parameter_types[0], is_signed);
    b.call(blend, {colour, cmpbep_node_get_operand(write, kCoverage)});
    cmpbep_node_delete(write);
    return true;
  }

  Function* blend_function(uint64_t slot) {
    if (!functions_[slot]) functions_[slot] = build_(context_, pipeline_.blend_keys[slot]);
    return functions_[slot];
  }

  Context& context_;
  const cmpbep_descriptor_layout& pipeline_;
  cmpbep_blend_function_builder build_;
  std::string_view scalar_types_;
  std::array<Function*, cmpbep_descriptor_layout::kColourSlots> functions_{};
};

}  // namespace

bool cmpbep_spirv_inline_blend_shader(cmpbep_pass_context& pass, cmpbep_blend_function_builder build) {
  const cmpbep_descriptor_layout* pipeline = pass.context.module->descriptor_layout;
  if (!pipeline) return true;
  return BlendInliner(pass.context, *pipeline, build).run();
}

}  // namespace quor
