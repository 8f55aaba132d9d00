// The texture functions: which argument means what.

#include <algorithm>

#include "compiler/shader/irgen/private/translator.h"
#include "compiler/shader/lowering/resources.h"
#include "compiler/shader/lowering/texture.h"
#include "cutils/bits.h"

namespace quor::irgen {
namespace {

// The arguments after the coordinate come in the order of these traits, and then an optional bias or component.
enum class Form : uint8_t {
  // The coordinate carries its divisor as its last component, so this trait adds no argument.
  Projective = 1 << 0,
  Gather = 1 << 1,  // On a shadow sampler it takes the reference value.
  Level = 1 << 2,
  // Stands for two arguments, the derivatives in x and in y.
  Gradients = 1 << 3,
  Offset = 1 << 4,
  // Chooses fetch() over look_up(). The argument after the coordinate is then a level or, for a
  // multisample texture, a sample number.
  Fetch = 1 << 5,
};
QUOR_FLAG_ENUM(Form);

// An operation handed to TextureCall needs a row here, except TextureSize, which build() handles
// before the search. TextureGatherOffsets shares the traits of TextureGatherOffset; gather() tells
// them apart by the operation.
constexpr std::pair<Op, Flags<Form>> kForms[] = {
    {Op::TexelFetch, Form::Fetch | Form::Level},
    {Op::TexelFetchOffset, {Form::Fetch, Form::Level, Form::Offset}},
    {Op::Texture, {}},
    {Op::TextureOffset, Form::Offset},
    {Op::TextureProj, Form::Projective},
    {Op::TextureProjOffset, Form::Projective | Form::Offset},
    {Op::TextureLod, Form::Level},
    {Op::TextureLodOffset, Form::Level | Form::Offset},
    {Op::TextureProjLod, Form::Projective | Form::Level},
    {Op::TextureProjLodOffset, {Form::Projective, Form::Level, Form::Offset}},
    {Op::TextureGrad, Form::Gradients},
    {Op::TextureGradOffset, Form::Gradients | Form::Offset},
    {Op::TextureProjGrad, Form::Projective | Form::Gradients},
    {Op::TextureProjGradOffset, {Form::Projective, Form::Gradients, Form::Offset}},
    {Op::TextureGather, Form::Gather},
    {Op::TextureGatherOffset, Form::Gather | Form::Offset},
    {Op::TextureGatherOffsets, Form::Gather | Form::Offset},
};

// Builds one call and is then spent: each next() consumes an argument, so the order of those calls
// must follow the order of the parameters.
class TextureCall {
 public:
  // The node and the arguments are referred to, not copied, and must outlive the object.
  TextureCall(const lir::Builder& builder, const essl_node& node, std::span<const Value> arguments)
      : b_(builder), node_(node), sampler_(node.child(0)->type->opaque()), arguments_(arguments) {
    // A cube map counts two coordinates, those within a face, although the argument has three
    // components. take_reference() adds the third again.
    desc_.coord_count = is_cube() ? 2 : to_underlying(sampler_.dimensions);
    desc_.dim = to_underlying(sampler_.dimensions);
    desc_.result_class = data_class_of(*node.type);
    desc_.sampler_type = binary_type_kind(*node.child(0)->type);
    desc_.is_array = sampler_.traits.has(OpaqueTrait::Arrayed);
    desc_.is_multisample = sampler_.traits.has(OpaqueTrait::Multisample);
  }

