// Builds and compiles a blend shader for a key: it loads the target's pixel, blends the source into it and stores it.
#include "compiler/shader/api/blend/generator.h"

#include <cstring>
#include <string>

#include "compiler/shader/api/backend.h"
#include "compiler/shader/api/blend/equations.h"
#include "compiler/shader/api/blend/format_classes.h"
#include "compiler/shader/api/compiler.h"
#include "compiler/shader/api/memory_reserve.h"
#include "compiler/shader/lowering/resources.h"
#include "compiler/shader/support/float_environment.h"
#include "gpu/descriptors/shader_words.h"

namespace quor {

using namespace lir;

namespace {

using Equations = BlendEquationWord;
using Options = BlendOptionWord;
using Values = BlendTargetFormat::Values;

constexpr unsigned kLanes = BlendTargetFormat::kLanes;
// Channel masks have one bit for each lane, the first lane lowest, so alpha in the fourth lane is
// 0x8.
constexpr unsigned kAllChannels = 0xF;
constexpr unsigned kAlphaChannel = 0x8;

// By sample mode. Where they are averaged, the pixel is blended and stored once.
constexpr struct SampleTreatment {
  unsigned count;
  bool averages = false;
} kSampleModes[] = {{1}, {4}, {4, true}, {8}, {8, true}, {16}, {16}, {16}};

// The lanes of `mask` from `chosen`, the others from `rest`.
Node* merge_channels(const Builder& b, unsigned mask, Node* chosen, Node* rest) {
  // A full or an empty mask picks one operand whole and needs no node.
  if (mask == kAllChannels || mask == 0) return mask ? chosen : rest;
  // Each selector indexes the list {rest, chosen}. Mask 0x8 gives {0, 0, 0, 1}: three lanes of
  // `rest`, then the alpha of `chosen`. Both operands must have the same type.
  return cmpbe_build_combine(b, chosen->type, {mask & 1, mask >> 1 & 1, mask >> 2 & 1, mask >> 3 & 1}, {rest, chosen});
}

Node* one_like(const Builder& b, Node* colour) {
  // For an integer colour this is the integer 1, not the largest value of the format.
  return colour->type.is_float() ? cmpbep_const_float(b, colour->type, 1) : cmpbep_const_splat(b, colour->type, 1);
}

// Sets the lanes that a format lacks to 0, 0, 0, 1, so that a blend factor that reads destination
// alpha finds one. Three channels give the mask (1 << 3) - 1 = 7 and replace only alpha; four give
// 0xF and leave the colour alone. Integer colours are never blended and pass through.
Node* complete_channels(const Builder& b, const BlendTargetFormat& format, Node* colour) {
  if (format.is_integer()) return colour;
  return merge_channels(b, (1 << format.channels) - 1, colour, b.floats(colour->type, {0, 0, 0, 1}));
}

Node* load_pixel(const Builder& b, const BlendTargetFormat& format, Node* sample, uint32_t target, Node* coverage,
                 bool is_ordered) {
  Node* conversion = cmpbep_const_int(b, format.conversion(b.context()).bits);
  return complete_channels(
      b, format,
      b.node(CMPBE_OP_LD_TILE, format.type(), {cmpbep_const_int(b, target), sample, coverage, conversion},
             Payload::of_index(is_ordered)));
}

// Emits the body of a blend shader into the builder's block. The standalone shader and the
// function for fragment shaders both use it, and differ only in where the source and the coverage
// come from.
class BodyBuilder {
 public:
  BodyBuilder(const Builder& b, const cblend_shader_key& key, Node* coverage)
      : b_(b),
        key_(key),
        format_(BlendTargetFormat::of(key.equations.get(Equations::kFormatClass))),
        coverage_(coverage) {}

  // Brings the source to the format's range and precision once, then emits one write, or one for
  // each sample. Everything after the last resize works on four lanes of the format's own type.
  void build(Node* source) const {
    // The clamp runs at the wider of the two precisions, so a 32-bit source is brought into range
    // before it is narrowed to 16 bits. The last argument asks for sign extension: a 16-bit -1
    // must stay -1 when widened for a signed format.
    source = clamp(b_.resize(source, std::max(source->type.size, format_.precision), format_.values == Values::Signed));
    if (key_.options.get(Options::kAlphaToOne))
      source = merge_channels(b_, kAlphaChannel, one_like(b_, source), source);
    source = b_.resize(source, format_.precision);

    const SampleTreatment samples = kSampleModes[static_cast<size_t>(key_.options.get(Options::kSampleMode))];
    const bool has_logic_op = key_.options.get(Options::kLogicOpEnabled);
    const auto write = [&](Sample sample) {
      has_logic_op ? apply_logic_op(sample, source) : blend_and_store(sample, source, load(format_, sample));
    };
    // This goes ahead of the sample mode: one write addresses the samples through the coverage
    // mask itself, without a loop.
    if (key_.options.get(Options::kPerSample)) {
      write({gpu::TileAddress::kSamplesOfMask, coverage_});
    } else if (samples.averages && !has_logic_op && !format_.is_integer()) {
      // Averaging is float arithmetic on colours, so integer formats and logic operations, which
      // work on bits, go sample by sample even in an averaging mode.
      blend_and_store(sample_at(0), source, load_average(samples.count));
    } else {
      // With four samples, the stores are covered by bits 1, 2, 4 and 8 of the coverage in turn.
      for (unsigned index = 0; index < samples.count; ++index) write(sample_at(index));
    }
  }

