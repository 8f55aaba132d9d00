#include "gles/draw/draw.h"

#include <cstring>

#include "cframe/jobs/tiling.h"
#include "gles/context/buffer/buffer.h"
#include "gles/context/state/state.h"
#include "gles/context/sync/transfer.h"
#include "gles/draw/emulation/emulation.h"
#include "gles/draw/vertex/vertex_array.h"
#include "gles/draw/xfb.h"
#include "gles/framebuffer/framebuffer.h"
#include "gles/framebuffer/query.h"
#include "gles/texture/draw_textures.h"

namespace quor {
namespace {

using enum ProgramStage;

constexpr uint32_t kArraysCommandSize = 4 * sizeof(GLuint);
constexpr uint32_t kElementsCommandSize = 5 * sizeof(GLuint);
// The words of an indirect command. A draw of arrays has its first vertex in place of the first index and its reserved
// word in place of the base vertex, and is a word shorter.
struct gles_draw_command {
  GLuint count;
  GLuint instances;
  GLuint first;
  GLint base_vertex;
  GLuint reserved;
};
static_assert(sizeof(gles_draw_command) == kElementsCommandSize);

// The counts of an indirect draw stay in its buffer; the capture measures its room for three vertices of two instances.
constexpr uint64_t kIndirectCaptureVertices = 3 * 2;

gpu::IndexType index_type_of(GLenum type) {
  switch (type) {
    case GL_UNSIGNED_BYTE: return gpu::IndexType::U8;
    case GL_UNSIGNED_SHORT: return gpu::IndexType::U16;
    case GL_UNSIGNED_INT: return gpu::IndexType::U32;
    default: return gpu::IndexType::None;
  }
}

PrimitiveClass class_of(GLenum base_mode) {
  if (base_mode == GL_POINTS) return PrimitiveClass::Points;
  return base_mode == GL_LINES ? PrimitiveClass::Lines : PrimitiveClass::Triangles;
}

// Each step gives false when the draw ends there, with or without an error.
class Dispatcher {
 public:
  Dispatcher(gles_context& ctx, const gles_draw_call& call)
      : ctx_(ctx), call_(&call), draw_(gles_draw_record_begin(ctx)) {
    // The fixed-function programs of GLES 1.x are chosen once the state is known.
    draw_.stages = ctx.api == ApiKind::Gles1 ? gles_draw_stages{} : gles_draw_stages_for_draw(ctx);
  }

  void run() {
    if (!check_arguments() || !find_topologies()) return;
    // Without an instance nothing is drawn, but the arguments are still checked.
    if (!call_->instances || !bind_state() || !prepare_capture()) return;
    if (!count_ && !call_->indirect) return;
    if (!check_views() || !has_effect() || !fits_tiler_heap() || !prepare_vertices() || !build_jobs() ||
        !gles_draw_submit(ctx_, draw_))
      return;
    if (captures() && !emulates_capture() && ctx_.status.has(DrawStatus::PrimitivesWrittenQuery))
      gles_xfb_query_account(ctx_, output_.tiled_as, count_, call_->instances);
  }

 private:
  bool has(ProgramStage stage) const { return draw_.stages.mask.has(stage); }
  const gles_linked_program& program(ProgramStage stage) const { return draw_.stages.executables[stage]->program(); }
  bool amplifies() const { return draw_.stages.mask.has_any({TessEvaluation, Geometry}); }
  bool captures() const { return ctx_.status.has(DrawStatus::TransformFeedback); }
  bool emulates_capture() const { return captures() && gles_draw_state_xfb_emulation(*ctx_.draw_state); }
  bool rasterizes() const {
    return has(Fragment) && !ctx_.status.has_any(DrawStatus::RasterizerDiscard | DrawStatus::EmptyClipBox);
  }
  bool refuse(Message message) const { return gles_refuse(ctx_, GL_INVALID_OPERATION, message); }
  // The context reports GL_PRIMITIVE_RESTART_FOR_PATCHES_SUPPORTED as false, so in a list of patches the largest index
  // of the type is a vertex like any other.
  bool restarts() const {
    return ctx_.is_enabled(Capability::PrimitiveRestart) && call_->index_type && call_->mode != GL_PATCHES;
  }