  Node* build() {
    lir::Type type = cmpbep_lir_type_from_essl_type(*node_.type);
    Node* handle = next();
    split_handle(handle);
    if (node_.op == Op::TextureSize && sampler_.dimensions == Dimensions::Buffer)
      return cmpbep_buffer_texture_size(b_, type, handle);
    // The size of a multisample texture takes no level, and next() then gives null.
    if (node_.op == Op::TextureSize)
      return cmpbep_texture_size(b_, type, handle, nullptr, next(), desc_.coord_count, desc_.is_array);

    form_ = std::ranges::find(kForms, node_.op, [](const auto& row) { return row.first; })->second;
    operands_.coord = next();
    // Comes before the reference is taken, which is then read from the coordinate as this step
    // leaves it.
    prepare_coordinate();
    if (sampler_.traits.has(OpaqueTrait::Shadow)) take_reference();
    Node* sample = form_.has(Form::Fetch) ? fetch(type) : look_up(type);
    // Texels of an external sampler pass through the color transform, whether fetched or sampled.
    return sampler_.kind == TypeKind::SamplerExternal ? b_.op(CMPBE_OP_COLOR_TRANSFORM, sample) : sample;
  }

 private:
  bool is_cube() const { return sampler_.dimensions == Dimensions::Cube; }

  // Null when the call has no more. The four offsets of a gather come as one node.
  Node* next() {
    // The null result is how the callers detect that an optional argument was left out.
    if (taken_ == arguments_.size()) return nullptr;
    const Value& argument = arguments_[taken_++];
    if (argument.node) return argument.node;
    std::vector<Node*> elements;
    for (const Value& element : argument.parts) elements.push_back(element.node);
    return b_.node(CMPBE_OP_ARRAY, lir::kNoValue, elements);
  }

  // Under the SPIR-V conventions an image and its sampler are two resources.
  void split_handle(Node* handle) {
    // By default one handle serves as both. Only a direct reference to a symbol is split under the
    // SPIR-V conventions: the texture gets a reference to the same symbol in the image space, and
    // the sampler keeps the original.
    operands_.texture = operands_.sampler = handle;
    if (!b_.context().options.essl_on_spirv || handle->op != CMPBE_OP_SYMBOL_REF) return;
    lir::Symbol* symbol = handle->payload.symbol;
    cmpbep_metadata_set_bool(symbol->metadata, lir::key::kIsCombinedImageSampler);
    operands_.texture =
        cmpbe_build_symbol_ref(b_, cmpbep_type_with_address_space(handle->type, lir::Space::Image), symbol);
  }

  // Some GPUs project, and find the face of a cube, in the texture unit.
  void prepare_coordinate() {
    // A projective coordinate of three components is divided by z and one of four by w.
    bool by_z = operands_.coord->type.lanes == 3;
    if (b_.context().has_feature(gpu::Feature::ISA_implements_texture_projection)) {
      if (is_cube()) desc_.coord_mode = lir::CoordMode::Cube;
      if (form_.has(Form::Projective)) desc_.coord_mode = by_z ? lir::CoordMode::ProjectZ : lir::CoordMode::ProjectW;
    } else if (is_cube()) {
      desc_.coord_op = CMPBE_OP_CUBE_COORD;
    } else if (form_.has(Form::Projective)) {
      operands_.coord = b_.op(by_z ? CMPBE_OP_PROJECT_Z : CMPBE_OP_PROJECT_W, operands_.coord);
    }
  }

  // It follows the coordinate in the same vector, if there is room and the call is no gather.
  void take_reference() {
    desc_.sample_mode = form_.has(Form::Gather) ? lir::SampleMode::GatherCompare : lir::SampleMode::Compare;
    // The first lane after the coordinate and layer. It is 2 for a 2D shadow sampler, 3 for a 2D
    // array (2 + 1) and also for a cube (2 + 1). A cube array gives 2 + 1 + 1 = 4, which no vector
    // has, so its reference is an argument of its own.
    unsigned lane = desc_.coord_count + is_cube() + desc_.is_array;
    if (form_.has(Form::Gather) || lane == kMaxVectorSize) {
      operands_.depth_ref = next();
      return;
    }
    // Must be read before the next line cuts the coordinate down to the lanes in front of the
    // reference.
    operands_.depth_ref = b_.lane(operands_.coord, lane);
    if (desc_.is_array) operands_.coord = b_.take_lanes(operands_.coord, lane);
  }

