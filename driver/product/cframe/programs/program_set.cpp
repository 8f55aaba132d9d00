/*
 * Hands out the fragment programs of the internal draws, each described by a request that is
 * packed into a 64-bit key. Lookups go through two levels: a program set keeps program states
 * whose samplers already point at their slots, and behind it a cache shared by the whole context
 * keeps the linked programs. On a miss in both, the program is loaded from a prebuilt binary if
 * its key matches one, or else built from generated source. The shared cache is locked, a set is
 * not, and the cache must be initialised before a set is asked for a program.
 */
#include "cframe/programs/program_set.h"

#include "cframe/jobs/frame_module.h"
#include "cframe/targets/target_format.h"
#include "cpom/program_stages.h"
#include "gpu/formats/format_table.h"

namespace quor {

struct cframe_program_cache {
  std::mutex mutex;
  std::unordered_map<uint64_t, RefPtr<gles_linked_program>> programs;
};

namespace {

// What a program depends on for one target, in exactly eight bits. There is no bit left, so
// another property would mean widening the target fields of ProgramKey.
struct TargetKey : BitWord<TargetKey, uint8_t> {
  static constexpr BitField<bool> kEnabled{0};
  static constexpr BitField<OutputClass> kOutputClass{1, 2};
  static constexpr BitField<TileReadFormat> kReadFormat{3, 2};
  static constexpr BitField<YuvMatrix> kMatrix{5, 2};
  static constexpr BitField<bool> kSamplesInRow{7};
};

// Bits 0 to 31 hold four target bytes: target 1 takes bits 8 to 15, and a fifth target would run
// into kUsesVarying at bit 32. Whatever changes the generated program needs a field here, or two
// different programs would share one entry.
struct ProgramKey : BitWord<ProgramKey, uint64_t> {
  static constexpr BitField<uint8_t> target(unsigned index) { return {8 * index, 8}; }
  static constexpr BitField<bool> kUsesVarying{32};
  static constexpr BitField<gpu::SamplePattern> kPattern{33, 3};
  static constexpr BitField<ProgramKind> kKind{36, 5};
  static constexpr BitField<bool> kRestoresLocalStorage{41};
  static constexpr BitField<bool> kWritesDepth{42};
};

// Depth and stencil copies leave every target disabled and ignore `output_class`.
constexpr cframe_program_request readback_copy(ProgramKind kind, OutputClass output_class = OutputClass::Float) {
  cframe_program_request request{.kind = kind, .uses_varying = true};
  if (kind == ProgramKind::CopyColor) request.targets[0] = {.enabled = true, .output_class = output_class};
  return request;
}

// The program as the build compiled it, if it is one of the set's prebuilt ones.
const cframe_prebuilt_shader* prebuilt_of(const cframe_program_set& set, const cframe_program_request& request) {
  // Entries are paired by position, so `set.prebuilt` must follow the order of kReadbackPrograms
  // and be no longer. The whole key has to match: a depth copy without the varying is built from
  // source.
  for (size_t index = 0; index < set.prebuilt.size(); ++index) {
    if (kReadbackPrograms[index].request.key() == request.key()) return &set.prebuilt[index];
  }
  return nullptr;
}

RefPtr<gles_linked_program> load_prebuilt(cctx_context& context, const cframe_prebuilt_shader& shader) {
  // The caller doesn't fall back to source, so a null here means that the request gets no program.
  if (shader.kind != PrebuiltShaderKind::Fragment) return nullptr;
  // The scramble works on a copy, and the built-in data stays as it is for the next load.
  std::vector<uint8_t> binary(shader.data, shader.data + shader.size);
  cframe_prebuilt_shader_scramble(binary);
  return gles_internal_program_load(context, ProgramStage::Fragment, binary);
}

// Two threads may build the same program at once; the second to finish takes the first one's.
RefPtr<gles_linked_program> cframe_internal_program_build(cctx_context& context, const cframe_program_request& request,
                                                          const cframe_prebuilt_shader* prebuilt) {
  cframe_program_cache& cache = *context.cframe->programs;
  std::unique_lock lock(cache.mutex);
  if (auto found = cache.programs.find(request.key()); found != cache.programs.end()) return found->second;
  // Building is slow, so the lock is dropped meanwhile and other threads can go on looking up
  // programs.
  lock.unlock();
  RefPtr<gles_linked_program> program;
  if (prebuilt) {
    program = load_prebuilt(context, *prebuilt);
  } else if (std::optional<std::string> source = cframe_program_source(request)) {
    program = gles_internal_program_build(context, {{ProgramStage::Fragment, std::move(*source)}});
  }
  // Failures are not stored, so a later request tries again.
  if (!program) return nullptr;
  lock.lock();
  // When another thread has stored the key in the meantime, try_emplace leaves that entry alone
  // and returns it, and the program built here is dropped.
  return cache.programs.try_emplace(request.key(), std::move(program)).first->second;
}

// These names must match the ones in the shader source. A colour copy from target 2 reads
// "sampler2", a YUV conversion "yuv_sampler2".
std::string sampler_name(ProgramKind kind, unsigned index) {
  if (kind == ProgramKind::CopyDepthStencil || kind == ProgramKind::CopyDepthStencilSamples) {
    return index == 0 ? "depth_sampler" : "stencil_sampler";
  }
  return (kind == ProgramKind::YuvToRgb ? "yuv_sampler" : "sampler") + std::to_string(index);
}

// The slot that the one sampler of an untargeted copy reads.
std::optional<unsigned> untargeted_source_slot(ProgramKind kind) {
  switch (kind) {
    case ProgramKind::CopyDepth:
    case ProgramKind::CopyDepthSamples: return kDepthSourceSlot;
    case ProgramKind::CopyStencil:
    case ProgramKind::CopyStencilSamples: return kStencilSourceSlot;
    default: return std::nullopt;
  }
}

void bind_sampler(gles_program_state& state, std::string_view name, unsigned slot) {
  // A name that the linked program doesn't have is passed over without an error.
  const gles_interface_table& samplers = state.program(ProgramStage::Fragment).interface.samplers;
  const gles_location_entry* sampler = gles_program_find_symbol(samplers, name);
  if (sampler) gles_program_state_set_uniform_key(*state.instances[ProgramStage::Fragment], *sampler, slot);
}

void bind_samplers(gles_program_state& state, const cframe_program_request& request) {
  // Comes first because the branch for untargeted copies returns early, and a depth or stencil
  // copy may restore local storage too.
  if (request.restores_local_storage) bind_sampler(state, kLocalStorageSamplerName, kLocalStorageSlot);
  if (std::optional<unsigned> slot = untargeted_source_slot(request.kind)) {
    bind_sampler(state, kUntargetedSamplerName, *slot);
    return;
  }
  for (unsigned index = 0; index < request.targets.size(); ++index) {
    // The target's index is both the number in the name and the slot, so target 1 reads slot 1.
    if (request.targets[index].enabled) bind_sampler(state, sampler_name(request.kind, index), index);
  }
}

}  // namespace

const std::array<cframe_readback_program, kReadbackShaderCount> kReadbackPrograms = {{
    {"READBACK_1X_COLOR0_INTEGER_NONE", readback_copy(ProgramKind::CopyColor, OutputClass::Float)},
    {"READBACK_1X_COLOR0_INTEGER_SINT", readback_copy(ProgramKind::CopyColor, OutputClass::Signed)},
    {"READBACK_1X_COLOR0_INTEGER_UINT", readback_copy(ProgramKind::CopyColor, OutputClass::Unsigned)},
    {"READBACK_1X_DEPTH", readback_copy(ProgramKind::CopyDepth)},
    {"READBACK_1X_STENCIL", readback_copy(ProgramKind::CopyStencil)},
}};

// Requests with equal keys share a program. Fields that don't matter to a kind are therefore left
// out: two colour copies that differ only in `read_format` get the same key, while two tile
// resolves don't.
uint64_t cframe_program_request::key() const {
  ProgramKey key = ProgramKey().set(ProgramKey::kKind, kind).set(ProgramKey::kPattern, pattern);
  for (unsigned index = 0; index < targets.size(); ++index) {
    const cframe_program_target& target = targets[index];
    TargetKey code =
        TargetKey().set(TargetKey::kEnabled, target.enabled).set(TargetKey::kOutputClass, target.output_class);
    if (kind == ProgramKind::TileResolve) code.set(TargetKey::kReadFormat, target.read_format);
    if (kind == ProgramKind::YuvToRgb) code.set(TargetKey::kMatrix, target.matrix);
    // How samples are laid out only matters to a copy of more than one sample.
    if (kind == ProgramKind::CopyColor && pattern != gpu::SamplePattern::Single) {
      code.set(TargetKey::kSamplesInRow, target.samples_in_row);
    }
    key.set(ProgramKey::target(index), code.bits);
  }
  key.set(ProgramKey::kRestoresLocalStorage, restores_local_storage).set(ProgramKey::kWritesDepth, writes_depth);
  return key.set(ProgramKey::kUsesVarying, uses_varying).bits;
}

cframe_program_target cframe_program_target_for(cobj_pixel_format format) {
  // The first component stands for the whole format in the output class and the read format.
  const gpu::FormatComponent& first = cobj_format_get_descriptor(format).components[0];
  cframe_target_format stored;
  cframe_target_format_set(format, stored);

  cframe_program_target target{.enabled = true, .samples_in_row = is_raw(stored.tile_format)};
  if (first.kind == gpu::ChannelKind::Sint) target.output_class = OutputClass::Signed;
  if (first.kind == gpu::ChannelKind::Uint) target.output_class = OutputClass::Unsigned;
  // Any width other than 16 or 32 gives Packed11, 8 bits included. That does no harm outside tile
  // resolves, the only kind whose key takes in the read format.
  target.read_format = first.bits == 16   ? TileReadFormat::Half
                       : first.bits == 32 ? TileReadFormat::Float
                                          : TileReadFormat::Packed11;
  // Bt709 is tested first, so the full-range flag has no effect on it; with neither, the matrix
  // keeps its default.
  if (format.get(cobj_pixel_format::kYuvStandard) == gpu::YuvStandard::Bt709)
    target.matrix = YuvMatrix::Bt709;
  else if (format.get(cobj_pixel_format::kYuvFullRange))
    target.matrix = YuvMatrix::Bt601FullRange;
  return target;
}

void cframe_program_set_init(cctx_context& context, cframe_program_set& set) {
  set.context = &context;
  set.programs.clear();
  set.prebuilt = {};
}

void cframe_program_set_term(cframe_program_set& set) {
  // Makes a second call do nothing.
  if (!set.context) return;
  set.programs.clear();
  set.prebuilt = {};
  set.context = nullptr;
}

gles_program_state* cframe_program_get(cframe_program_set& set, const cframe_program_request& request) {
  // The lookup adds an empty entry that the new state then fills. If the build fails, the entry
  // stays null and the next call tries again. The pointer returned belongs to the set and is good
  // until the set ends.
  RefPtr<gles_program_state>& state = set.programs[request.key()];
  if (state) return state.get();
  state = gles_program_state_for(*set.context,
                                 cframe_internal_program_build(*set.context, request, prebuilt_of(set, request)));
  // Done once, when the state is made, as the state keeps its sampler slots.
  if (state) bind_samplers(*state, request);
  return state.get();
}

gles_program_state* cframe_program_get_untargeted(cframe_program_set& set, cframe_program_request request) {
  // Clearing the targets gives requests that differ only there one key. The request is a copy, so
  // the caller's own is unchanged.
  request.targets = {};
  return cframe_program_get(set, request);
}

bool cframe_program_cache_init(cctx_context& context) {
  context.cframe->programs = cmem_new<cframe_program_cache>(cframe_module_heap(context));
  return context.cframe->programs != nullptr;
}

void cframe_program_cache_term(cctx_context& context) { cmem_delete(std::exchange(context.cframe->programs, nullptr)); }

}  // namespace quor
