// The lives of shader and program objects.

#include "cpom/draw_state.h"
#include "gles/context/draw_services.h"
#include "gles/context/modules.h"
#include "gles/program/program.h"

namespace quor {
namespace {

using Object = gles_program_namespace_object;

// In the order in which glGetAttachedShaders lists them.
constexpr std::pair<GLenum, ProgramStage> kShaderTypes[] = {
    {GL_VERTEX_SHADER, ProgramStage::Vertex},
    {GL_FRAGMENT_SHADER, ProgramStage::Fragment},
    {GL_COMPUTE_SHADER, ProgramStage::Compute},
    {GL_TESS_CONTROL_SHADER, ProgramStage::TessControl},
    {GL_TESS_EVALUATION_SHADER, ProgramStage::TessEvaluation},
    {GL_GEOMETRY_SHADER, ProgramStage::Geometry},
};

// Shaders and programs share one set of names across the share group, so each lookup must also
// check which kind it has found.
gles_object_namespace& names_of(gles_context& ctx) { return ctx.share_group->programs; }

// These four want the namespace's mutex held.

Object* find(gles_object_namespace& names, GLuint name) {
  return static_cast<Object*>(gles_ns_find<gles_object>(names, name));
}

// Declared ahead because the two call each other: removing a program drops its uses of its
// shaders, which may remove those in turn.
void drop_use(gles_object_namespace& names, Object& object);

void remove_if_unused(gles_object_namespace& names, Object& object) {
  // The last test guards against a second removal. Two threads may both look up an object and then
  // delete it; once the first has removed it, the name is free or belongs to another object, and
  // the second must not release anything.
  if (!object.deleted || object.use_count || find(names, object.name) != &object) return;
  if (object.is_program) {
    // The namespace's mutex is taken before an object's, here and wherever both are held. The
    // reverse order could deadlock.
    std::scoped_lock lock(object.mutex);
    for (RefPtr<gles_shader>& slot : static_cast<gles_program_object&>(object).attached) {
      // The local reference keeps the shader alive while drop_use works on it, though the slot has
      // let go.
      if (RefPtr<gles_shader> shader = std::move(slot)) drop_use(names, *shader);
    }
  }
  gles_ns_delete_name(names, object.name);
  // Gives up the namespace's own reference. The memory stays for as long as some RefPtr still
  // holds the object.
  gles_object_release(&object);
}

// A shader deleted while attached to one program has a use count of 1 and keeps its name.
// Detaching it brings the count to 0 and removes it here.
void drop_use(gles_object_namespace& names, Object& object) {
  --object.use_count;
  remove_if_unused(names, object);
}

template <typename Kind>
RefPtr<Kind> lookup(gles_context& ctx, GLuint name) {
  constexpr bool kProgram = std::is_same_v<Kind, gles_program_object>;
  if (name == 0)
    return gles_refuse<RefPtr<Kind>>(ctx, GL_INVALID_VALUE, kProgram ? Message::ProgramIsZero : Message::ShaderIsZero);
  std::unique_lock lock(names_of(ctx).mutex);
  Object* object = find(names_of(ctx), name);
  // The reference is taken while the mutex is held, so that another thread cannot free the object
  // between finding and keeping it.
  if (object && object->is_program == kProgram) return RefPtr(static_cast<Kind*>(object));
  // The debug callback may call back into GL.
  lock.unlock();
  // Without the lock the object may be gone already, so the pointer is only compared with null. A
  // name of the other kind is GL_INVALID_OPERATION, an unknown one GL_INVALID_VALUE.
  if (object)
    return gles_refuse<RefPtr<Kind>>(ctx, GL_INVALID_OPERATION, kProgram ? Message::NotAProgram : Message::NotAShader);
  return gles_refuse<RefPtr<Kind>>(ctx, GL_INVALID_VALUE, kProgram ? Message::UnknownProgram : Message::UnknownShader);
}

template <typename Kind, typename... Arguments>
GLuint gles_program_object_create(gles_context& ctx, Arguments... arguments) {
  gles_object_namespace& names = names_of(ctx);
  std::unique_lock lock(names.mutex);
  GLuint name = 0;
  if (gles_ns_gen_names(names, {&name, 1})) {
    gles_object* object = cmem_new<Kind>(ctx.heap, name, arguments...);
    if (object && gles_ns_insert(names, name, object)) return name;
    cmem_delete(object);
    // The name was reserved before the object existed, so a failed allocation or insertion has to
    // give it back.
    gles_ns_delete_name(names, name);
  }
  // The error is raised unlocked for the same reason as in `lookup`.
  lock.unlock();
  return gles_refuse<GLuint>(ctx, GL_OUT_OF_MEMORY, Message::OutOfCpuMemory);
}

template <typename Kind>
void delete_object(gles_context& ctx, GLuint name) {
  // Deleting 0 does nothing, whereas `lookup` would raise an error for it.
  RefPtr<Kind> object = name ? lookup<Kind>(ctx, name) : nullptr;
  if (!object) return;
  std::scoped_lock lock(names_of(ctx).mutex);
  // The mark alone removes nothing while a program holds the shader or a view holds the program.
  // The last drop_use finishes the job.
  object->deleted = true;
  remove_if_unused(names_of(ctx), *object);
}

bool is_object(gles_context& ctx, GLuint name, bool is_program) {
  std::scoped_lock lock(names_of(ctx).mutex);
  Object* object = find(names_of(ctx), name);
  return object && object->is_program == is_program;
}

void visit_label(gles_context& ctx, GLuint name, bool is_program, const gles_label_visitor& visit) {
  std::unique_lock lock(names_of(ctx).mutex);
  Object* object = find(names_of(ctx), name);
  // The visitor runs under the namespace's mutex when it gets a label, so it must not look up
  // names itself. It gets null only after the unlock.
  if (object && object->is_program == is_program) return visit(&object->label);
  lock.unlock();
  visit(nullptr);
}

}  // namespace

// ---- Views

gles_program_view::gles_program_view(gles_context& ctx, RefPtr<gles_program_object> program)
    : names_(&names_of(ctx)), program_(std::move(program)) {
  if (!program_) return;
  std::scoped_lock lock(names_->mutex);
  // The use keeps a deleted program and its name alive while the view holds it. The refresh locks
  // the program inside the namespace's lock, in the usual order.
  ++program_->use_count;
  gles_program_view_refresh();
}

gles_program_view::~gles_program_view() {
  if (!program_) return;
  std::scoped_lock lock(names_->mutex);
  // This may remove the program's name and drop its shaders, but `program_` still holds a
  // reference, so the object outlives the call.
  drop_use(*names_, *program_);
}

void gles_program_view::gles_program_view_refresh() {
  std::scoped_lock lock(program_->mutex);
  // Takes `last_good` and not `executable`, which is null after a failed link. The version is read
  // under the same lock, so that the two belong together.
  executable_ = program_->last_good;
  version_seen_ = program_->version;
}

// The use counts stay as they are, because each program's use moves along with its pointer.
void gles_program_view::swap(gles_program_view& other) {
  std::swap(names_, other.names_);
  std::swap(program_, other.program_);
  std::swap(executable_, other.executable_);
  std::swap(version_seen_, other.version_seen_);
}

// ---- The module

Result gles_program_module_init(gles_context& ctx) {
  cmem_ptr<gles_program_context> programs(cmem_new<gles_program_context>(ctx.heap));
  if (!programs) return Result::OutOfMemory;
  // A failure returns here with `programs` still the owner, so the memory is freed and
  // ctx.programs is not set.
  TRY(gles_ns_init(ctx, programs->pipelines));
  ctx.programs = programs.release();
  return Result::Ok;
}

void gles_program_module_term(gles_context& ctx) {
  // The draw state lets go of its program before the pipelines and the module's data are
  // destroyed. The current view goes with that data, and its destructor locks the share group's
  // names, so the share group must still exist.
  gles_draw_state_set_program(*ctx.draw_state, nullptr);
  gles_ns_for_each<gles_pipeline>(ctx.programs->pipelines,
                                  [](gles_pipeline& pipeline) { gles_pipeline_destroy(&pipeline); });
  cmem_delete(std::exchange(ctx.programs, nullptr));
}

RefPtr<gles_program_object> gles_program_lookup(gles_context& ctx, GLuint name) {
  return lookup<gles_program_object>(ctx, name);
}
RefPtr<gles_shader> gles_shader_lookup(gles_context& ctx, GLuint name) { return lookup<gles_shader>(ctx, name); }

GLuint gles_current_program_name(const gles_context& ctx) { return ctx.programs->current.name(); }

void gles_shader_label_apply(gles_context& ctx, GLuint name, const gles_label_visitor& visit) {
  visit_label(ctx, name, false, visit);
}
void gles_program_label_apply(gles_context& ctx, GLuint name, const gles_label_visitor& visit) {
  visit_label(ctx, name, true, visit);
}

std::optional<ProgramStage> gles_stage_of_shader_type(GLenum type) {
  for (auto [shader_type, stage] : kShaderTypes) {
    if (shader_type == type) return stage;
  }
  return std::nullopt;
}

void gles_copy_text(std::string_view text, GLsizei capacity, GLsizei* length, GLchar* destination) {
  size_t count = 0;
  if (destination && capacity > 0) {
    // One character is kept for the terminator: "abc" with a capacity of 3 becomes "ab" and a
    // length of 2. The length never counts the terminator, and is 0 when there is nowhere to
    // write.
    count = text.copy(destination, capacity - 1);
    destination[count] = '\0';
  }
  if (length) *length = count;
}

bool gles_program_change_allowed(gles_context& ctx) {
  return !gles_xfb_is_active(ctx) || gles_xfb_is_paused(ctx) ||
         gles_refuse(ctx, GL_INVALID_OPERATION, Message::ProgramChangeDuringXfb);
}

// ---- Entries

GLuint gles_create_program(gles_context& ctx) { return gles_program_object_create<gles_program_object>(ctx); }

GLuint gles_create_shader(gles_context& ctx, GLenum type) {
  std::optional<ProgramStage> stage = gles_stage_of_shader_type(type);
  if (!stage) return gles_refuse<GLuint>(ctx, GL_INVALID_ENUM, Message::BadShaderType);
  // Made before a name is taken, so a failure here leaves the namespace as it was.
  RefPtr<gles_shader_object> record = gles_shader_object_create(ctx.device, *stage, true, true);
  if (!record) return gles_refuse<GLuint>(ctx, GL_OUT_OF_MEMORY, Message::OutOfCpuMemory);
  return gles_program_object_create<gles_shader>(ctx, record);
}

void gles_delete_program(gles_context& ctx, GLuint program) { delete_object<gles_program_object>(ctx, program); }
void gles_delete_shader(gles_context& ctx, GLuint shader) { delete_object<gles_shader>(ctx, shader); }

GLboolean gles_is_program(gles_context& ctx, GLuint program) { return is_object(ctx, program, true); }
GLboolean gles_is_shader(gles_context& ctx, GLuint shader) { return is_object(ctx, shader, false); }

void gles_attach_shader(gles_context& ctx, GLuint program_name, GLuint shader_name) {
  RefPtr<gles_program_object> program = gles_program_lookup(ctx, program_name);
  // The shader is looked up only when the program was found, so a call with two bad names raises
  // one error.
  RefPtr<gles_shader> shader = program ? gles_shader_lookup(ctx, shader_name) : nullptr;
  if (!shader) return;
  // The reason is carried out of the block because the error may run the debug callback, which
  // must not happen under these locks.
  Message refusal;
  {
    std::scoped_lock names_lock(names_of(ctx).mutex);
    std::scoped_lock lock(program->mutex);
    RefPtr<gles_shader>& slot = program->attached[shader->stage];
    if (!slot) {
      // An attachment counts as a use, which gles_detach_shader or the program's removal gives
      // back through drop_use.
      ++shader->use_count;
      slot = shader;
      return;
    }
    refusal = slot == shader ? Message::ShaderAlreadyAttached : Message::ShaderTypeAlreadyAttached;
  }
  gles_set_error(ctx, GL_INVALID_OPERATION, refusal);
}

void gles_detach_shader(gles_context& ctx, GLuint program_name, GLuint shader_name) {
  RefPtr<gles_program_object> program = gles_program_lookup(ctx, program_name);
  RefPtr<gles_shader> shader = program ? gles_shader_lookup(ctx, shader_name) : nullptr;
  if (!shader) return;
  {
    std::scoped_lock names_lock(names_of(ctx).mutex);
    std::scoped_lock lock(program->mutex);
    if (RefPtr<gles_shader>& slot = program->attached[shader->stage]; slot == shader) {
      slot.reset();
      // The detached shader may lose its name here if it was deleted earlier. The local `shader`
      // keeps the object itself alive until the return.
      return drop_use(names_of(ctx), *shader);
    }
  }
  gles_set_error(ctx, GL_INVALID_OPERATION, Message::ShaderNotAttached);
}

void gles_get_attached_shaders(gles_context& ctx, GLuint name, GLsizei max_count, GLsizei* count, GLuint* shaders) {
  if (max_count < 0) return gles_set_error(ctx, GL_INVALID_VALUE, Message::NegativeMaxCount);
  LockedProgram program(ctx, name);
  if (!program) return;
  GLsizei found = 0;
  for (auto [type, stage] : kShaderTypes) {
    // Once `max_count` shaders are found the rest are skipped: vertex and fragment with a maximum
    // of 1 lists the vertex shader and reports 1. Without an output array they are still counted.
    if (!program->attached[stage] || found == max_count) continue;
    if (shaders) shaders[found] = program->attached[stage]->name;
    ++found;
  }
  if (count) *count = found;
}

void gles_use_program(gles_context& ctx, GLuint name) {
  if (!gles_program_change_allowed(ctx)) return;
  RefPtr<gles_program_object> program;
  if (name != 0) {
    LockedProgram locked(ctx, name);
    if (!locked) return;
    if (!locked->executable) return gles_set_error(ctx, GL_INVALID_OPERATION, Message::ProgramNotLinked);
    // This reference outlives `locked`, whose lock must be gone before the view is made below: the
    // view's constructor locks the namespace first and then the program.
    program = RefPtr(&*locked);
  }
  if (program != ctx.programs->current.program()) ctx.programs->current = gles_program_view(ctx, std::move(program));
}

// A change of GL_PROGRAM_SEPARABLE counts from the next link, which copies the flag. The present
// executable keeps the value it was linked with.
void gles_program_parameteri(gles_context& ctx, GLuint name, GLenum pname, GLint value) {
  LockedProgram program(ctx, name);
  if (!program) return;
  if (pname != GL_PROGRAM_BINARY_RETRIEVABLE_HINT && pname != GL_PROGRAM_SEPARABLE)
    return gles_set_error(ctx, GL_INVALID_ENUM, Message::BadPname);
  if (value != GL_FALSE && value != GL_TRUE) return gles_set_error(ctx, GL_INVALID_VALUE, Message::ValueNotBoolean);
  (pname == GL_PROGRAM_SEPARABLE ? program->separable : program->binary_retrievable_hint) = value;
}

void gles_get_shaderiv(gles_context& ctx, GLuint name, GLenum pname, GLint* params) {
  if (!params) return gles_set_error(ctx, GL_INVALID_VALUE, Message::NullOutput);
  RefPtr<gles_shader> shader = gles_shader_lookup(ctx, name);
  if (!shader) return;
  // The record is read under the shader's own mutex, which a link also holds while it uses the
  // record.
  std::scoped_lock lock(shader->mutex);
  const gles_shader_object& record = *shader->record;
  switch (pname) {
    // The search cannot miss, because gles_create_shader takes the stage from this same table.
    case GL_SHADER_TYPE:
      *params = std::ranges::find(kShaderTypes, shader->stage, &std::pair<GLenum, ProgramStage>::second)->first;
      break;
    case GL_DELETE_STATUS: *params = shader->deleted; break;
    case GL_COMPILE_STATUS: *params = record.compile_status; break;
    case GL_INFO_LOG_LENGTH: *params = record.log.size(); break;
    // A shader that was given no source reports 0, while one whose source is empty text reports 1,
    // for the terminator.
    case GL_SHADER_SOURCE_LENGTH: *params = record.source.lengths.empty() ? 0 : record.source.text.size() + 1; break;
    default: gles_set_error(ctx, GL_INVALID_ENUM, Message::BadPname);
  }
}

}  // namespace quor
