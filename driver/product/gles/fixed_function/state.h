// The state that only an OpenGL ES 1.1 context has.
#pragma once

#include <list>
#include <unordered_map>

#include "compiler/shader/api/fixed_function/fragment_generator.h"
#include "gles/context/state/state_value.h"
#include "gles/fixed_function/entry_bodies_gles1.h"
#include "gles/fixed_function/fixed_function.h"
#include "gles/fixed_function/program_key.h"
#include "gles/program/stage_program.h"
#include "gles/texture/draw_textures.h"
#include "gles/texture/texture.h"

namespace quor {

inline constexpr GLfixed kFixedOne = 0x10000;

struct gles1_matrix_stack {
  cmath_mat4& top() { return matrices[depth - 1]; }

  uint32_t depth = 1;
  std::array<cmath_mat4, gles1_limits::kStackDepth> matrices;
};

struct gles1_matrix_state {
  GLenum mode = GL_MODELVIEW;
  bool transform_changed = true;  // What gles1_transform is made of.
  gles1_matrix_stack modelview, projection;
  PerTextureUnit<gles1_matrix_stack> texture;
  std::array<cmath_mat4, gles1_limits::kPaletteMatrices> palette;
  uint32_t palette_index = 0;
};

// The colour or the alpha half of a texture unit's GL_COMBINE, as the application set it.
struct gles1_combiner {
  struct Argument {
    GLenum source = GL_NONE;
    GLenum operand = GL_NONE;
  };

  GLenum function = GL_NONE;
  std::array<Argument, 3> arguments = {};
  uint32_t scale = 1;
};

// Its colour is among the parameters.
struct gles1_texture_unit_env {
  bool texture_2d = false, cube_map = false, external = false;
  bool generates_coordinates = false;
  bool replaces_coordinates = false;
  GLenum generation_mode = GL_REFLECTION_MAP_OES;
  GLenum mode = GL_MODULATE;
  gles1_combiner color = {GL_MODULATE,
                          {{{GL_TEXTURE, GL_SRC_COLOR}, {GL_PREVIOUS, GL_SRC_COLOR}, {GL_CONSTANT, GL_SRC_ALPHA}}}};
  gles1_combiner alpha = {GL_MODULATE,
                          {{{GL_TEXTURE, GL_SRC_ALPHA}, {GL_PREVIOUS, GL_SRC_ALPHA}, {GL_CONSTANT, GL_SRC_ALPHA}}}};
};

// Entries under 32-bit hashes, reused least recently used first. The dictionary maps a hash to the last entry made
// under it; a lookup compares the keys as well.
//
// An entry is in use while something besides the cache holds what it keeps (a pending draw, the program of another
// cache, the bound program); `gles1_entry_is_in_use` tells. A new key takes the least recently used entry unless it is
// in use; then the list doubles and the key takes one of the new entries. Entries are never freed while the cache
// lives.
template <typename Entry>
class gles1_cache {
 public:
  // Moves what it finds to the most recently used end.
  template <typename Matches>
  Entry* lookup(uint32_t hash, Matches matches) {
    auto found = dictionary_.find(hash);
    if (found == dictionary_.end() || !matches(*found->second)) return nullptr;
    entries_.splice(entries_.begin(), entries_, found->second);
    return &*found->second;
  }
  // Replaces what the taken entry held.
  Entry& insert(uint32_t hash, Entry entry) {
    const Iterator taken = take();
    forget(taken);
    *taken = std::move(entry);
    entries_.splice(entries_.begin(), entries_, taken);
    dictionary_[hash] = taken;
    hashes_[&*taken] = hash;
    return *taken;
  }
  // Adds empty entries, least recently used, until there are `count`. It may throw std::bad_alloc.
  void reserve(size_t count) {
    while (entries_.size() < count) entries_.emplace_back();
  }
  size_t size() const { return entries_.size(); }

 private:
  using Iterator = typename std::list<Entry>::iterator;

  // The list is never empty once reserved; growing past what a size holds takes the entry in use anyway.
  Iterator take() {
    if (entries_.empty()) reserve(1);
    if (gles1_entry_is_in_use(entries_.back()) && entries_.size() <= entries_.max_size() / 2)
      reserve(2 * entries_.size());
    return std::prev(entries_.end());
  }

  void forget(Iterator entry) {
    const auto hash = hashes_.find(&*entry);
    if (hash == hashes_.end()) return;
    if (auto found = dictionary_.find(hash->second); found != dictionary_.end() && found->second == entry)
      dictionary_.erase(found);
    hashes_.erase(hash);
  }

