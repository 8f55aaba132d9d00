// Shader, program and pipeline objects, and what a context has bound of them.
//
// Shaders and programs share one namespace, which holds a reference for as long as the name is taken. Deleting only
// marks an object; its name goes when nothing uses it any more. Lock order: the namespace, a program, its shaders.
#pragma once

#include "gles/context/context.h"
#include "gles/context/draw_record.h"
#include "gles/program/executable.h"

namespace quor {

struct gles_program_namespace_object : gles_object {
  gles_program_namespace_object(GLuint name, bool is_program) : gles_object(name), is_program(is_program) {}

  const bool is_program;
  // Programs that it is attached to; views of it. Guarded by the namespace's mutex.
  uint32_t use_count = 0;
};

// The mutex guards the fields of these two.
struct gles_shader final : gles_program_namespace_object {
  gles_shader(GLuint name, RefPtr<gles_shader_object> record)
      : gles_program_namespace_object(name, false), stage(record->stage), record(std::move(record)) {}

  const ProgramStage stage;
  RefPtr<gles_shader_object> record;
};

// Its version advances with every successful link.
struct gles_program_object final : gles_program_namespace_object {
  explicit gles_program_object(GLuint name) : gles_program_namespace_object(name, true) {}

  PerStage<RefPtr<gles_shader>> attached;
  gles_attribute_bindings bindings = {{"gl_VertexID", gles_limits::kVertexAttribs},
                                      {"gl_InstanceID", gles_limits::kVertexAttribs + 1}};
  gles_xfb_request xfb;
  bool separable = false;
  bool binary_retrievable_hint = false;

  bool validate_status = false;
  std::string log;
  RefPtr<gles_program_executable> executable;  // Null unless the last link succeeded.
  RefPtr<gles_program_executable> last_good;   // Those who use the program go on with this after a link that failed.
  std::atomic<uint32_t> xfb_use_count = 0;
};

// Transform feedback that captures a program's outputs counts itself as a use, and a program in use is not linked
// again. Use gives the new count.
inline uint32_t gles_program_xfb_use(gles_program_object& program) { return ++program.xfb_use_count; }
inline void gles_program_xfb_unuse(gles_program_object& program) { --program.xfb_use_count; }

// Binds the attribute of the name to the index from the next link on, in place of an earlier binding of the name.
void gles_program_add_binding(gles_program_object& program, uint32_t index, std::string_view name);

// Null after raising an error.
RefPtr<gles_program_object> gles_program_lookup(gles_context& ctx, GLuint name);
RefPtr<gles_shader> gles_shader_lookup(gles_context& ctx, GLuint name);

// A program, with its mutex held for as long as this lives. False after raising an error.
class LockedProgram {
 public:
  LockedProgram(gles_context& ctx, GLuint name) : program_(gles_program_lookup(ctx, name)) {
    if (program_) lock_ = std::unique_lock(program_->mutex);
  }

  explicit operator bool() const { return static_cast<bool>(program_); }
  gles_program_object* operator->() const { return program_.get(); }
  gles_program_object& operator*() const { return *program_; }
  // Null when it is not linked.
  const gles_program_interface* interface() const {
    return program_->executable ? &program_->executable->interface() : nullptr;
  }

 private:
  RefPtr<gles_program_object> program_;
  std::unique_lock<cutils_mutex> lock_;
};

// A context's use of a linked program, which keeps the program's name alive. Make and drop it with no lock held.
class gles_program_view {
 public:
  gles_program_view() = default;
  gles_program_view(gles_context& ctx, RefPtr<gles_program_object> program);
  gles_program_view(gles_program_view&& other) noexcept { swap(other); }
  gles_program_view& operator=(gles_program_view other) noexcept {
    swap(other);
    return *this;
  }
  ~gles_program_view();

  explicit operator bool() const { return static_cast<bool>(program_); }
  gles_program_object* program() const { return program_.get(); }
  GLuint name() const { return program_ ? program_->name : 0; }

  // Of the last successful link. Null for an empty view.
  gles_program_executable* executable() {
    gles_program_view_refresh_if_stale();
    return executable_.get();
  }

 private:
  // After a link of the program, takes the executable of its last successful link.
  void gles_program_view_refresh_if_stale() {
    if (program_ && version_seen_ != program_->version.load(std::memory_order_relaxed)) gles_program_view_refresh();
  }
  void gles_program_view_refresh();
  void swap(gles_program_view& other);

  gles_object_namespace* names_ = nullptr;
  RefPtr<gles_program_object> program_;
  RefPtr<gles_program_executable> executable_;
  uint32_t version_seen_ = 0;
};

struct gles_pipeline {
  explicit gles_pipeline(GLuint name) : name(name) {}

  const GLuint name;
  // Unique within the context to this object and this choice of stage programs, even after the name is reused.
  uint64_t generation = 0;
  gles_label label;
  gles_program_view active_program;
  PerStage<gles_program_view> stage_programs;

  // What was found for these executables of the stages' programs, and of the active program.
  PerStage<RefPtr<gles_program_executable>> stage_executables;
  RefPtr<gles_program_executable> active_executable;
  RefPtr<gles_program_state> graphics_state;
  bool checked = false;
  Message problem = Message::NoError;