  bool check_arguments() {
    if (call_->index_type) {
      params_.index_type = index_type_of(*call_->index_type);
      if (params_.index_type == gpu::IndexType::None) return gles_refuse(ctx_, GL_INVALID_ENUM, Message::BadType);
    }
    if (call_->indirect) {
      if (!gles_current_vao(ctx_).name) return refuse(Message::IndirectWithDefaultVertexArray);
      if (!gles_vertex_array_all_backed(gles_current_vao(ctx_))) return refuse(Message::AttributesWithoutBuffers);
      return check_command();
    }
    return true;
  }

  bool gles_validate_draw_mode_for_stages(const std::optional<gles_topology>& input) const {
    if (!draw_.stages.mask) return true;
    if ((call_->mode == GL_PATCHES) != has(TessEvaluation))
      return refuse(has(TessEvaluation) ? Message::ModeNeedsNoTessellation : Message::ModeNeedsTessellation);
    if (!has(Geometry)) return true;
    std::optional<gles_topology> fed = has(TessEvaluation) ? gles_tess_output_topology(program(TessEvaluation)) : input;
    return (fed && fed->list_mode == gles_geometry_input_mode(program(Geometry))) ||
           refuse(Message::GeometryInputMismatch);
  }

  // What the GPU tiles: the primitives of the last stage that makes them.
  gles_topology gles_draw_topology() const {
    if (has(Geometry)) return gles_geometry_topology(program(Geometry));
    return has(TessEvaluation) ? gles_tess_output_topology(program(TessEvaluation)) : input_;
  }

  bool find_topologies() {
    std::optional<gles_topology> input = gles_topology_of(call_->mode, ctx_.vertex->patch_vertices);
    if (!gles_validate_draw_mode_for_stages(input)) return false;
    if (call_->count < 0) return gles_refuse(ctx_, GL_INVALID_VALUE, Message::NegativeCount);
    if (!input || (ctx_.api == ApiKind::Gles1 && call_->mode > GL_TRIANGLE_FAN))
      return gles_refuse(ctx_, GL_INVALID_ENUM, Message::BadMode);
    input_ = *input;
    output_ = gles_draw_topology();

    count_ = input_.primitive_count(call_->count) ? call_->count : 0;
    if (input_.is_list() && !call_->index_type) count_ -= count_ % input_.vertices;
    return true;
  }

  bool bind_state() {
    const PrimitiveClass primitive_class = call_->is_draw_tex ? PrimitiveClass::Points : class_of(output_.base_mode);
    gles_raster_set_primitive_class(ctx_, primitive_class);
    if (!gles_fb_begin_draw(ctx_, draw_)) return false;
    if (!(ctx_.api != ApiKind::Gles1 ? gles_draw_stages_check_vertex(ctx_, draw_.stages)
          : call_->is_draw_tex       ? ctx_.gles1->prepare_draw_tex(ctx_, draw_)
                                     : ctx_.gles1->prepare_draw(ctx_, draw_, primitive_class)))
      return false;
    program_lock_.lock(draw_.stages);
    return gles_textures_prepare_draw(ctx_, draw_, gles_program_collect_texture_units) &&
           gles_program_bind_for_draw(ctx_, draw_);
  }

  bool prepare_capture() {
    if (!captures()) return true;
    bool is_simple =
        !call_->index_type && !call_->indirect && call_->instances == 1 && !amplifies() && input_.is_list();
    // The fragment shader reads captured varyings from where they were written.
    JobSlot access = is_simple && rasterizes() ? JobSlot::Both : JobSlot::Geometry;
    return gles_xfb_check_draw(ctx_, draw_, output_.list_mode, !is_simple, captured_vertices(), access);
  }

