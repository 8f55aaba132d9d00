// One call of the compiler: from sources or serialised contexts to serialised contexts or binaries.

#include <pthread.h>

#include <algorithm>
#include <condition_variable>
#include <cstring>
#include <deque>
#include <mutex>
#include <set>

#include "compiler/shader/api/backend.h"
#include "compiler/shader/api/memory_reserve.h"
#include "compiler/shader/api/variant_selection.h"
#include "compiler/shader/api/worker.h"
#include "compiler/shader/essl/frontend.h"
#include "compiler/shader/irgen/translate.h"
#include "compiler/shader/lir/call_order.h"
#include "compiler/shader/lir/serialize.h"
#include "compiler/shader/passes/link.h"
#include "compiler/shader/spirv/compile.h"
#include "compiler/shader/support/float_environment.h"
#include "cutils/library_exit.h"

namespace quor {

using namespace lir;

namespace {

// The primitive class of a SPIR-V shader that draws lines.
constexpr uint32_t kLinesPrimitiveClass = 2;

// By cmpbe_shader_kind, which starts at 1.
constexpr ShaderKind kCompileKinds[] = {ShaderKind::Vertex,   ShaderKind::TessControl, ShaderKind::TessEvaluation,
                                        ShaderKind::Geometry, ShaderKind::Fragment,    ShaderKind::Compute};

template <typename Step>
cmpbe_result catching_out_of_memory(Step step) {
  try {
    return step();
  } catch (const std::bad_alloc&) {
    return CMPBE_OUT_OF_MEMORY;
  }
}

cmpbe_result deliver(const cmpbe_compiler_desc& desc, cmpbe_compile_result& result, const void* bytes, size_t size) {
  if (!size) return CMPBE_OK;
  result.binary = desc.alloc(size);
  if (!result.binary) return CMPBE_OUT_OF_MEMORY;
  std::memcpy(result.binary, bytes, size);
  result.binary_size = size;
  return CMPBE_OK;
}

// The code generation of one shader, which the calling thread or the compile worker runs. Its arena is the shader's
// own, so that the two threads of a call never share one.
struct cmpbep_codegen_job {
  const cmpbe_compiler_desc* desc;
  cmpbep_context* context;
  cmpbe_compile_result* result;
  essl_mempool* arena;       // For the bit stream.
  uint32_t variant_records;  // That the result's variant block holds.
  cmpbe_result status = CMPBE_OK;
};

// A result's variant block: one zero-filled record for each of `variants`, and one when there are none.
uint32_t variant_block_records(uint32_t variants) { return std::max(variants, 1u); }

void* allocate_variant_block(const cmpbe_compiler_desc& desc, uint32_t records) {
  const uint32_t size = records * CMPBE_VARIANT_INFO_BYTES;
  void* block = desc.alloc(size);
  if (block) std::memset(block, 0, size);
  return block;
}

cmpbe_result generate_binary(const cmpbep_codegen_job& job) {
  const cmpbep_memory_reserve reserve;
  if (reserve.exhausted()) return CMPBE_OUT_OF_MEMORY;
  cmpbe_bitstream stream;
  if (!cmpbep_bitstream_init(stream, *job.arena)) return CMPBE_OUT_OF_MEMORY;
  const cmpbep_backend_request request{.mode = cmpbep_backend_request::Mode::Remainder,
                                       .output = &stream,
                                       .statistics_detail = job.desc->codegen_flag_a,
                                       .collect_statistics = job.desc->codegen_flag_a || job.desc->codegen_flag_b};
  const CompileOutputPtr output = cmpbep_run_backend(*job.context, request);
  if (reserve.exhausted() || !output) return CMPBE_OUT_OF_MEMORY;
  if (output->failed) return CMPBE_FAILED;
  // Selection may have split a requested variant into several entry points, each with its record.
  const uint32_t records = variant_block_records(job.context->variant_count);
  if (records > job.variant_records) {
    void* grown = allocate_variant_block(*job.desc, records);
    if (!grown) return CMPBE_OUT_OF_MEMORY;
    job.desc->free(job.result->variant_info);
    job.result->variant_info = grown;
  }
  std::memcpy(job.result->variant_info, output->variant_records,
              std::min<size_t>(records * CMPBE_VARIANT_INFO_BYTES, output->variant_records_size));
  return deliver(*job.desc, *job.result, stream.words, stream.word_count * sizeof(uint32_t));
}

// Neither throws nor fails: the outcome is the job's status.
void cmpbep_codegen_job_run(cmpbep_codegen_job& job) {
  job.status = catching_out_of_memory([&] { return generate_binary(job); });
}

// The compile of one shader. It shares nothing that is written with the others, so they can run side by side.
class ShaderCompile {
 public:
  ShaderCompile(const cmpbe_compiler_desc& desc, const cmpbe_shader_desc& shader, ShaderKind kind,
                std::span<const uint8_t> source, cmpbe_compile_result& result)
      : desc_(desc), shader_(shader), kind_(kind), source_(source), result_(result) {
    _essl_mempool_tracker_init(tracker_, desc.alloc, desc.free);
    if (!_essl_mempool_init(arena_, 0, tracker_) || !_essl_error_init(&log_, &arena_, nullptr, nullptr, 0))
      throw std::bad_alloc();
    if (shader.options) {
      options = *shader.options;
    } else {
      _essl_init_compiler_options(&options, desc.gpu_id, nullptr);
    }
  }