  std::list<Entry> entries_;  // The most recently used first.
  std::unordered_map<uint32_t, Iterator> dictionary_;
  std::unordered_map<const Entry*, uint32_t> hashes_;
};

// A generated stage, which the programs of the pairs that it is in share.
struct gles1_vertex_entry {
  gles1_vertex_key key;
  gles_stage_program stage;
};
struct gles1_fragment_entry {
  gles1_fragment_key key;
  gles_stage_program stage;
  // The stage's uniforms, by Gles1FragmentUniform; null for those it does not read.
  std::array<const gles_location_entry*, to_underlying(Gles1FragmentUniform::Count)> uniforms = {};
};
// A pair of stages, and what a draw binds for it: both stages' storage and the varyings between them. The stages are
// not linked to each other, so neither needs the other's entry to be built.
struct gles1_program_entry {
  RefPtr<gles_program_executable> vertex, fragment;
  RefPtr<gles_program_state> state;
};

// The cache's own reference is the one that does not count; a program entry holds the executables of its stages.
inline bool gles1_entry_is_in_use(const gles1_vertex_entry& entry) {
  return entry.stage.executable && entry.stage.executable->references.count() > 1;
}
inline bool gles1_entry_is_in_use(const gles1_fragment_entry& entry) {
  return entry.stage.executable && entry.stage.executable->references.count() > 1;
}
inline bool gles1_entry_is_in_use(const gles1_program_entry& entry) {
  return entry.state && entry.state->references.count() > 1;
}

// The copy of a uniform block in the current frame.
struct gles1_uploaded_block {
  std::vector<std::byte> contents;
  gpu::Address address = 0;
  uint64_t pool_identity = 0;
};

struct gles1_ff_state {
  gles1_matrix_state matrices;
  gles1_transform transform;
  gles1_lighting lighting;
  gles1_parameters parameters;
  gles1_rectangle rectangle;
  PerTextureUnit<gles1_texture_unit_env> units;

  bool lights_vertices = false, two_sided = false, color_material = false, normalizes = false, rescales_normals = false;
  bool uses_palette = false, clips = false, fog = false, alpha_test = false, alpha_to_one = false;
  bool point_smooth = false, point_sprite = false;
  bool color_array = false;            // Of the bound vertex array object.
  bool generates_coordinates = false;  // Some active unit does, in the last draw.

  GLenum shade_model = GL_SMOOTH;
  GLenum fog_mode = GL_EXP;
  GLenum alpha_function = GL_ALWAYS;
  float point_fade_threshold = 1;
  // What the fixed-point queries of the point sizes give back.
  struct {
    GLfixed size = kFixedOne, least = 0, greatest = static_cast<GLfixed>(gles1_limits::kPointSize) * kFixedOne,
            fade_threshold = kFixedOne;
  } point_fixed;
  uint32_t client_active_unit = 0;
  GLenum perspective_hint = GL_DONT_CARE, point_smooth_hint = GL_DONT_CARE, line_smooth_hint = GL_DONT_CARE,
         fog_hint = GL_DONT_CARE;

  // The keys of the last draw.
  gles1_vertex_key vertex_key;
  gles1_fragment_key fragment_key;
  bool is_draw_tex = false;
  // glDrawTex has vertex stages of its own, which draw its rectangle.
  gles1_cache<gles1_vertex_entry> vertex_programs, draw_tex_vertex_programs;
  gles1_cache<gles1_fragment_entry> fragment_programs;
  gles1_cache<gles1_program_entry> programs;
  std::array<gles1_uploaded_block, to_underlying(Gles1Block::Count)> uploaded;
  // Of the last draw.
  gles1_program_entry* program = nullptr;
  gles1_fragment_entry* fragment = nullptr;
  // What the vertex programs read, filled before each draw but glDrawTex.
  gles1_vertex_constants vertex_constants = {};
  gles1_vertex_light_geometry light_geometry = {};
  // As 16-bit floats, laid out as the fragment programs read them.
  std::array<uint16_t, gles1_fragment_constants::kBytes / sizeof(uint16_t)> fragment_constants = {};
  // The colour conversion whose rows each unit's part of the fragment constants holds.
  PerTextureUnit<YuvKind> conversion_kinds = {};
};

inline gles1_texture_unit_env& gles1_active_unit(const gles_context& ctx) {
  return ctx.fixed_function->units[ctx.textures->active_unit];
}

// The argument of a call that has float, integer and fixed-point forms, each with one value and with a vector.
class gles1_argument {
 public:
  // The value must outlive the argument.
  static gles1_argument scalar(const GLfloat& value) { return {&value, gles_value_type::Float, false}; }
  static gles1_argument scalar(const GLint& value, gles_value_type type) { return {&value, type, false}; }
  static gles1_argument vector(const GLfloat* values) { return {values, gles_value_type::Float, true}; }
  static gles1_argument vector(const GLint* values, gles_value_type type) { return {values, type, true}; }