 private:
  struct Sample {
    // A sample's number, or kSamplesOfMask.
    uint32_t index;
    // Limits the store. Loads take the whole coverage instead.
    Node* coverage;
  };

  Sample sample_at(unsigned index) const { return {index, b_.int_op(CMPBE_OP_AND, coverage_, 1u << index)}; }
  unsigned write_mask() const { return key_.options.get(Options::kWriteMask); }

  // Only normalised formats have a range to keep: 0 to 1 for Unorm, -1 to 1 for Snorm. Float and
  // integer colours come back unchanged.
  Node* clamp(Node* colour) const {
    if (format_.values != Values::Unorm && format_.values != Values::Snorm) return colour;
    return cmpbep_build_fclamp_consts(b_, colour, format_.values == Values::Snorm ? -1 : 0, 1);
  }

  // The constant is made with 32-bit lanes and then takes the precision of the arithmetic, as both
  // blend operands have. Only one read from the uniform is clamped here; the key's goes in as it
  // is.
  Node* blend_constant() const {
    const Type type = cmpbep_type_with_lanes(kF32, kLanes);
    Node* constant = key_.options.get(Options::kConstantFromUniform)
                         ? clamp(cmpbep_builtin_uniform_load(b_, BuiltinId::BlendColor, nullptr, type))
                         : cmpbe_build_constant(b_, type, key_.constant.data());
    return b_.resize(constant, format_.precision);
  }

  Node* load(const BlendTargetFormat& format, Sample sample) const {
    return load_pixel(b_, format, cmpbep_const_int(b_, sample.index), key_.options.get(Options::kTarget), coverage_,
                      false);
  }

  // Sums the samples and scales once. Samples of 0.2, 0.4, 0.6 and 0.8 add up to 2.0, and times
  // 1/4 that is 0.5.
  Node* load_average(unsigned count) const {
    Node* sum = load(format_, sample_at(0));
    for (unsigned index = 1; index < count; ++index) sum = b_.fadd(sum, load(format_, sample_at(index)));
    return b_.float_op(CMPBE_OP_FMUL, sum, 1.0 / count);
  }

  // `value` must have the type of `format`, which is why the format is a parameter: a logic
  // operation stores both colours and raw words. The node yields no value and counts only for its
  // effect on the tile buffer.
  void store(const BlendTargetFormat& format, Sample sample, Node* value, bool dithers = false) const {
    b_.node(CMPBE_OP_BLEND_STORE, kNoValue,
            {value, sample.coverage, cmpbep_const_int(b_, format.conversion(b_.context(), dithers).bits),
             cmpbep_const_int(b_, key_.options.get(Options::kTarget))});
  }

  // `destination` is needed even with blending off, since the write mask may keep some of its
  // channels. Integer formats ignore the blend enable and store the source.
  void blend_and_store(Sample sample, Node* source, Node* destination) const {
    Node* result = source;
    if (key_.equations.get(Equations::kBlendEnabled) && !format_.is_integer()) {
      result = complete_channels(
          b_, format_, clamp(build_blend_equation(b_, key_.equations, source, destination, blend_constant())));
    }
    // The store writes whole pixels, so channels outside the write mask are written back as they
    // were loaded. Mask 0x7 stores the new colour with the old alpha.
    store(format_, sample, merge_channels(b_, write_mask(), result, destination),
          !key_.options.get(Options::kDitherOff));
  }

  // The operation is on the bits of pixels, and the tile buffer itself turns the source into those.
  void apply_logic_op(Sample sample, Node* source) const {
    const BlendTargetFormat raw = format_.raw();
    // Both views of the old pixel must be loaded before the source is stored over it.
    Node* old_colour = load(format_, sample);
    Node* old_bits = load(raw, sample);
    store(format_, sample, source);
    // The raw load must follow the store of the source: it reads that source back, now as the bits
    // of a pixel.
    Node* new_bits = build_logic_op(b_, key_.options.get(Options::kLogicOp), load(raw, sample), old_bits);
    // Clears the bits that hold no part of the value. For most formats `value_bits` is all ones
    // and this changes nothing.
    store(raw, sample, b_.int_op(CMPBE_OP_AND, new_bits, format_.value_bits));
    // The write mask is by channel, and the lanes of the raw view are words, not channels. So the
    // result is loaded once more as a colour and merged with the old one.
    if (write_mask() != kAllChannels)
      store(format_, sample, merge_channels(b_, write_mask(), load(format_, sample), old_colour));
  }

