/*
 * Turns a blend state into a key, then finds or compiles the blend shader for that key.
 * cblend_state_make_key and cblend_key_finish build the key in that order;
 * cblend_shader_lookup_or_create masks and hashes it, tries the shader the state already holds and
 * then asks the cache that the context's states share. The cache pairs a dictionary for lookup
 * with a list in order of use, and the list is what owns a reference. A shader that a state gives
 * up moves to that state's ring of retired shaders, so it lives on for a while.
 */
#include "cblend/blend_cache.h"

#include <algorithm>

#include "base/device_context.h"
#include "cblend/src/factors.h"
#include "cutils/fnv.h"
#include "qbs2/qbs2.h"

namespace quor {

struct cblend_cache {
  // The body runs before the members are destroyed, so the pool still exists while shaders are
  // given back to it.
  ~cblend_cache() {
    while (cblend_shader* shader = by_use.pop_front()) ref_release(shader);
  }

  // Has to stay the first member, because cblend_cache_init fills it with cblend_cache{generator}.
  cblend_generator generator;
  cmem_pool pool;
  std::mutex mutex;  // Not held while a shader is compiled, so two threads may compile the same one.
  // Holds plain pointers and one shader per hash. A shader pushed out by a collision stays in
  // by_use with in_dictionary false.
  cutils_ptrdict by_hash;
  IntrusiveList<cblend_shader, &cblend_shader::link> by_use;  // Least recently used first, each with a reference.
  // Length of by_use, including shaders that are no longer in by_hash.
  size_t count = 0;
};

namespace {

using Equations = BlendEquationWord;
using Options = BlendOptionWord;
using ShaderPtr = RefPtr<cblend_shader>;

// The count from which an insertion tries to evict. It is no hard limit: the list grows past 128
// while its oldest shader is in use.
constexpr size_t kMaxUnusedShaders = 128;
constexpr unsigned kCodeAlignmentLog2 = 7;

// Indexed by FactorGroup, so the order must follow that enum. Plain maps to Zero, which makes the
// factor One an inverted Zero: 1 - 0.
constexpr BlendSource kSourceOfGroup[] = {
    BlendSource::Zero,          BlendSource::SourceColor,        BlendSource::DestinationColor,
    BlendSource::SourceAlpha,   BlendSource::DestinationAlpha,   BlendSource::ConstantAlpha,
    BlendSource::ConstantColor, BlendSource::SourceAlphaSaturate};

void set_factor(Equations& word, BitField<BlendSource> source, BitField<bool> inverted, BlendFactor factor) {
  word.set(source, kSourceOfGroup[to_underlying(group_of(factor))]).set(inverted, is_inverted(factor));
}

BlendSampleMode sample_mode_of(unsigned samples) {
  using enum BlendSampleMode;
  return samples == 16 ? Sixteen : samples == 8 ? Eight : samples == 4 ? Four : Single;
}

bool shader_reads_destination(const cblend_state& state) {
  constexpr LogicOp kBlind[] = {LogicOp::Clear, LogicOp::Copy, LogicOp::CopyInverted, LogicOp::Set};
  // A logic op takes the place of blending, so the blend functions are not looked at when one is
  // enabled.
  if (state.logic_op_enabled) return !std::ranges::count(kBlind, state.logic_op);
  return state.blend_enabled && (reads_destination(state.rgb) || reads_destination(state.alpha));
}

// States that differ only in what their shader would not use share that shader.
void mark_what_matters(cblend_shader_key& key) {
  Equations word = key.equations;
  bool blends = word.get(Equations::kBlendEnabled);
  bool uses_factors = blends && !is_advanced(word.get(Equations::kRgbEquation));
  // Without blending, the bits from the rgb equation upwards are ignored; with an advanced
  // equation, those from the first rgb factor field upwards. A new field that always matters must
  // therefore lie below kRgbEquation.
  key.equation_mask = uses_factors
                          ? UINT32_MAX
                          : low_mask(blends ? Equations::kRgbSourceInverted.first : Equations::kRgbEquation.first);
  key.option_mask = key.options.get(Options::kLogicOpEnabled) ? UINT32_MAX : ~Options::kLogicOp.mask();

  auto rgb_uses = [&](BlendSource source) {
    return word.get(Equations::kRgbSource) == source || word.get(Equations::kRgbDestination) == source;
  };
  auto alpha_uses = [&](BlendSource source) {
    return word.get(Equations::kAlphaSource) == source || word.get(Equations::kAlphaDestination) == source;
  };
  key.uses_all_constants = uses_factors && rgb_uses(BlendSource::ConstantColor);
  // The alpha function sees just the alpha of the constant, even through ConstantColor. If alpha
  // alone uses ConstantColor, a change of red from 0.2 to 0.8 keeps the same shader.
  key.uses_alpha_constant = uses_factors && !key.uses_all_constants &&
                            (rgb_uses(BlendSource::ConstantAlpha) || alpha_uses(BlendSource::ConstantAlpha) ||
                             alpha_uses(BlendSource::ConstantColor));
}

// The words of a key that `by` says matter.
std::array<uint32_t, 6> relevant_words(const cblend_shader_key& key, const cblend_shader_key& by) {
  // Constants are compared as bits, so 0.0 and -0.0 count as different and a NaN matches itself.
  auto constant = [&](unsigned channel, bool matters) {
    return matters ? std::bit_cast<uint32_t>(key.constant[channel]) : 0;
  };
  return {key.equations.bits & by.equation_mask, key.options.bits & by.option_mask,
          constant(0, by.uses_all_constants),    constant(1, by.uses_all_constants),
          constant(2, by.uses_all_constants),    constant(3, by.uses_all_constants || by.uses_alpha_constant)};
}

// Needs the masks from mark_what_matters. It hashes the same words that matches compares, so keys
// that match also hash alike.
uint64_t hash_of(const cblend_shader_key& key) {
  // FNV-1 over whole words, in 64 bits.
  uint64_t hash = kFnvOffsetBasis;
  for (uint32_t word : relevant_words(key, key)) hash = hash * kFnvPrime ^ word;
  return hash;
}

// Compares the words themselves, since different keys can share a hash. Takes a null shader, as a
// state may not have one yet.
bool matches(const cblend_shader* shader, const cblend_shader_key& key) {
  return shader && relevant_words(shader->key, key) == relevant_words(key, key);
}

// These three want the cache's mutex.
ShaderPtr find(cblend_cache& cache, const cblend_shader_key& key) {
  auto* shader = cutils_ptrdict_find<cblend_shader>(cache.by_hash, key.hash);
  // A different shader under the same hash is a miss; insert then takes the slot over from it.
  if (!matches(shader, key)) return nullptr;
  // Moving the shader to the back marks it as the latest used. The list keeps its reference, and
  // the caller gets one of its own.
  cache.by_use.remove(*shader);
  cache.by_use.push_back(*shader);
  return ShaderPtr(shader);
}

void evict_oldest_if_unused(cblend_cache& cache) {
  // The count is tested first, so front() is never called on an empty list. The list's own
  // reference makes 1; a higher count means that someone still uses the shader.
  if (cache.count < kMaxUnusedShaders || cache.by_use.front()->references.count() > 1) return;
  auto oldest = ShaderPtr::adopt(cache.by_use.pop_front());
  // After a collision the slot of this hash belongs to a newer shader, and removing by hash alone
  // would drop that one.
  if (oldest->in_dictionary) cutils_ptrdict_remove(cache.by_hash, oldest->key.hash);
  --cache.count;
}

void insert(cblend_cache& cache, const ShaderPtr& shader) {
  void* collision;
  if (!failed(cutils_ptrdict_remove(cache.by_hash, shader->key.hash, &collision)))
    static_cast<cblend_shader*>(collision)->in_dictionary = false;
  evict_oldest_if_unused(cache);
  // If the dictionary can't take the shader, it is still usable and owned by the list, but find
  // won't see it and the next request compiles again.
  shader->in_dictionary = !failed(cutils_ptrdict_insert(cache.by_hash, shader->key.hash, shader.get()));
  // The copy adds a reference and leak() leaves it with the list, until eviction or the cache's
  // destructor gives it back.
  cache.by_use.push_back(*ShaderPtr(shader).leak());
  ++cache.count;
}

Result compile_and_load(cctx_context& context, cblend_shader& shader) {
  uint32_t size = 0;
  // The generator's buffer is freed with std::free on each way out, and it is held until after the
  // upload.
  std::unique_ptr<void, void (*)(void*)> bytes(context.cblend->generator(shader.key, size), std::free);
  if (!bytes) return Result::OutOfMemory;
  Qbs2Container container;
  TRY(container.read({static_cast<uint8_t*>(bytes.get()), size}));
  if (!container.root()->cble || container.root()->cble->ebin.objc.size == 0) return Result::BadInput;

  const cmpbe_chunk_EBIN& binary = container.root()->cble->ebin;
  shader.tls_size = binary.fsha.tls_size;
  shader.nof_reg = binary.fsha.nof_reg;
  shader.nof_rmu = binary.fsha.nof_rmu;
  shader.flags = std::bit_cast<uint32_t>(binary.fsha.flags);
  return cmem_gpu_upload(cmem_gpu_program_heap(context), shader.code, binary.objc.data, binary.objc.size,
                         kCodeAlignmentLog2);
}

// Looks up, compiles unlocked, then looks up again. On failure nothing has been inserted.
Result obtain(cctx_context& context, const cblend_shader_key& key, ShaderPtr& shader) {
  cblend_cache& cache = *context.cblend;
  std::unique_lock lock(cache.mutex);
  if ((shader = find(cache, key))) return Result::Ok;
  lock.unlock();

  auto loaded = ShaderPtr::adopt(cmem_pool_new<cblend_shader>(cache.pool));
  if (!loaded) return Result::OutOfMemory;
  loaded->key = key;
  TRY(compile_and_load(context, *loaded));

  lock.lock();
  // Another thread may have inserted the same key during the compile. Its shader is then used and
  // ours is dropped on return.
  if (!(shader = find(cache, key))) insert(cache, shader = loaded);
  return Result::Ok;
}

}  // namespace

// Must not lock the cache's mutex: obtain and evict_oldest_if_unused can drop a last reference
// while they hold it.
void ref_release(cblend_shader* shader) {
  if (!shader->references.release()) return;
  cmem_gpu_free(shader->code);
  cmem_pool_delete(shader);
}

bool cblend_cache_init(cctx_context& context, cblend_generator generator) {
  std::unique_ptr<cblend_cache> cache(new (std::nothrow) cblend_cache{generator});
  // On failure the unique_ptr destroys the cache and context.cblend is left as it was.
  if (!cache || failed(cmem_pool_init(cache->pool, context, sizeof(cblend_shader), {MemChannel::CblendHost})))
    return false;
  cutils_ptrdict_init(cache->by_hash, cmem_heap_allocator(cmem_default_heap(context)));
  context.cblend = cache.release();
  return true;
}

// States must have let go of their shaders by now, as the pool behind them goes with the cache. A
// second call deletes null and does nothing.
void cblend_cache_term(cctx_context& context) { delete std::exchange(context.cblend, nullptr); }

cblend_shader_key cblend_state_make_key(const cblend_state& state) {
  using enum gpu::RegisterFormat;
  cblend_shader_key key{.constant = state.constant};
  key.equations.set(Equations::kBlendEnabled, state.blend_enabled).set(Equations::kRgbEquation, state.rgb.equation);
  // An advanced alpha equation is left out of the key, so the field keeps its initial value.
  if (!is_advanced(state.alpha.equation)) key.equations.set(Equations::kAlphaEquation, state.alpha.equation);
  set_factor(key.equations, Equations::kRgbSource, Equations::kRgbSourceInverted, state.rgb.source);
  set_factor(key.equations, Equations::kRgbDestination, Equations::kRgbDestinationInverted, state.rgb.destination);
  set_factor(key.equations, Equations::kAlphaSource, Equations::kAlphaSourceInverted, state.alpha.source);
  set_factor(key.equations, Equations::kAlphaDestination, Equations::kAlphaDestinationInverted,
             state.alpha.destination);

  key.options.set(Options::kLogicOpEnabled, state.logic_op_enabled)
      .set(Options::kLogicOp, state.logic_op)
      .set(Options::kAlphaToOne, state.alpha_to_one)
      .set(Options::kDitherOff, state.dither_off)
      .set(Options::kWriteMask, state.write_mask)
      .set(Options::kPerSample, state.per_sample)
      .set(Options::kSourceIs16Bit, state.output_type == F16 || state.output_type == I16 || state.output_type == U16);
  // A lone target leaves its index out unless it is named, so target 3 of a single-target draw
  // shares the shader of target 0.
  if (state.target_count > 1 || state.names_target_alone) {
    key.options.set(Options::kTarget, state.target_index).set(Options::kPreserveRegisters, state.preserve_registers);
  }
  return key;
}

void cblend_key_finish(const cblend_state& state, cblend_shader_key& key) {
  key.equations.set(Equations::kFormatClass, state.target.format_class);
  key.options.set(Options::kSampleMode, sample_mode_of(state.sample_count));
  // Constants that clamp to the same value for this format end up in the same key.
  for (float& channel : key.constant) channel = clamp_constant(state.target, channel);
}

Result cblend_shader_lookup_or_create(cblend_state& state, cblend_shader_key key) {
  // Adds to what cblend_state_build derived from the write mask, so it must not overwrite the
  // flag.
  state.reads_destination |= shader_reads_destination(state);
  mark_what_matters(key);
  key.hash = hash_of(key);
  // The usual quick way out: no lock is taken, and the shader's place in the order of use stays as
  // it is.
  if (matches(state.shader.get(), key)) return Result::Ok;

  ShaderPtr shader;
  // The old shader is retired after the new one is there, so a failure leaves the state with the
  // shader it had.
  TRY(obtain(*state.context, key, shader));
  cblend_state_retire_shader(state);
  state.shader = std::move(shader);
  return Result::Ok;
}

void cblend_state_retire_shader(cblend_state& state) {
  if (!state.shader) return;
  // Overwrites the oldest slot of the ring and so drops that slot's reference. The move leaves
  // state.shader null, which tells cblend_state_pack to use the fixed function.
  state.retired_shaders[state.next_retired] = std::move(state.shader);
  state.next_retired = (state.next_retired + 1) % state.retired_shaders.size();
}

std::optional<cblend_shader_key> cblend_state_get_shader_key(const cblend_state& state) {
  return state.shader ? std::optional(state.shader->key) : std::nullopt;
}

cblend_shader_code cblend_state_get_shader_address(const cblend_state& state) {
  if (!state.shader) return {};
  return {state.shader->code.address, cmem_gpu_get_size(state.shader->code)};
}

cblend_key_bits cblend_state_shader_key_bits(const cblend_state& state, unsigned target) {
  if (!state.shader) return {};
  // The stored key may lack a target index, as with a single target, so the caller's is put in.
  return {state.shader->key.equations, state.shader->key.options.with(BlendOptionWord::kTarget, target)};
}

}  // namespace quor