  Node* fetch(lir::Type type) {
    Node* level_or_sample = next();
    (desc_.is_multisample ? operands_.sample : operands_.lod) = level_or_sample;
    // Stays false for multisample textures, whose extra argument went to the sample, and for calls
    // that have no such argument.
    desc_.has_lod = operands_.lod != nullptr;
    operands_.offset = next();
    // A fetch does no filtering, so the handle set by split_handle() gives way to the index meant
    // for fetches.
    operands_.sampler = cmpbep_fetch_sampler_index(b_);
    return cmpbep_texel_fetch(b_, type, operands_, desc_);
  }

  Node* look_up(lir::Type type) {
    // A gather counts as having a level though its call names none; gather() supplies the constant
    // 0.
    desc_.has_lod = form_.has_any(Form::Level | Form::Gather);
    desc_.has_grad = form_.has(Form::Gradients);
    if (form_.has(Form::Level)) operands_.lod = next();
    // The two derivatives are taken in separate statements because C++ does not fix the order in
    // which function arguments are evaluated.
    Node* dx = desc_.has_grad ? next() : nullptr;
    Node* dy = desc_.has_grad ? next() : nullptr;
    if (form_.has(Form::Offset)) operands_.offset = next();
    // What is left over is the component for a gather and the bias for any other lookup.
    Node* optional = next();
    if (form_.has(Form::Gather)) return gather(type, optional);

    if (desc_.has_grad && is_cube())
      return cmpbep_texture_sample_cube_grad(b_, type, desc_, operands_, dx, dy, nullptr);
    // The descriptor made from the gradients travels in the operand for the level, with has_grad
    // to mark it.
    if (desc_.has_grad)
      operands_.lod = cmpbep_texture_grad_descriptor(b_, operands_.texture, operands_.sampler, dx, dy, desc_);
    // A bias uses the same operand as a level. has_lod is still false in that case and keeps the
    // two distinct.
    if (optional) operands_.lod = optional;
    return cmpbep_texture_sample(b_, type, operands_, desc_);
  }

  Node* gather(lir::Type type, const Node* component) {
    desc_.is_gather = true;
    desc_.has_offsets4 = node_.op == Op::TextureGatherOffsets;
    if (!operands_.depth_ref) {
      // Relies on the gather modes following one another in component order: component 2 selects
      // the mode two after GatherRed, and no component means red. The component must be a constant
      // node. With a reference, take_reference() has already set the mode.
      desc_.sample_mode = static_cast<lir::SampleMode>(to_underlying(lir::SampleMode::GatherRed) +
                                                       (component ? cmpbep_const_get_lane_int(component) : 0));
    }
    operands_.lod = cmpbep_const_zero(b_, lir::kF32);
    Node* texels = cmpbep_texture_sample(b_, type, operands_, desc_);
    // The array node that next() made for the four offsets is deleted only after the sample has
    // been built from it.
    if (desc_.has_offsets4) cmpbep_node_delete(operands_.offset);
    return texels;
  }

  lir::Builder b_;
  const essl_node& node_;
  const OpaqueTypeInfo& sampler_;
  std::span<const Value> arguments_;
  size_t taken_ = 0;
  Flags<Form> form_;
  cmpbep_tex_op_desc desc_;
  // Operands left null are those that the call does not have.
  cmpbep_tex_operands operands_;
};

}  // namespace

Node* essl_lir_translator::texture_builtin(const essl_node* node) {
  // All arguments are translated first, in source order, whatever order TextureCall uses them in.
  // The vector lives until build() has returned, as the object's view of it requires.
  std::vector<Value> arguments;
  for (const essl_node* argument : node->children) arguments.push_back(_essl_lir_expr(argument));
  return TextureCall(b_, *node, arguments).build();
}

}  // namespace quor::irgen
