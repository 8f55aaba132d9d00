// Compiling shaders and the stages of programs, and linking the stages into a program.
#include "cpom/compile/compile.h"

#include <algorithm>
#include <cstdlib>
#include <cstring>

#include "compiler/shader/api/compiler.h"
#include "cpom/device.h"
#include "cpom/link/link.h"
#include "cutils/dictionary.h"

namespace quor {
namespace {

using gpu::ShaderVariant;
using enum ProgramStage;

// Indexed by ProgramStage, so the entries must keep the order of that enum; two swapped entries
// would hand a shader to the compiler as the wrong kind.
constexpr PerStage<cmpbe_shader_kind> kCompilerKinds = {CMPBE_SHADER_COMPUTE,      CMPBE_SHADER_VERTEX,
                                                        CMPBE_SHADER_TESS_CONTROL, CMPBE_SHADER_TESS_EVALUATION,
                                                        CMPBE_SHADER_GEOMETRY,     CMPBE_SHADER_FRAGMENT};

// The variants that a compile asks for. Each row is asked for when the call compiles a shader of one of its stages; the
// fast-path bit, where a row takes it, asks for code that uses what a pilot job computes, and is set when the shader
// (of several, the vertex shader) was made with fast-path variants.
struct VariantRow {
  StageMask stages;
  Flags<ShaderVariant> variant;
  bool takes_fast_path = true;
};
constexpr Flags<ShaderVariant> kFastPath = ShaderVariant::Pilot;
constexpr StageMask kTessellation = {TessControl, TessEvaluation};

// Of one shader alone, by its kind. The first row that applies is the one variant of a compile to the intermediate.
constexpr VariantRow kShaderVariants[] = {
    {{Vertex, Fragment, Compute}, ShaderVariant::Normal},
    {{TessControl, TessEvaluation, Geometry}, ShaderVariant::Normal, false},
    {Vertex, ShaderVariant::PositionShader},
    {Vertex, ShaderVariant::AttributeShader},
    {Fragment, ShaderVariant::PerFragmentShader | ShaderVariant::NoLod},
    {kTessellation, ShaderVariant::NoIndexBuffer, false},
    {TessEvaluation, ShaderVariant::PositionShader, false},
    {TessEvaluation, ShaderVariant::AttributeShader, false},
    {Geometry, ShaderVariant::GeometryCount, false},
};

// Of the shaders of a pipeline compiled together: the plain variant, then those of each stage that is there.
constexpr VariantRow kPipelineVariants[] = {
    {StageMask::all(), ShaderVariant::Normal},
    {Vertex, ShaderVariant::PositionShader},
    {Vertex, ShaderVariant::AttributeShader},
    {Fragment, ShaderVariant::PerFragmentShader | ShaderVariant::NoLod},
    {Fragment, ShaderVariant::PerFragmentShader | ShaderVariant::FastExternalSamplerTransform},
    {Fragment, ShaderVariant::PerFragmentShader | ShaderVariant::NoSamplerTransform},
    {kTessellation, ShaderVariant::NoIndexBuffer, false},
    {Geometry, ShaderVariant::GeometryCount, false},
};

// One call of the compiler.
class Compile {
 public:
  // The compiler's results belong to this object and go with it, which is why output() and log()
  // hand out copies.
  ~Compile() { cmpbe_v2_free_compilation_result(results_); }