  // What the capture must have room for. Only a draw captured directly is measured exactly; indexed and indirect draws
  // are always captured by the emulation, which stops at the end of the buffers, so their measure (the range or one
  // vertex an instance, the placeholder counts) only says that there is something to capture. A draw of no vertices,
  // indexed or not, records nothing and needs no room.
  uint64_t captured_vertices() const {
    if (call_->indirect) return kIndirectCaptureVertices;
    const uint64_t instances = call_->instances;
    if (!call_->index_type || !count_) return instances * count_;
    return instances * (call_->range ? call_->range->count() : 1);
  }

  // The tiler lists every primitive of every instance in the pass's heap, so a draw that the largest heap cannot hold
  // would make the whole pass fail at its flush: it is refused alone, and the pass keeps the other draws. What
  // tessellation, a geometry shader or an indirect command makes is counted on the GPU, which stops at the heap's end.
  bool fits_tiler_heap() {
    if (!rasterizes() || amplifies() || call_->indirect) return true;
    const uint64_t primitives = uint64_t{input_.primitive_count(count_)} * call_->instances;
    return cframe_tiler_heap_holds(primitives) || gles_refuse(ctx_, GL_OUT_OF_MEMORY, Message::OutOfGpuMemory);
  }

  bool check_views() {
    const uint32_t views = gles_draw_framebuffer(ctx_).view_count;
    if (program(Vertex).view_count != std::max(views, 1u)) return refuse(Message::ViewCountMismatch);
    if (!views) return true;
    if (has(Geometry)) return refuse(Message::MultiviewWithGeometry);
    if (captures()) return refuse(Message::MultiviewWithXfb);
    if (has(TessEvaluation)) return refuse(Message::MultiviewWithTessellation);
    if (ctx_.status.has(DrawStatus::TimerQuery)) return refuse(Message::MultiviewWithTimer);
    draw_.view_count = views;
    return true;
  }

  bool has_effect() const {
    return rasterizes() || captures() || ctx_.status.has(DrawStatus::PrimitivesGeneratedQuery);
  }

  // The checks of an indirect draw. A command that no pending GPU work writes or waits for, nor the indices that it
  // names, is read now and drawn as a direct draw would be, with its own counts; the others are left to the GPU, which
  // finds the lowest and the highest index and shades all the vertices between. Far indices would have it shade
  // millions, so an indexed command is read once that work has ended, unless it can name only indices of an element
  // buffer that nothing writes, which all lie close.
  [[gnu::cold]] bool check_command() {
    const uint32_t size = call_->index_type ? kElementsCommandSize : kArraysCommandSize;
    gles_buffer_record* buffer = ctx_.buffers->draw_indirect.get();
    command_ = gles_validate_indirect_offset(ctx_, draw_, buffer, *call_->indirect, size);
    if (!command_) return false;
    gles_buffer_record* elements = call_->index_type ? gles_current_vao(ctx_).element_buffer.get() : nullptr;
    if (call_->index_type && !elements) return refuse(Message::NoIndexBuffer);
    // Another context may have given the indices new storage, of another size, since this one last drew them, and the
    // application may have written them through a persistent mapping since their ranges were found.
    if (elements && !gles_buffer_check_usable(*elements)) return false;
    // A server wait holds back the GPU, which then reads the command; the CPU has to wait for the fence.
    const bool waits = gles_transfer_dependency(ctx_) || (elements && gles_dependency_busy(elements->deps));
    const bool busy = waits || gles_dependency_busy(buffer->deps);
    if (busy && (!elements || (!waits && !indices_spread_far(*elements)))) return true;
    return gles_draw_indirect_on_cpu(*buffer, size);
  }

  bool indices_spread_far(gles_buffer_record& elements) const {
    return gles_index_buffer_spreads_far(elements, params_.index_type,
                                         restarts() ? gpu::RestartMode::AllOnes : gpu::RestartMode::None);
  }