  // As of the last glValidateProgramPipeline or draw.
  bool validated = false;
  Message validation_message = Message::NoError;
};

// A pipeline object for the name, with a generation of its own; null when memory ran out. The name's namespace does not
// hold it yet.
gles_pipeline* gles_pipeline_create(gles_context& ctx, GLuint name);
// Frees the pipeline, and drops what it keeps of its programs. Null is ignored.
void gles_pipeline_destroy(gles_pipeline* pipeline);

struct gles_program_context {
  gles_program_view current;
  gles_object_namespace pipelines;
  gles_pipeline* bound_pipeline = nullptr;
  uint64_t last_pipeline_generation = 0;
};

// What a program's info log says. LinkLog is what the last link of a set of stages logged; the others are fixed texts.
enum class ProgramLog : uint8_t {
  None,
  LinkLog,
  MissingVertexShader,
  InvalidVertexShader,
  MissingFragmentShader,
  InvalidFragmentShader,
  InvalidComputeShader,
  MissingControlShader,
  InvalidControlShader,
  MissingEvaluationShader,
  InvalidEvaluationShader,
  InvalidGeometryShader,
  MissingShader,
  ComputeMixedWithGraphics,
  CaptureWithoutVertices,
  SamplerTypesShareUnit,
  IncompleteProgram,
  BadBinary,
};
// With the program's mutex held. `stages` is needed for LinkLog only.
void gles_program_set_log(gles_program_object& program, ProgramLog message,
                          const gles_program_stages* stages = nullptr);

// With the program's mutex held. Links `stages`, and makes the outcome the program's executable and log.
void gles_program_link_core(gles_context& ctx, gles_program_object& program, gles_program_stages& stages);
// Empty when the heap has no room for it.
std::vector<uint8_t> gles_program_binary_write(cmem_heap& heap, const gles_program_stages& stages);

// Null for what is no shader type.
std::optional<ProgramStage> gles_stage_of_shader_type(GLenum type);

// Copies as much as fits with a terminator. `length` and, when `capacity` is 0, `destination` may be null.
void gles_copy_text(std::string_view text, GLsizei capacity, GLsizei* length, GLchar* destination);

// False after raising an error.
bool gles_program_change_allowed(gles_context& ctx);

// After any change of the programs that the pipeline runs: a new generation, and a validation and merged state to come.
void gles_pipeline_invalidate(gles_context& ctx, gles_pipeline& pipeline);
// Takes the executables that the stages' programs and the active program have now, and invalidates the pipeline when a
// relink changed one.
void gles_pipeline_refresh(gles_context& ctx, gles_pipeline& pipeline);
// Takes the executables that the stages' programs have now, and checks that they fit together.
bool gles_pipeline_validate(gles_context& ctx, gles_pipeline& pipeline, bool raise_errors);
// Of a valid pipeline. Null after raising an error.
gles_program_state* gles_pipeline_merged_state(gles_context& ctx, gles_pipeline& pipeline);

// ---- For the draw path

// The graphics stages that the current program has, or else the bound pipeline.
gles_draw_stages gles_draw_stages_for_draw(gles_context& ctx);
// The compute stage, likewise.
gles_draw_stages gles_draw_stages_for_dispatch(gles_context& ctx);
// The program that runs a stage, likewise; null when none does.
gles_program_object* gles_program_of_stage(gles_context& ctx, ProgramStage stage);

// False when nothing is to be drawn, with or without an error.
bool gles_draw_stages_check_vertex(gles_context& ctx, const gles_draw_stages& stages);
// Lists the texture and image units that the draw's programs use.
void gles_program_collect_texture_units(gles_draw_record& draw);

// Held by a draw or dispatch from the moment it writes what it alone gives its programs' shared uniform storage (the
// built-in uniforms, the addresses of its buffers) until its jobs hold their copies of that storage, so that contexts
// drawing one program at once each draw with their own values. It locks the draw's programs in address order, and
// unlocks them when it ends.
class gles_program_draw_lock {
 public:
  gles_program_draw_lock() = default;
  gles_program_draw_lock(const gles_program_draw_lock&) = delete;
  gles_program_draw_lock& operator=(const gles_program_draw_lock&) = delete;
  ~gles_program_draw_lock() {
    if (first_) first_->unlock();
    if (other_count_) [[unlikely]]
      unlock_others();
  }

  // Once, before the draw writes any of it.
  void lock(const gles_draw_stages& stages) {
    // Without a pipeline or the fixed-function pair, the program of the first stage runs them all.
    if (stages.from_pipeline || stages.state) [[unlikely]]
      return lock_each(stages);
    first_ = &stages.executables[stages.mask.first()]->draw_mutex;
    first_->lock();
  }

 private:
  void lock_each(const gles_draw_stages& stages);
  void unlock_others();

  cutils_light_mutex* first_ = nullptr;
  std::array<cutils_light_mutex*, kProgramStageCount - 1> others_;
  unsigned other_count_ = 0;
};

// Gives the primary draw state the programs with their uniforms and buffers, once the textures have been prepared.
// The caller holds a gles_program_draw_lock of the draw's stages until its jobs are built. False when nothing is to be
// drawn.
bool gles_program_bind_for_draw(gles_context& ctx, gles_draw_record& draw);
// The same for a compute dispatch.
bool gles_program_bind_for_dispatch(gles_context& ctx, gles_draw_record& dispatch);

}  // namespace quor