  Context* context() const { return context_.get(); }

  cmpbe_result translate() {
    const bool spirv_conventions = desc_.spirv_input || options.essl_on_spirv;
    context_ = (spirv_conventions ? cmpbep_context_create_spirv : cmpbep_context_create)(context_desc());
    if (!context_) return CMPBE_FAILED;
    cmpbep_metadata_set_int(context_->metadata(), key::kDisabledViewsMask, desc_.disabled_views_mask);
    attach_pipeline();
    return desc_.spirv_input ? run_spirv_front_end() : run_essl_front_end();
  }

  cmpbe_result read_back() {
    context_ = cmpbep_context_deserialize(source_, context_desc());
    if (!context_ || context_->kind() != kind_) return CMPBE_FAILED;
    context_->options.pipeline_state = options.pipeline_state;
    context_->options.aux_count = options.aux_count;
    context_->options.aux_data = options.aux_data;
    attach_pipeline();
    return CMPBE_OK;
  }

  cmpbe_result optimize() {
    const CompileOutputPtr output =
        cmpbep_run_backend(*context_, {.mode = cmpbep_backend_request::Mode::FirstSchedule});
    if (!output) return CMPBE_OUT_OF_MEMORY;
    return output->failed ? CMPBE_FAILED : CMPBE_OK;
  }

  cmpbe_result serialize() {
    if (desc_.text_serialization || !cmpbep_module_order_functions(*context_)) return CMPBE_FAILED;
    for (Function* function : context_->module->functions) {
      cmpbep_function_remove_unreachable_blocks(function);
      cmpbep_function_remove_dead_nodes(function);
    }
    const std::vector<uint8_t> bytes = cmpbep_context_serialize(*context_);
    if (bytes.empty()) {
      // A shader that the checks accepted and the binary cannot hold: the log must not stay empty.
      _essl_error(&log_, ErrorCode::InternalError, 0, "Internal compiler error\n");
      return CMPBE_FAILED;
    }
    return deliver(desc_, result_, bytes.data(), bytes.size());
  }

  cmpbep_codegen_job codegen_job(uint32_t requested_variants) {
    return {.desc = &desc_,
            .context = context_.get(),
            .result = &result_,
            .arena = &arena_,
            .variant_records = variant_block_records(requested_variants)};
  }

  cmpbe_result deliver_log() {
    result_.error_count = _essl_error_get_error_count(&log_);
    result_.warning_count = _essl_error_get_warning_count(&log_);
    const size_t size = _essl_error_get_log_size(&log_);
    result_.log = static_cast<char*>(desc_.alloc(size));
    if (!result_.log) return CMPBE_OUT_OF_MEMORY;
    _essl_error_copy_log(&log_, result_.log, size);
    return CMPBE_OK;
  }