  // Reads the command and goes on as its direct form. Counts beyond those that a direct draw takes, and vertex numbers
  // that pass 2^32, stay with the GPU. Indices beyond the element buffer draw nothing.
  bool gles_draw_indirect_on_cpu(gles_buffer_record& buffer, uint32_t size) {
    cobj_mapping mapping;
    if (!gles_buffer_map_for_reading(buffer, {uint64_t(*call_->indirect), size}, mapping)) return false;
    gles_draw_command command = {};
    std::memcpy(&command, mapping.data, size);
    if (command.count > INT32_MAX || command.instances > INT32_MAX) return true;
    if (!call_->index_type && uint64_t{command.first} + command.count > uint64_t{UINT32_MAX} + 1) return true;
    gles_draw_call& direct = direct_.emplace(*call_);
    direct.indirect.reset();
    direct.count = static_cast<GLsizei>(command.count);
    direct.instances = static_cast<GLsizei>(command.instances);
    call_ = &direct;
    command_ = 0;
    if (!call_->index_type) {
      direct.first = command.first;
      return true;
    }
    const uint64_t index_size = gpu::index_size(params_.index_type);
    const uint64_t offset = uint64_t{command.first} * index_size;
    if (offset + uint64_t{command.count} * index_size > gles_current_vao(ctx_).element_buffer->size) return false;
    direct.indices = reinterpret_cast<const void*>(static_cast<uintptr_t>(offset));
    direct.base_vertex = command.base_vertex;
    return true;
  }

  // The counts are placeholders: the GPU writes the buffer's into the jobs, so the parameters name one vertex.
  bool prepare_indirect() {
    gles_draw_params_init(params_, output_.tiled_as, 0, 0, 1);
    params_.rewritten = true;
    params_.instance_count = 1;
    if (!call_->index_type) return true;
    gles_vertex_array& vao = gles_current_vao(ctx_);
    if (!gles_resource_add_buffer(draw_, *vao.element_buffer, JobSlot::Geometry)) return false;
    vao.descriptors.index_address = vao.element_buffer->address();
    params_.index_count =
        std::min<uint64_t>(vao.element_buffer->size / gpu::index_size(params_.index_type), UINT32_MAX);
    return params_.index_count != 0;
  }

  bool prepare_direct() {
    gles_draw_params_init(params_, output_.tiled_as, call_->first, call_->base_vertex, count_);
    if (call_->instances > 1) {
      params_.instance_count = call_->instances;
      params_.primitive_stride = gpu::PaddedCount::at_least(input_.primitive_count(count_));
    }
    if (!call_->index_type) return true;
    params_.index_count = count_;
    return gles_prepare_indexed_vertices(ctx_, draw_, call_->indices, call_->range, params_);
  }

  bool prepare_vertices() {
    gles_draw_set_frame(ctx_, draw_);
    if (restarts()) params_.restart = gpu::RestartMode::AllOnes;
    if (!(call_->indirect ? prepare_indirect() : prepare_direct())) return false;
    // Nothing that the vertices are prepared with changes what the draw needs.
    emulated_ = needs_emulation();
    set_vertex_inputs();
    if (call_->index_type && !emulated_ && gles_vertex_pack_prepare(ctx_, draw_, program(Vertex), params_)) return true;
    return gles_vao_prepare_draw(ctx_, draw_, ctx_.vertex->inputs.read_mask, params_);
  }

  // A packed copy interleaves every attribute, and keeps all 32 bits of a float unless the program takes it at half
  // precision. The fixed-function programs tell only what they read, so their draws are never packed.
  void set_vertex_inputs() {
    const gles_linked_program& vertex = program(Vertex);
    const AttribMask read = vertex.attribute_mask;
    if (ctx_.api == ApiKind::Gles1) return gles_set_program_vertex_inputs(ctx_, read);
    gles_set_program_vertex_inputs(ctx_, read, read, read & ~vertex.half_attribute_mask, read);
  }