  // Keeps pointers to the input bytes and to the shader's string lengths without copying them, so
  // both must stay unchanged until run() returns. The order of the calls gives each shader the
  // index by which output() finds its code. At most kProgramStageCount shaders fit.
  void add(const gles_shader_object& shader, std::span<const uint8_t> input) {
    cmpbe_options& options = options_[count_];
    cmpbe_v2_init_options(&options, 0, nullptr);
    cmpbe_v2_set_option_value(&options, CompilerOption::EnableRobustness, shader.robust_access);
    descriptions_[count_].options = &options;
    // One string needs no table, as sizes_ already gives its length. Strings of 5 and 7 bytes go
    // in as 12 bytes of text, with a count of 2 and the lengths {5, 7}.
    if (const std::vector<int32_t>& lengths = shader.compiled_source.lengths; lengths.size() > 1) {
      descriptions_[count_].count_or_spec.count = lengths.size();
      descriptions_[count_].lengths_or_class.lengths = lengths.data();
    }
    // An empty span may hold a null pointer; the compiler gets a valid pointer with size 0
    // instead.
    inputs_[count_] = input.empty() ? static_cast<const void*>("") : input.data();
    sizes_[count_] = input.size();
    kinds_[count_++] = kCompilerKinds[shader.stage];
    stages_ |= shader.stage;
    // The first shader decides until a vertex shader comes, whose setting wins wherever it stands
    // in the order.
    if (count_ == 1 || shader.stage == Vertex) fast_path_ = shader.fast_path_variants;
  }
  void add_source(const gles_shader_object& shader) {
    const std::string& text = shader.compiled_source.text;
    add(shader, {reinterpret_cast<const uint8_t*>(text.data()), text.size()});
  }

  // `program` may be null.
  Result run(uint32_t steps, const gles_program_stages* program) {
    // The requests point to this dictionary, so it has to live until the compiler returns.
    cutils_strdict bindings;
    cmpbe_variant_request plain{0, nullptr, program && !program->xfb.names.empty()};
    if (program && stages_.has(Vertex)) {
      // The location travels in the pointer value itself, so no memory stands behind it. A failed
      // insertion returns before the compiler is called, and leaves results_ null.
      for (const auto& [name, location] : program->bindings)
        TRY(cutils_strdict_insert(bindings, name, reinterpret_cast<void*>(uintptr_t{location}), false));
      plain.pipeline_state = &bindings;
    }
    std::vector<cmpbe_variant_request> variants;
    const std::span<const VariantRow> rows =
        count_ > 1 ? std::span<const VariantRow>(kPipelineVariants) : kShaderVariants;
    // For a lone vertex shader made with fast-path variants, a full compile takes three rows:
    // Normal, PositionShader and AttributeShader, each with the pilot bit. A vertex and a fragment
    // shader together take the first six rows of the pipeline table.
    for (const VariantRow& row : rows) {
      if (!stages_.has_any(row.stages)) continue;
      Flags<ShaderVariant> variant = row.variant;
      if (row.takes_fast_path && fast_path_) variant |= kFastPath;
      variants.emplace_back(plain).flags = variant.bits();
      if (!(steps & CMPBE_STAGE_LINK)) break;
    }

    // The compiler's memory comes from the C heap and not from the device's, so a compile needs no
    // device; gles_shader_compile_internal relies on that.
    cmpbe_compiler_desc environment{.alloc = [](uint32_t size) { return std::malloc(size); }, .free = std::free};
    return static_cast<Result>(cmpbe_v2_compile_multiple_shaders(&environment, count_, inputs_.data(), sizes_.data(),
                                                                 descriptions_.data(), kinds_.data(), steps,
                                                                 variants.size(), variants.data(), &results_));
  }

  std::vector<uint8_t> output(size_t index) const {
    auto* bytes = static_cast<const uint8_t*>(results_[index].binary);
    return {bytes, bytes + results_[index].binary_size};
  }

  // Of the first shader that has one.
  std::string log() const {
    // results_ is null when run() gave up before it called the compiler, and the log is then
    // empty.
    for (size_t i = 0; results_ && i < count_; ++i) {
      // A log of one character, such as a lone newline, counts as none, and the search goes on to
      // the next shader.
      if (results_[i].log && std::strlen(results_[i].log) > 1) return results_[i].log;
    }
    return "";
  }

 private:
  template <typename T>
  using PerShader = std::array<T, kProgramStageCount>;