  cmpbe_options options;

 private:
  cmpbep_context_desc context_desc() {
    return {.alloc = desc_.alloc,
            .free = desc_.free,
            .codegen_user = desc_.codegen_user,
            .options = &options,
            .kind = kind_,
            .log = &log_,
            .target = shader_.target,
            .codegen_flag_b = desc_.codegen_flag_b,
            .hooks = cmpbep_backend_hooks()};
  }

  void attach_pipeline() {
    if (context_->is_spirv()) context_->module->descriptor_layout = &desc_.descriptor_layout;
    if (cmpbep_target_has_structured_buffers(context_->target))
      context_->module->structured_buffers = &desc_.structured_buffers;
  }

  cmpbe_result run_spirv_front_end() {
    const auto length = static_cast<int32_t>(source_.size());
    if (!_essl_error_init(&log_, &arena_, reinterpret_cast<const char*>(source_.data()), &length, 1))
      return CMPBE_OUT_OF_MEMORY;
    if (cmpbep_hw_has_issue(options.gpu_id, gpu::HwIssue::LineFragCoord) &&
        shader_.lengths_or_class.primitive_class == kLinesPrimitiveClass)
      cmpbep_metadata_set_bool(context_->metadata(), key::kPrimitiveTypeLines);
    // The module's words, which the caller need not have aligned.
    std::vector<uint32_t> words(source_.size() / sizeof(uint32_t));
    if (!words.empty()) std::memcpy(words.data(), source_.data(), words.size() * sizeof(uint32_t));
    const auto* specialization = static_cast<const VkSpecializationInfo*>(shader_.count_or_spec.specialization);
    return static_cast<cmpbe_result>(
        cmpbep_spirv_compile(*context_, words, shader_.name ? shader_.name : "main", specialization));
  }

  // The syntax tree takes an arena of its own, given back once the tree is translated: of all that a compile holds
  // while the back end runs, the tree is what nothing reads again.
  cmpbe_result run_essl_front_end() {
    const auto whole_length = static_cast<int32_t>(source_.size());
    const uint32_t strings = shader_.count_or_spec.count;
    essl_mempool tree_arena;
    if (!_essl_mempool_init(tree_arena, 0, tracker_)) return CMPBE_OUT_OF_MEMORY;
    const FrontendPtr frontend = _essl_frontend_create(
        arena_, tree_arena, context_->target, log_, reinterpret_cast<const char*>(source_.data()),
        strings ? std::span(shader_.lengths_or_class.lengths, strings) : std::span(&whole_length, 1),
        shader_.name ? shader_.name : "");
    essl_translation_unit* unit = frontend ? _essl_frontend_run(*frontend) : nullptr;
    if (log_.errors || log_.internal_errors) return CMPBE_FAILED;
    if (!unit) return CMPBE_OUT_OF_MEMORY;

    const bool is_exact = _essl_frontend_disallows_contraction(*frontend);
    context_->options.unsafe_math = !is_exact;
    cmpbep_metadata_set_bool(context_->metadata(), key::kDisallowContract, is_exact);
    if (_essl_translate_to_lir(*context_, *unit)) return CMPBE_OK;
    return log_.out_of_memory ? CMPBE_OUT_OF_MEMORY : CMPBE_FAILED;
  }