  // False after raising an error.
  bool check(gles_context& ctx, Message if_null = Message::NullInput) const {
    return data_ || gles_refuse(ctx, GL_INVALID_VALUE, if_null);
  }
  bool is_vector() const { return is_vector_; }

  template <size_t kCount>
  std::array<float, kCount> reals() const {
    return read<kCount>(type_);
  }
  float real() const { return reals<1>()[0]; }
  // A fixed-point value as it came; a float times 65536, truncated and clamped.
  GLfixed fixed() const;
  // Clamped to [0, 1].
  cmath_vec4 color() const;
  // A fixed-point value is not scaled. GL_NONE for a float that is no whole number.
  GLenum enumerant() const;
  bool is_fraction() const;

 private:
  gles1_argument(const void* data, gles_value_type type, bool is_vector)
      : data_(data), type_(type), is_vector_(is_vector) {}

  template <size_t kCount>
  std::array<float, kCount> read(gles_value_type type) const {
    std::array<float, kCount> values;
    gles_convert_values(values.data(), gles_value_type::Float, data_, type, kCount);
    return values;
  }

  const void* data_;
  gles_value_type type_;
  bool is_vector_;
};

inline bool gles1_is_one_of(GLenum value, std::initializer_list<GLenum> accepted) {
  return std::ranges::count(accepted, value);
}

// Answers a query with what `find` gives, which raises its own errors.
template <typename Find>
void gles1_answer(gles_context& ctx, void* out, gles_value_type type, Find find,
                  Message if_null = Message::NullOutput) {
  if (!out) return gles_set_error(ctx, GL_INVALID_VALUE, if_null);
  gles_state_value(find()).deliver(out, type);
}

// ---- Matrices

// Each stack holds the identity alone, every palette matrix is the identity, and the modelview stack is current.
void gles1_matrix_stacks_init(gles1_matrix_state& matrices);
void gles1_update_transform_constants(gles1_ff_state& state);
// From the matrices, the lights, the material and the parameters; the transform constants must be up to date.
void gles1_vertex_constants_update(gles_context& ctx);

// ---- Lights

// One-sided lighting, the light model's and the material's colours, and every light as OpenGL ES 1.1 starts them under
// the identity modelview: light 0 alone is white. The switches of the lights stay as they are.
void gles1_lighting_defaults(gles1_ff_state& state);

// ---- Arrays and current values

void gles1_current_attribs_init(gles_context& ctx);
// Gives the fragment programs the current colour, clamped to [0, 1].
void gles1_set_current_color(gles1_ff_state& state, const cmath_vec4& color);
cmath_vec4 gles1_get_current_attrib(const gles_context& ctx, GLuint attribute);
// These are empty for what is not about an array.
std::optional<bool> gles1_is_client_state_enabled(const gles_context& ctx, GLenum array);
std::optional<gles_state_value> gles_get_vertex_array_state(const gles_context& ctx, GLenum pname);
std::optional<void*> gles1_get_array_pointer(const gles_context& ctx, GLenum pname);

// ---- Capabilities and queries

void gles1_enable(gles_context& ctx, GLenum cap);
void gles1_disable(gles_context& ctx, GLenum cap);
// Empty for what is no capability.
std::optional<bool> gles1_get_capability(const gles_context& ctx, GLenum cap);
// Null for what is no hint.
GLenum* gles1_hint_value(gles_context& ctx, GLenum target);
void gles1_get_state(gles_context& ctx, GLenum pname, void* out, gles_value_type type);

// ---- Draws

// The texture parts of both keys. `is_points` for a draw of points, `is_draw_tex` for glDrawTex.
void gles1_derive_texture_stages(gles_context& ctx, bool is_points, bool is_draw_tex);
// Whether the unit's texture of that target is enabled and can be sampled.
bool gles1_texture_is_active(gles_context& ctx, unsigned unit, SamplerTarget target);

}  // namespace quor
