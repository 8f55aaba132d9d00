// The messages that the units of the graphics pipeline serve.

#include "gpu/arith/primitives.h"
#include "simulator/core/routines/routines.h"
#include "simulator/core/routines/staging.h"

namespace quor::sim {
namespace {

using namespace gpu;
using gpu::isa::getModifier;

// Also the width of the write mask that the short texture messages use.
constexpr unsigned kColourComponents = std::tuple_size_v<Components>;
// The room in TextureOperands::further, which the count from further_operand_count must not
// exceed.
constexpr unsigned kMostTextureOperands = 10;

// In strict mode, the memory that a unit reads or writes for a message is noted for the scoreboard, as it holds it
// until the message completes: that of the tile buffer, and of images and textures. What the unit writes reaches
// memory only then, as the scoreboard decides.
class WatchedMemory {
 public:
  // Outside strict mode the memory is left as it is, and accesses go straight through.
  explicit WatchedMemory(Execution& execution) : memory_(execution.memory) {
    if (!execution.strict) return;
    memory_.watch(&execution.touched);
    memory_.defer(&execution.deferred);
  }
  // Detaches both records when the scope ends, also if the unit's call leaves by an exception, so
  // that the memory keeps no pointers into the execution. Outside strict mode this sets both to
  // null as well.
  ~WatchedMemory() {
    memory_.watch(nullptr);
    memory_.defer(nullptr);
  }
  // A copy would detach the records at its own end, while the first object still relies on them.
  WatchedMemory(const WatchedMemory&) = delete;
  WatchedMemory& operator=(const WatchedMemory&) = delete;