  uint32_t count_ = 0;
  StageMask stages_;
  bool fast_path_ = false;
  PerShader<cmpbe_options> options_;
  PerShader<cmpbe_shader_desc> descriptions_ = {};
  PerShader<const void*> inputs_;
  PerShader<uint64_t> sizes_;
  PerShader<cmpbe_shader_kind> kinds_;
  cmpbe_compile_result* results_ = nullptr;
};

// A shader that was compiled straight to code holds a binary too, and so answers false although it
// was given source.
bool has_source(const gles_shader_object& shader) { return shader.binary.empty(); }

// Only stages that follow each other from the vertex stage on can be optimised against each other.
bool compiles_together(const gles_program_stages& stages) {
  StageMask mask = stages.stage_mask;
  // A vertex shader with a fragment shader passes. A lone vertex shader, a compute shader, or one
  // tessellation stage without the other does not, and each stage then gets its code by itself.
  if (!mask.has(Vertex) || mask == Vertex || mask.has(TessControl) != mask.has(TessEvaluation)) return false;
  for (ProgramStage stage : mask) {
    if (!has_source(*stages.shaders[stage])) return false;
  }
  return true;
}

// `mask` must yield the stages in the order in which they were added, because the outputs are
// matched by counting: its first stage takes output 0, its second output 1. A failed compile
// leaves the binaries as they were.
Result generate_code(gles_program_stages& stages, Compile& compile, uint32_t steps, StageMask mask) {
  Result result = compile.run(steps, &stages);
  if (failed(result)) {
    const std::string log = compile.log();
    if (gles_program_log_reserve(stages.log, log.size()) == 0) gles_program_log_append_raw(stages.log, log);
    return result;
  }
  size_t index = 0;
  for (ProgramStage stage : mask) stages.binaries[stage] = compile.output(index++);
  return Result::Ok;
}

Result compile_together(gles_program_stages& stages) {
  Compile compile;
  for (ProgramStage stage : stages.stage_mask) {
    gles_shader_object& shader = *stages.shaders[stage];
    // An intermediate from an earlier compile is used again, so a deferred shader that is in
    // several programs need not be compiled for each. The call changes this shader alone, so the
    // pointers that `compile` holds into the earlier ones stay valid.
    if (shader.intermediate.empty()) TRY(gles_shader_compile_single(shader));
    compile.add(shader, shader.intermediate);
  }
  return generate_code(stages, compile, CMPBE_STAGE_LINK, stages.stage_mask);
}

Result compile_alone(gles_program_stages& stages, const gles_shader_object& shader) {
  if (!has_source(shader)) {
    stages.binaries[shader.stage] = shader.binary;
    return Result::Ok;
  }
  Compile compile;
  compile.add_source(shader);
  return generate_code(stages, compile, CMPBE_STAGES_ALL, shader.stage);
}

}  // namespace

// ---- Shaders

Result gles_shader_compile_single(gles_shader_object& shader) {
  Compile compile;
  compile.add_source(shader);
  Result result = compile.run(shader.deferred ? CMPBE_STAGES_COMPILE : CMPBE_STAGES_ALL, nullptr);
  // Taken before the result is looked at, so the log of this compile replaces the former one on
  // success as well as on failure.
  shader.log = compile.log();
  if (!failed(result)) (shader.deferred ? shader.intermediate : shader.binary) = compile.output(0);
  return result;
}

RefPtr<gles_shader_object> gles_shader_object_create(cctx_context& device, ProgramStage stage, bool deferred,
                                                     bool fast_path_variants) {
  auto shader = RefPtr<gles_shader_object>::adopt(cmem_new<gles_shader_object>(device.cpom->heap));
  if (!shader) return nullptr;
  shader->stage = stage;
  shader->deferred = deferred;
  shader->fast_path_variants = fast_path_variants;
  return shader;
}

void ref_release(gles_shader_object* shader) {
  if (shader->references.release()) cmem_delete(shader);
}

void gles_shader_object_set_source(gles_shader_object& shader, std::span<const char* const> strings,
                                   const int32_t* lengths) {
  shader.source = {};
  for (size_t i = 0; i < strings.size(); ++i) {
    std::string_view string;
    // A missing or negative length means that the string ends at its terminator. The strings "ab",
    // null and "cdef" with lengths {-1, 5, 2} give the text "abcd" and the stored lengths {2, 0,
    // 2}: a null string keeps its place.
    if (strings[i]) string = lengths && lengths[i] >= 0 ? std::string_view(strings[i], lengths[i]) : strings[i];
    shader.source.text += string;
    shader.source.lengths.push_back(string.size());
  }
}

void gles_shader_object_set_binary(gles_shader_object& shader, std::span<const uint8_t> binary) {
  shader.binary.assign(binary.begin(), binary.end());
  shader.intermediate.clear();
  // An empty binary leaves the shader uncompiled, which gles_internal_program_load tests for.
  shader.compile_status = !binary.empty();
}

Result gles_shader_compile(cctx_context& device, gles_shader_object& shader, const gles_blob_cache* cache) {
  shader.compile_status = false;
  shader.intermediate.clear();
  shader.binary.clear();
  // The compile and later links read this copy, so setting new source afterwards does not change
  // them until the next compile.
  shader.compiled_source = shader.source;
  shader.key = gles_shader_cache_key(shader);
  if (cache && gles_shader_cache_load(shader, *cache)) return Result::Ok;

  Result result = gles_shader_compile_single(shader);
  shader.compile_status = !failed(result);
  if (cache && shader.compile_status) gles_shader_cache_store(device, shader, *cache);
  // A shader that the compiler refuses still gives Ok, and shows only in compile_status and the
  // log. Lack of memory is the one failure that is returned.
  return result == Result::OutOfMemory ? result : Result::Ok;
}

// ---- Programs

gles_program_stages_ptr gles_program_stages_create(cctx_context& device) {
  gles_program_stages_ptr stages(cmem_new<gles_program_stages>(device.cpom->heap));
  if (stages) gles_program_log_init(stages->log, device);
  return stages;
}

void gles_program_stages_destroy(gles_program_stages* stages) { cmem_delete(stages); }

void gles_program_stages_set_bindings(gles_program_stages& stages, gles_attribute_bindings bindings) {
  stages.bindings = std::move(bindings);
}

void gles_program_stages_set_xfb(gles_program_stages& stages, gles_xfb_request xfb) { stages.xfb = std::move(xfb); }

void gles_program_stages_set_limits(gles_program_stages& stages, const gles_link_limits* limits) {
  stages.limits = limits;
}

void gles_program_stages_set(gles_program_stages& stages, RefPtr<gles_shader_object> shader) {
  // Read before the move below, which leaves `shader` null.
  ProgramStage stage = shader->stage;
  stages.stage_mask |= stage;
  stages.shaders[stage] = std::move(shader);
}

Result gles_program_compile_stages(gles_program_stages& stages) {
  if (compiles_together(stages)) return compile_together(stages);
  for (ProgramStage stage : stages.stage_mask) TRY(compile_alone(stages, *stages.shaders[stage]));
  return Result::Ok;
}

Result gles_program_stages_link(cctx_context& device, gles_program_stages& stages, RefPtr<gles_linked_program>& program,
                                const gles_blob_cache* cache) {
  program = nullptr;
  gles_program_log_clear(stages.log);
  if (!compiles_together(stages)) cache = nullptr;
  stages.cache_hit = cache && gles_program_cache_load(device, stages, *cache);
  if (!stages.cache_hit) TRY(gles_program_compile_stages(stages));

  RefPtr<gles_linked_program> linked = gles_linked_program_create(device, stages.stage_mask);
  if (!linked) return Result::OutOfMemory;
  // The entry keeps what generating code logged; the link logs its own lines again on every hit.
  // Without room for the copy, the program is not stored.
  gles_mem_writer_ptr compile_log =
      cache ? gles_mem_writer_create(device.cpom->heap, gles_program_log_serialized_size(stages.log)) : nullptr;
  if (compile_log) gles_program_log_save(stages.log, *compile_log);
  // BadInput after a cache hit starts the whole link over without a cache. `cache_hit` is then
  // false, so the second pass cannot start a third.
  Result result = gles_program_link_binaries(device, stages, *linked);
  // Only programs that linked are stored, so the entry was not what it claimed to be.
  if (result == Result::BadInput && stages.cache_hit) return gles_program_stages_link(device, stages, program, nullptr);
  TRY(result);
  if (compile_log && !stages.cache_hit)
    gles_program_cache_store(device, stages, gles_mem_writer_data(*compile_log), *cache);
  // Until here `program` has stayed null, so a caller that gets a failure holds no program.
  program = std::move(linked);
  return Result::Ok;
}

}  // namespace quor