  const cmpbe_compiler_desc& desc_;
  const cmpbe_shader_desc shader_;
  const ShaderKind kind_;
  const std::span<const uint8_t> source_;
  cmpbe_compile_result& result_;
  essl_mempool_tracker tracker_;
  essl_mempool arena_;  // For the log and the binary.
  essl_error_context log_;
  ContextPtr context_;
};

using Shaders = std::deque<ShaderCompile>;

cmpbe_result for_each_shader(Shaders& shaders, cmpbe_result (ShaderCompile::*step)()) {
  for (ShaderCompile& shader : shaders) {
    if (const cmpbe_result result = (shader.*step)()) return result;
  }
  return CMPBE_OK;
}

void link(std::span<Context* const> shaders, std::span<const cmpbe_variant_request> requests) {
  const auto stage = [&](ShaderKind kind) {
    const auto found = std::ranges::find(shaders, kind, &Context::kind);
    return found == shaders.end() ? nullptr : *found;
  };
  const cmpbep_link_stages stages{stage(ShaderKind::Vertex),
                                  stage(ShaderKind::TessControl),
                                  stage(ShaderKind::TessEvaluation),
                                  stage(ShaderKind::Geometry),
                                  stage(ShaderKind::Fragment),
                                  std::ranges::any_of(requests, &cmpbe_variant_request::has_xfb) ||
                                      std::ranges::any_of(shaders, [](const Context* shader) {
                                        return cmpbep_metadata_get_bool(shader->metadata(), key::kHasXfbVariables);
                                      })};
  if (!stages.vertex) return;
  if (shaders.size() == 2 && stages.fragment) {
    cmpbep_finalize_shaders(stages);
  } else if (!stages.tess_control == !stages.tess_evaluation && (stages.tess_control || stages.geometry)) {
    cmpbep_finalize_shader_pair(stages);
  }
}

cmpbe_result generate_code(const cmpbe_compiler_desc& desc, Shaders& shaders, uint32_t requested_variants) {
  std::vector<cmpbep_codegen_job> jobs;
  for (ShaderCompile& shader : shaders) jobs.push_back(shader.codegen_job(requested_variants));
  if (jobs.size() != 2 || desc.single_threaded) {
    for (cmpbep_codegen_job& job : jobs) {
      cmpbep_codegen_job_run(job);
      if (job.status) return job.status;
    }
    return CMPBE_OK;
  }
  run_with_worker([&] { cmpbep_codegen_job_run(jobs[0]); }, [&] { cmpbep_codegen_job_run(jobs[1]); });
  return jobs[0].status ? jobs[0].status : jobs[1].status;
}

cmpbe_result run_stages(const cmpbe_compiler_desc& desc, Shaders& shaders, uint32_t stages,
                        std::span<const cmpbe_variant_request> requests) {
  cmpbe_result result =
      for_each_shader(shaders, stages & CMPBE_STAGE_FRONT_END ? &ShaderCompile::translate : &ShaderCompile::read_back);
  if (!result && (stages & CMPBE_STAGE_OPTIMIZE)) result = for_each_shader(shaders, &ShaderCompile::optimize);
  if (result) return result;
  if (!(stages & CMPBE_STAGE_LINK)) return for_each_shader(shaders, &ShaderCompile::serialize);

  std::vector<Context*> contexts;
  for (const ShaderCompile& shader : shaders) contexts.push_back(shader.context());
  link(contexts, requests);
  return select_variants(desc, contexts, requests) ? generate_code(desc, shaders, requests.size()) : CMPBE_FAILED;
}

// The kind of a call, as far as it decides which of the compiler's tables, made on first use, the call reads.
struct CallKind {
  uint32_t gpu_id;
  uint32_t shader_kinds;  // A bit for each cmpbe_shader_kind of the call.
  uint32_t stages;
  bool single_threaded;

  auto operator<=>(const CallKind&) const = default;
};

// Ends the compiles when the process exits or the library is unloaded: the end waits for the calls in flight and
// refuses the later ones, so that what a call reads is never destroyed under it: the front end's dictionaries, the
// tables of the middle end and the worker. Those are made on a call's first run, and destroyed before the exit handlers
// that were registered ahead of them, so every new kind of call registers the end again once it has run. The code
// generator ends its own slots in the same way.
class CompileGate {
 public:
  CompileGate() {
    [[maybe_unused]] static const int fork_handler = pthread_atfork(before_fork, after_fork, forget_in_child);
  }
  ~CompileGate() { end(); }

  // False once the compiles have ended.
  bool enter() {
    const std::scoped_lock lock(mutex_);
    if (ended_) return false;
    ++in_flight_;
    return true;
  }

  void leave(const CallKind& kind) {
    const std::scoped_lock lock(mutex_);
    if (--in_flight_ == 0) idle_.notify_all();
    if (!ended_ && ever_run_.insert(kind).second) at_library_exit([](void*) { get().end(); });
  }

