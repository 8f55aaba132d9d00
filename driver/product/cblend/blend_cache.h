// The blend shaders of one device-wide context, loaded into GPU memory and shared by all its blend states.
#pragma once

#include <optional>

#include "cmem/gpu_heap.h"
#include "cutils/ref_ptr.h"
#include "gpu/blend_key.h"

namespace quor {

struct cblend_state;

struct cblend_shader {
  RefCount references;
  ListLink<cblend_shader> link;  // In the order of use.
  cblend_shader_key key;
  cmem_gpu_handle code;
  uint32_t tls_size;
  uint32_t nof_reg;
  uint16_t nof_rmu;
  uint32_t flags;
  bool in_dictionary;
};

inline void ref_retain(cblend_shader* shader) { shader->references.retain(); }
void ref_release(cblend_shader* shader);

// Compiles a blend shader into a QBS2 container from `malloc`; null on failure.
using cblend_generator = void* (*)(const cblend_shader_key& key, uint32_t& size);

bool cblend_cache_init(cctx_context& context, cblend_generator generator);
void cblend_cache_term(cctx_context& context);

cblend_shader_key cblend_state_make_key(const cblend_state& state);
// Adds what follows from the target: its class, its sample mode and the clamping of the constant.
void cblend_key_finish(const cblend_state& state, cblend_shader_key& key);

// Makes the key's shader the state's current one. On failure the state keeps the one that it had.
Result cblend_shader_lookup_or_create(cblend_state& state, cblend_shader_key key);
// Leaves the state without a shader, but keeps that alive through the state's next 24 changes.
void cblend_state_retire_shader(cblend_state& state);
std::optional<cblend_shader_key> cblend_state_get_shader_key(const cblend_state& state);

struct cblend_shader_code {
  uint64_t address = 0;  // Of the first instruction, for the GPU.
  uint64_t size = 0;     // In bytes.
};
// Where the state's blend shader lies; all zero when the target blends by fixed function. Valid while the state keeps
// the shader, which is through its next changes as well (see cblend_state_retire_shader).
cblend_shader_code cblend_state_get_shader_address(const cblend_state& state);

struct cblend_key_bits {
  BlendEquationWord equations;
  BlendOptionWord options;
};
// The key words of the state's blend shader as the shader of render target `target` reads them, so that one shader
// can serve a target of another index. Both words are zero when the target blends by fixed function.
cblend_key_bits cblend_state_shader_key_bits(const cblend_state& state, unsigned target);

}  // namespace quor