 private:
  GpuMemory& memory_;
};

void write_result(const Step& step, Execution& execution, const Components& result) {
  write_components(step, execution, result, step.message.count, step.message.format);
}

// Attributes and images.

template <bool kImage>
ElementRequest element_request(const Step& step, const Execution& execution) {
  // Loads and address computations build the same request, so both find the same element. The
  // variant is the table modifier that select_graphics_message has stored in the step; anything
  // but `high` gives false.
  return {execution.active,
          kImage,
          step.source(0),
          step.source(1),
          step.source(2),
          step.message.format,
          step.message.variant == ModId::high};
}

template <bool kImage>
void load_element(const Step& step, Execution& execution) {
  Components result{};
  // Has to be constructed before the call to the resources, or their accesses would go unnoted in
  // strict mode.
  WatchedMemory watched(execution);
  execution.resources->load_element(element_request<kImage>(step, execution), step.message.count, result);
  write_result(step, execution, result);
}

template <bool kImage>
void element_address(const Step& step, Execution& execution) {
  ConvertedAddress address{};
  execution.resources->element_address(element_request<kImage>(step, execution), address);
  // The three words go to the staging registers in the order in which load_converted and
  // store_converted take them back as sources.
  write_staging(step, execution, std::array{address.low, address.high, address.conversion});
}

void load_converted(const Step& step, Execution& execution) {
  Components result{};
  ConvertedAddress address{step.source(0), step.source(1), step.source(2)};
  WatchedMemory watched(execution);
  execution.resources->load_converted(execution.active, address, step.message.format, step.message.count, result);
  write_result(step, execution, result);
}

void store_converted(const Step& step, Execution& execution) {
  // The address starts at source 1, one later than in load_converted. Stores go by storing_lanes()
  // where loads go by the active lanes.
  ConvertedAddress address{step.source(1), step.source(2), step.source(3)};
  WatchedMemory watched(execution);
  execution.resources->store_converted(execution.storing_lanes(), address, step.message.format, step.message.count,
                                       read_components(step, execution, step.message.count));
}

// Varyings.

InterpolationMode interpolation_mode(ModId location) {
  // Locations that match no case, an absent modifier among them, interpolate at the centre.
  if (location == ModId::centroid) return InterpolationMode::Centroid;
  if (location == ModId::sample) return InterpolationMode::Sample;
  return location == ModId::explicit_ ? InterpolationMode::Offset : InterpolationMode::Center;
}

// Interpolates a varying and keeps the mode and sample in the warp. With `retrieve`, the message
// takes both from there instead of from its own modifier and source 0, so an earlier load on the
// same warp must have set them. For example, a load at `centroid` followed by one with `retrieve`
// interpolates at the centroid twice.
void load_varying(const Step& step, Execution& execution) {
  Warp& warp = *execution.warp;
  bool retrieves = step.modifiers.has(ModId::retrieve);
  InterpolationRequest request{execution.active, retrieves ? warp.kept_mode : interpolation_mode(step.message.variant),
                               retrieves ? warp.kept_sample : step.source(0), step.message.count};
  Components result{};
  fragment_unit(execution).interpolate(request, step.source(1), result);
  // Stored only after the unit has used the request. A retrieving message puts back what it took,
  // so a chain of them goes on using the first one's position.
  warp.kept_mode = request.mode;
  warp.kept_sample = request.sample;
  // Tells the rest of the execution how this message used the kept state: it counts as a reader
  // unless it has `clobber`, and as a writer unless it retrieved.
  execution.interpolation = {.reads = !step.modifiers.has(ModId::clobber), .writes = !retrieves};
  write_result(step, execution, result);
}

void load_flat_varying(const Step& step, Execution& execution) {
  Components result{};
  fragment_unit(execution).load_flat(execution.active, step.source(0), step.message.format, step.message.count, result);
  write_result(step, execution, result);
}

void load_special_varying(const Step& step, Execution& execution) {
  // `point` wins over `frag_w`, and with neither the depth is meant. Unlike load_varying, this
  // leaves the mode and sample kept in the warp alone.
  SpecialVarying which = step.modifiers.has(ModId::point)    ? SpecialVarying::PointCoord
                         : step.modifiers.has(ModId::frag_w) ? SpecialVarying::FragmentInverseW
                                                             : SpecialVarying::FragmentDepth;
  InterpolationRequest request{execution.active, interpolation_mode(step.message.variant), step.source(0),
                               step.message.count};
  Components result{};
  fragment_unit(execution).interpolate_special(request, which, result);
  write_result(step, execution, result);
}

// Textures.

RegisterFormat register_format(TextureResultFormat format) {
  // The other formats, F32 among them, are written as whole 32-bit words without conversion.
  switch (format) {
    case TextureResultFormat::F16: return RegisterFormat::F16;
    case TextureResultFormat::U16: return RegisterFormat::U16;
    case TextureResultFormat::I16: return RegisterFormat::I16;
    default: return RegisterFormat::U32;
  }
}

// The coordinates are references, so the lanes behind them must live until run_texture returns.
// The texture and sampler are held by value, as they may be made on the spot from an index in the
// message word.
struct TextureOperands {
  const Lanes &s, &t;
  Lanes texture{}, sampler{};
  std::array<Lanes, kMostTextureOperands> further;
};

// The common end of all texture messages: asks the resources for a whole texel, then writes the
// components that the mask names.
void run_texture(const Step& step, Execution& execution, TextureWord word, const TextureOperands& operands,
                 unsigned write_mask) {
  // With `skip`, lanes that do not store take no part in the access; without it, all active lanes
  // do.
  LaneMask lanes = step.modifiers.has(ModId::skip) ? execution.storing_lanes() : execution.active;
  Components texel{};
  WatchedMemory watched(execution);
  execution.resources->texture(
      {lanes, word, operands.s, operands.t, operands.texture, operands.sampler, operands.further.data()}, texel);
  unsigned count = 0;
  // Packs the chosen components to the front, as the registers hold them without gaps. Mask 0b1010
  // moves component 1 to 0 and component 3 to 1, for a count of 2. Doing this in place relies on
  // set_bits giving rising positions, so that no component is overwritten before it is read.
  for (unsigned component : set_bits(write_mask)) texel[count++] = texel[component];
  write_components(step, execution, texel, count, register_format(word.get(TextureWord::kResultFormat)));
}

// TEXC_STAGED has the staging registers as its first source.
template <unsigned kFirst>
void texture_with_word(const Step& step, Execution& execution) {
  using Word = TextureMessageWord;
  // One word serves the whole warp, and it is read from the first active lane. At least one lane
  // must be active, since countr_zero of an empty mask gives an index past the last lane.
  auto word = Word::from_bits(step.source(kFirst + 2)[std::countr_zero(execution.active)]);
  bool both = word.get(Word::kBothIndices);
  Word::IndexMode mode = word.get(Word::kIndexMode);
  // An index that the word does not carry comes from staging registers. With `both` the word has a
  // field for each. Otherwise kIndex holds the one that the mode names, and under Neither both are
  // staged.
  bool sampler_staged = !both && (mode == Word::IndexMode::TextureOnly || mode == Word::IndexMode::Neither);
  bool texture_staged = !both && (mode == Word::IndexMode::SamplerOnly || mode == Word::IndexMode::Neither);
  unsigned further = further_operand_count(word.operation());
  // Each bool adds 0 or 1, for one staging register per index that the word lacks.
  unsigned staged_count = further + sampler_staged + texture_staged;
  // The plain form has no staging source to read from, so a word that asks for staged operands is
  // a fault of the program, raised before any register is read.
  if (kFirst == 0 && staged_count != 0) {
    raise_fault(EventCode::InstructionRuleFault, "TEXC with the word %#x, which needs %u staging registers", word.bits,
                staged_count);
  }

  std::span<const Lanes> staged = read_staging(step, execution, staged_count);
  TextureOperands operands{step.source(kFirst), step.source(kFirst + 1)};
  std::ranges::copy(staged.first(further), operands.further.begin());
  // The staging registers hold the further operands first, then the sampler, then the texture.
  // With 2 further operands and mode Neither, the sampler is staged[2] and the texture is
  // staged[3]. In a mode that stages neither index, kIndex serves for both.
  operands.sampler = sampler_staged ? staged[further] : Lanes::all(word.get(both ? Word::kSampler : Word::kIndex));
  operands.texture = texture_staged ? staged.back() : Lanes::all(word.get(Word::kIndex));
  run_texture(step, execution, word.operation(), operands, word.get(Word::kWriteMask));
}

// Builds the word that the short messages leave implicit, so that they share run_texture with the
// long ones: a plain sample that writes all components, with the level of detail computed or,
// under `zero_lod`, zero.
template <TextureResultFormat kFormat>
void run_short_texture(const Step& step, Execution& execution, unsigned dimensions, const TextureOperands& operands) {
  TextureWord word;
  word.set(TextureWord::kOperation, TextureOperation::Sample).set(TextureWord::kDimensions, dimensions);
  word.set(TextureWord::kLodMode, step.modifiers.has(ModId::zero_lod) ? LodMode::Zero : LodMode::Computed);
  run_texture(step, execution, word.set(TextureWord::kResultFormat, kFormat), operands, low_mask(kColourComponents));
}

template <TextureResultFormat kFormat>
void texture_2d(const Step& step, Execution& execution) {
  run_short_texture<kFormat>(step, execution, 2, {step.source(0), step.source(1), step.source(2), step.source(3)});
}

template <TextureResultFormat kFormat>
void texture_cube(const Step& step, Execution& execution) {
  // The third coordinate travels as the first further operand, which moves the texture and sampler
  // to sources 3 and 4.
  run_short_texture<kFormat>(step, execution, 0,
                             {step.source(0), step.source(1), step.source(3), step.source(4), {step.source(2)}});
}

template <TextureResultFormat kFormat>
void texture_at_varying(const Step& step, Execution& execution) {
  Components coordinates{};
  // Interpolates two components at the centre, without reading or changing the position that
  // load_varying keeps in the warp.
  fragment_unit(execution).interpolate({execution.active, InterpolationMode::Center, Lanes{}, 2}, step.source(0),
                                       coordinates);
  // Source 1 is the index of the texture and of the sampler at once. `coordinates` is referred to,
  // not copied, and lives until the call is over.
  run_short_texture<kFormat>(step, execution, 2, {coordinates[0], coordinates[1], step.source(1), step.source(1)});
}

// The end of a fragment.

void alpha_test(const Step& step, Execution& execution) {
  // A copy, because the unit updates the coverage in place; lanes that it leaves alone keep the
  // coverage they came with.
  Lanes coverage = step.source(0);
  fragment_unit(execution).alpha_test(execution.storing_lanes(), step.source(1), coverage);
  write_staging(step, execution, {&coverage, 1});
}

void emit_depth_stencil(const Step& step, Execution& execution) {
  Lanes coverage = step.source(2);
  WatchedMemory watched(execution);
  // A null pointer tells the unit that the message carries no depth or no stencil. The source is
  // passed only when its modifier is present.
  fragment_unit(execution).emit_depth_stencil(execution.storing_lanes(),
                                              step.modifiers.has(ModId::z) ? step.sources[0] : nullptr,
                                              step.modifiers.has(ModId::stencil) ? step.sources[1] : nullptr, coverage);
  write_staging(step, execution, {&coverage, 1});
}

// Hands the colour to the fragment unit, which either finishes the blending itself or returns the
// shader that has to do it. In the second case the call is left in execution.blend_call, with all
// that the shader needs.
void blend(const Step& step, Execution& execution) {
  Components colour = read_components(step, execution, kColourComponents);
  LaneMask lanes = execution.storing_lanes();
  // Must come before the search for the first lane, which has no valid answer for an empty mask.
  // No blend call is recorded then.
  if (!lanes) return;
  unsigned first = std::countr_zero(lanes);
  // The descriptor of the first storing lane counts for all of them.
  uint64_t descriptor = join_words(step.source(2)[first], step.source(3)[first]);
  WatchedMemory watched(execution);
  uint64_t shader = fragment_unit(execution).blend(lanes, descriptor, step.message.format, colour, step.source(1));
  // Zero means that no shader has to be called, so the message ends here.
  if (!shader) return;
  // The shader gets the staging registers as they are, in place of the components that
  // read_components made of them for the unit. If the message read fewer registers than there are
  // components, the rest of `colour` stays; it must not read more.
  std::ranges::copy(read_staging(step, execution, std::popcount(execution.staging.reads)), colour.begin());
  execution.blend_call = {shader, lanes, colour, step.source(1)};
}

void store_blended(const Step& step, Execution& execution) {
  // The pixel comes from source 3 here, while store_tile has it in source 1; the two sources that
  // follow it in the request are 1 and 2.
  TileRequest request{execution.storing_lanes(), step.source(3),    step.source(1), step.source(2),
                      step.message.format,       step.message.count};
  WatchedMemory watched(execution);
  fragment_unit(execution).store_blended(request, read_components(step, execution, request.count));
}

void load_tile(const Step& step, Execution& execution) {
  // A copy, since the target within each address may be replaced below and the source register
  // must not change.
  Lanes pixel = step.source(0);
  if (ModId plane = step.message.variant; plane != ModId::none) {
    // Any plane other than `z` is taken as stencil. The target in the address gives way to the
    // plane's own, and the other fields of the address stay.
    uint8_t target = plane == ModId::z ? TileAddress::kDepthTarget : TileAddress::kStencilTarget;
    for (uint32_t& address : pixel) address = TileAddress::from_bits(address).set(TileAddress::kTarget, target).bits;
  }
  Components result{};
  WatchedMemory watched(execution);
  fragment_unit(execution).load_tile(
      {execution.active, pixel, step.source(1), step.source(2), step.message.format, step.message.count}, result);
  write_result(step, execution, result);
}

void store_tile(const Step& step, Execution& execution) {
  TileRequest request{execution.storing_lanes(), step.source(1),    step.source(2), step.source(3),
                      step.message.format,       step.message.count};
  WatchedMemory watched(execution);
  fragment_unit(execution).store_tile(request, read_components(step, execution, request.count));
}

// An entry of the table below. `variant` names the family of modifiers that the routine expects
// resolved in step.message.variant, and is empty for routines that do not read it.
struct GraphicsMessage {
  Opcode operation;
  Routine routine;
  std::optional<FamId> variant = {};
};

// Forms with an immediate share the routine of the register form, as the routine reads its
// operands through step.source either way. An operation should appear once, because the search
// stops at the first match.
constexpr GraphicsMessage kMessages[] = {
    {Opcode::LD_ATTR, load_element<false>, FamId::table},
    {Opcode::LD_ATTR_IMM, load_element<false>, FamId::table},
    {Opcode::LD_ATTR_TEX, load_element<true>, FamId::table},
    {Opcode::LEA_ATTR, element_address<false>, FamId::table},
    {Opcode::LEA_ATTR_IMM, element_address<false>, FamId::table},
    {Opcode::LEA_ATTR_TEX, element_address<true>, FamId::table},
    {Opcode::LD_CVT, load_converted},
    {Opcode::ST_CVT, store_converted},
    {Opcode::LD_VAR, load_varying, FamId::location},
    {Opcode::LD_VAR_IMM, load_varying, FamId::location},
    {Opcode::LD_VAR_FLAT, load_flat_varying},
    {Opcode::LD_VAR_FLAT_IMM, load_flat_varying},
    {Opcode::LD_VAR_SPECIAL, load_special_varying, FamId::location},
    {Opcode::TEXC, texture_with_word<0>},
    {Opcode::TEXC_STAGED, texture_with_word<1>},
    {Opcode::TEXS_2D_F16, texture_2d<TextureResultFormat::F16>},
    {Opcode::TEXS_2D_F32, texture_2d<TextureResultFormat::F32>},
    {Opcode::TEXS_CUBE_F16, texture_cube<TextureResultFormat::F16>},
    {Opcode::TEXS_CUBE_F32, texture_cube<TextureResultFormat::F32>},
    {Opcode::VAR_TEX_F16, texture_at_varying<TextureResultFormat::F16>},
    {Opcode::VAR_TEX_F32, texture_at_varying<TextureResultFormat::F32>},
    {Opcode::ATEST, alpha_test},
    {Opcode::ZS_EMIT, emit_depth_stencil},
    {Opcode::BLEND, blend},
    {Opcode::ST_BLENDED, store_blended},
    {Opcode::LD_TILE, load_tile, FamId::plane},
    {Opcode::ST_TILE, store_tile},
};

}  // namespace

// Returns null for an operation that is not in the table, and leaves the step untouched in that
// case.
Routine select_graphics_message(Opcode operation, Step& step) {
  auto message = std::ranges::find(kMessages, operation, &GraphicsMessage::operation);
  if (message == std::end(kMessages)) return nullptr;
  // Resolved once, at selection, so that the routines need not search the modifiers at each run.
  // Without a family, the variant keeps the value it had.
  if (message->variant) step.message.variant = getModifier(step.modifiers, *message->variant);
  return message->routine;
}

}  // namespace quor::sim