  // The builder and the key are held by reference and must outlive this object.
  const Builder& b_;
  const cblend_shader_key& key_;
  const BlendTargetFormat& format_;
  // One bit for each sample, sample 0 lowest.
  Node* coverage_;
};

// The format decides between float and integer lanes, and the caller decides their size. There are
// four lanes however few channels the format has.
Type source_type(const cblend_shader_key& key, Size size) {
  return cmpbep_type_with_size_class(BlendTargetFormat::of(key.equations.get(Equations::kFormatClass)).type(), size);
}

// True for one mode only, though other rows of kSampleModes have 16 samples too.
bool has_sixteen_samples(const cblend_shader_key& key) {
  return key.options.get(Options::kSampleMode) == BlendSampleMode::Sixteen;
}

// The caller owns the binary, which comes from `alloc`. Null stands for every failure, and `size`
// means something only when the result is not null.
void* compile(const cblend_shader_key& key, uint32_t& size, const cmpbe_options& options, essl_alloc_function alloc,
              essl_free_function free) {
  essl_mempool_tracker tracker;
  _essl_mempool_tracker_init(tracker, alloc, free);
  essl_mempool arena;
  essl_error_context log;
  cmpbe_bitstream stream;
  if (!_essl_mempool_init(arena, 0, tracker) || !_essl_error_init(&log, &arena, nullptr, nullptr, 0) ||
      !cmpbep_bitstream_init(stream, arena)) {
    return nullptr;
  }
  // The context keeps pointers to the log and the options. It is declared after the log and the
  // arena, so it is destroyed before them.
  const ContextPtr context = cmpbep_context_create({.alloc = alloc,
                                                    .free = free,
                                                    .options = &options,
                                                    .kind = ShaderKind::Blend,
                                                    .log = &log,
                                                    .target_flag_1 = key.options.get(Options::kPreserveRegisters),
                                                    .target_flag_2 = has_sixteen_samples(key),
                                                    .hooks = cmpbep_backend_hooks()});
  if (!context) return nullptr;
  const Type source = source_type(key, key.options.get(Options::kSourceIs16Bit) ? Size::B16 : Size::B32);
  const Builder b(
      cmpbe_block_create(cmpbe_function_create(*context, {}, "__start", /*is_entry_point=*/true, {&source, 1})));
  // A standalone shader asks the hardware for its coverage; the function for fragment shaders gets
  // it as a parameter.
  BodyBuilder(b, key, b.node(CMPBE_OP_CUMULATIVE_COVERAGE, kI32)).build(cmpbe_build_parameter(b, 0));
  cmpbe_build_return(b);

  context->options.finite_math = context->options.unsafe_math = true;
  context->options.signed_zeros = context->options.enable_register_uniform =
      context->options.enable_register_uniform_realloc = false;
  const cmpbep_memory_reserve reserve;
  // The reserve is checked before the back end starts and again after it, since memory can also
  // run out on the way and leave output that must not be used.
  if (reserve.exhausted()) return nullptr;
  const CompileOutputPtr output = cmpbep_run_backend(*context, {.output = &stream});
  if (!output || output->failed || reserve.exhausted() || stream.word_count == 0) return nullptr;
  size = stream.word_count * sizeof(uint32_t);
  // The stream's words are in the arena, which ends with this call, so the binary needs a copy of
  // its own.
  void* binary = alloc(size);
  return binary ? std::memcpy(binary, stream.words, size) : nullptr;
}

}  // namespace

Node* cmpbe_blend_load_target(const Builder& b, BlendFormatClass format_class, Node* sample, uint32_t target,
                              Node* coverage, bool is_ordered) {
  return load_pixel(b, BlendTargetFormat::of(format_class), sample, target, coverage, is_ordered);
}

// The source always has 32-bit lanes here, whatever kSourceIs16Bit says. The name carries the
// target, so a key for target 2 gives "__blend2", and one context can hold a function for each
// target.
Function* cmpbe_blend_build_function(Context& context, const cblend_shader_key& key) {
  // This flag is the context's and not the function's: each call sets it again from its own key.
  context.target.blend_flag = has_sixteen_samples(key);
  const Type parameters[] = {source_type(key, Size::B32), kI32};
  Function* function = cmpbe_function_create(context, {}, "__blend" + std::to_string(key.options.get(Options::kTarget)),
                                             false, parameters);
  const Builder b(cmpbe_block_create(function));
  BodyBuilder(b, key, cmpbe_build_parameter(b, 1)).build(cmpbe_build_parameter(b, 0));
  cmpbe_build_return(b);
  return function;
}

void* cmpbe_blend_shadergen_generate_shader(const cblend_shader_key* key, uint32_t* size, uint32_t gpu_id,
                                            const char* feature_string, essl_alloc_function alloc,
                                            essl_free_function free) {
  // Stays in force until the return, so that constants worked out while building, such as 1.0 /
  // count, are computed under it too.
  const DefaultFloatEnvironment float_environment;
  cmpbe_options options;
  _essl_init_compiler_options(&options, gpu_id, feature_string);
  // Running out of memory becomes null here, like the failures that compile() reports itself.
  // Other exceptions are not caught.
  try {
    return compile(*key, *size, options, alloc, free);
  } catch (const std::bad_alloc&) {
    return nullptr;
  }
}

}  // namespace quor