  bool needs_emulation() const {
    return amplifies() || call_->indirect || input_.has_adjacency() || emulates_capture() ||
           ctx_.status.has(DrawStatus::PrimitivesGeneratedQuery);
  }

  bool build_jobs() {
    params_.flags |= draw_.flags;
    params_.view_count = draw_.view_count;
    params_.discard = !rasterizes();
    params_.capture = captures();
    draw_.jobs.vertex_count = std::min<uint64_t>(uint64_t{count_} * call_->instances, UINT32_MAX);
    if (params_.discard) draw_.jobs.written = draw_.jobs.read = 0;

    if (ctx_.api == ApiKind::Gles1 && !gles_check(ctx_, ctx_.gles1->upload_constants(ctx_))) return false;
    gles_draw_block* block;
    if (!gles_check(ctx_, gles_builtin_draw_update(ctx_, draw_.stages, params_.vertices.first, block))) return false;
    const bool tells_runs = block && !params_.vertex_runs.runs.empty();
    if (tells_runs && !gles_check(ctx_, gles_vertex_runs_tell_first_vertices(ctx_, *block, params_))) return false;
    if (emulated_) return build_emulated(block);
    // Only this draw may repeat the last one: the others change the block on their way.
    gles_draw_state& state = *ctx_.draw_state;
    gles_draw_state_set_generation(state, gles_draw_generation(ctx_));
    const Result built = gles_draw_state_build_job(state, params_, draw_.jobs);
    gles_draw_state_set_generation(state, 0);
    return gles_check(ctx_, built);
  }

  // Describes the draw to the passes around its jobs.
  bool build_emulated(gles_draw_block* block) {
    gles_emu_record emu(ctx_, draw_, block);
    const bool indexed = params_.index_type != gpu::IndexType::None;
    emu.instances = std::max(params_.instance_count, 1u);
    emu.count_primitives = ctx_.status.has(DrawStatus::PrimitivesGeneratedQuery);
    emu.emulate_xfb = emulates_capture();
    emu.indirect = command_ != 0;
    emu.tessellation = has(TessEvaluation);
    emu.geometry = has(Geometry);
    if (emu.indirect) emu.indirect_offset = *call_->indirect;
    emu.count = indexed ? params_.index_count : params_.vertices.count();
    emu.range_vertices = params_.vertices.count();
    emu.range_bias = indexed ? params_.vertices.first - params_.base_vertex : 0;
    emu.padded_code = params_.instance_stride;
    emu.eliminate_adjacency = input_.has_adjacency() && !emu.geometry;
    emu.index_type = {params_.index_type, params_.restart != gpu::RestartMode::None};
    if (emu.tessellation) emu.patches = emu.indirect ? 1 : input_.primitive_count(emu.count);
    if (emu.geometry) {
      const gles_linked_program& geometry = program(Geometry);
      emu.geometry_input_type = *gles_topology_of(gles_geometry_input_mode(geometry));
      emu.layered = geometry.geometry.layered_rendering;
      emu.static_counts = geometry.geometry_counts ? &*geometry.geometry_counts : nullptr;
    }
    emu.input = input_;
    emu.output = output_;
    return gles_emu_build_draw(emu, params_);
  }

  gles_context& ctx_;
  const gles_draw_call* call_;
  std::optional<gles_draw_call> direct_;  // That an indirect command read by the CPU stands for.
  gles_draw_record& draw_;
  gles_topology input_, output_;
  uint32_t count_ = 0;     // Of a direct draw, without the vertices that cannot complete a primitive.
  bool emulated_ = false;  // Known once the vertices are prepared.
  gles_draw_params params_;
  gpu::Address command_ = 0;
  gles_program_draw_lock program_lock_;
};

}  // namespace

void gles_draw(gles_context& ctx, const gles_draw_call& call) {
  if (gles_fb_require_complete(gles_draw_framebuffer(ctx))) Dispatcher(ctx, call).run();
}

}  // namespace quor