  void end() {
    std::unique_lock lock(mutex_);
    ended_ = true;
    idle_.wait(lock, [&] { return in_flight_ == 0; });
  }

  static CompileGate& get() {
    static CompileGate gate;
    return gate;
  }

 private:
  // The child of a fork has none of the calls that were in flight in its parent.
  static void before_fork() { get().mutex_.lock(); }
  static void after_fork() { get().mutex_.unlock(); }
  static void forget_in_child() {
    get().in_flight_ = 0;
    get().mutex_.unlock();
  }

  std::mutex mutex_;
  std::condition_variable idle_;
  uint32_t in_flight_ = 0;
  bool ended_ = false;
  std::set<CallKind> ever_run_;
};

// A call without shaders still has one record, to say so. Every shader's record has its variant block from the start,
// so that a shader that fails to compile has one too.
cmpbe_compile_result* allocate_results(const cmpbe_compiler_desc& desc, uint32_t count, uint32_t variant_count) {
  const uint32_t records = std::max(count, 1u);
  auto* results = static_cast<cmpbe_compile_result*>(desc.alloc(records * sizeof(cmpbe_compile_result)));
  if (!results) return nullptr;
  std::uninitialized_fill_n(results, records, cmpbe_compile_result{.free = desc.free});
  results->count = count;
  for (cmpbe_compile_result& result : std::span(results, count)) {
    result.variant_info = allocate_variant_block(desc, variant_block_records(variant_count));
    if (!result.variant_info) {
      cmpbe_v2_free_compilation_result(results);
      return nullptr;
    }
  }
  return results;
}

}  // namespace

cmpbe_result cmpbe_v2_compile_multiple_shaders(const cmpbe_compiler_desc* desc, uint32_t count,
                                               const void* const* sources, const uint64_t* lengths,
                                               const cmpbe_shader_desc* shader_descs, const cmpbe_shader_kind* kinds,
                                               uint32_t stages, uint32_t variant_count,
                                               const cmpbe_variant_request* variants, cmpbe_compile_result** results) {
  const DefaultFloatEnvironment float_environment;
  *results = nullptr;
  const auto is_known = [](cmpbe_shader_kind kind) {
    return kind >= CMPBE_SHADER_VERTEX && kind <= CMPBE_SHADER_COMPUTE;
  };
  if (count > CMPBE_MAX_SHADERS || !std::all_of(kinds, kinds + count, is_known)) return CMPBE_FAILED;
  CompileGate& gate = CompileGate::get();
  if (!gate.enter()) return CMPBE_FAILED;
  CallKind kind{.gpu_id = desc->gpu_id, .shader_kinds = 0, .stages = stages, .single_threaded = desc->single_threaded};
  for (uint32_t i = 0; i < count; ++i) kind.shader_kinds |= 1u << kinds[i];
  const struct Leave {
    ~Leave() { gate.leave(kind); }
    CompileGate& gate;
    const CallKind kind;
  } leave{gate, kind};
  *results = allocate_results(*desc, count, variant_count);
  if (!*results) return CMPBE_OUT_OF_MEMORY;

  return catching_out_of_memory([&] {
    Shaders shaders;
    for (uint32_t i = 0; i < count; ++i) {
      ShaderCompile& shader = shaders.emplace_back(
          *desc, shader_descs ? shader_descs[i] : cmpbe_shader_desc{}, kCompileKinds[kinds[i] - CMPBE_SHADER_VERTEX],
          std::span(static_cast<const uint8_t*>(sources[i]), lengths[i]), (*results)[i]);
      if (variant_count) shader.options.pipeline_state = variants[0].pipeline_state;
    }
    const cmpbe_result result = catching_out_of_memory([&] {
      return run_stages(*desc, shaders, stages, {variants, variant_count});
    });
    return for_each_shader(shaders, &ShaderCompile::deliver_log) ? CMPBE_OUT_OF_MEMORY : result;
  });
}

}  // namespace quor
