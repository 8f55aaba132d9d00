// The indices of a direct draw, in an element buffer or in the application's memory.

#include "cpom/draw_state.h"
#include "cpom/linked_program.h"
#include "gles/context/draw_record.h"
#include "gles/draw/draw_context.h"
#include "gles/draw/vertex/index_ranges.h"
#include "gles/draw/vertex/vertex_array.h"
#include "gles/program/executable.h"

namespace quor {
namespace {

// Beyond so many vertices between the lowest and the highest for each index, shading them all costs more than reading
// the indices: a range that the application promises is not taken as it is, and indices beyond the buffers are
// folded.
constexpr uint64_t kMaxVerticesPerIndex = 256;

// Without the base vertex.
struct gles_index_range_entry final : gles_index_result {
  std::vector<gles_vertex_range> ranges;
};

gles_index_list list_at(const void* data, const gles_draw_params& params) {
  return {data, params.index_count, params.index_type, params.restart != gpu::RestartMode::None};
}

uint64_t length_of(const gles_draw_params& params) {
  return uint64_t{params.index_count} * gpu::index_size(params.index_type);
}

// Calls `function` with a value of the draw's index type.
template <typename Function>
decltype(auto) for_index_type(gpu::IndexType type, Function&& function) {
  if (type == gpu::IndexType::U8) return function(uint8_t{});
  if (type == gpu::IndexType::U16) return function(uint16_t{});
  return function(uint32_t{});
}

// Calls `visit(position, vertex)` for each index of `data` that does not restart the primitive: its byte position,
// and its vertex with the base vertex added.
template <typename Index, typename Visit>
void for_each_vertex(std::span<const uint8_t> data, const gles_draw_params& params, Visit&& visit) {
  constexpr Index kRestartIndex = std::numeric_limits<Index>::max();
  const bool restart = params.restart != gpu::RestartMode::None;
  const auto base = static_cast<uint32_t>(params.base_vertex);
  for (size_t position = 0; position < data.size(); position += sizeof(Index)) {
    const Index index = load_unaligned<Index>(data.data() + position);
    if (!restart || index != kRestartIndex) visit(position, uint32_t{index + base});
  }
}

// The draw's indices, read through `mapping` from the element buffer when there is one; nothing when it cannot be
// mapped.
std::optional<std::span<const uint8_t>> read_indices(gles_vertex_array& vao, const void* indices,
                                                     const gles_draw_params& params, cobj_mapping& mapping) {
  if (vao.element_buffer) {
    const uint64_t offset = vao.descriptors.index_address - vao.element_buffer->address();
    if (!gles_buffer_map_for_reading(*vao.element_buffer, {offset, length_of(params)}, mapping)) return std::nullopt;
    indices = mapping.data;
  }
  return std::span(static_cast<const uint8_t*>(indices), length_of(params));
}

bool wraps_around(gles_vertex_range bounds, int32_t base_vertex) {
  return int64_t{bounds.last} + base_vertex > int64_t{UINT32_MAX};
}

// `bounds` are without the base vertex.
bool set_vertices(gles_context& ctx, gles_vertex_range bounds, gles_draw_params& params) {
  if (int64_t{bounds.first} + params.base_vertex < 0)
    return gles_refuse(ctx, GL_INVALID_OPERATION, Message::NegativeRebasedIndex);
  params.vertices = {bounds.first + params.base_vertex, bounds.last + params.base_vertex};
  return true;
}

bool scan_vertices(gles_context& ctx, const void* indices, gles_draw_params& params) {
  std::optional<gles_vertex_range> bounds = gles_index_bounds(list_at(indices, params));
  if (!bounds) return false;
  if (!wraps_around(*bounds, params.base_vertex)) return set_vertices(ctx, *bounds, params);
  params.vertices = *gles_index_bounds(list_at(indices, params), params.base_vertex);
  return true;
}

// Scans the indices for the ranges of vertices that they use, into the new entry of `key`. Null, with the entry
// dropped, when the buffer cannot be read. Reading may change the cache, so the entry is looked up again.
const gles_index_range_entry* gles_index_buffer_ranges_compute(gles_buffer_record& buffer, const gles_index_key& key,
                                                               const gles_draw_params& params) {
  cobj_mapping mapping;
  if (!gles_buffer_map_for_reading(buffer, {key.offset, key.length}, mapping)) {
    gles_index_cache_release_entry(buffer, key);
    return nullptr;
  }
  auto entry = std::make_unique<gles_index_range_entry>();
  entry->ranges = gles_index_ranges_scan(list_at(mapping.data, params));
  return static_cast<gles_index_range_entry*>((gles_index_cache_lookup(buffer, key) = std::move(entry)).get());
}

// The ranges that the buffer's cache knows, or those of a new scan. Null when the buffer cannot be read.
const gles_index_range_entry* gles_index_buffer_ranges(gles_buffer_record& buffer, uint64_t offset,
                                                       const gles_draw_params& params) {
  const gles_index_key key = gles_index_key_of(offset, params);
  if (gles_index_result* known = gles_index_cache_lookup(buffer, key).get())
    return static_cast<gles_index_range_entry*>(known);
  return gles_index_buffer_ranges_compute(buffer, key, params);
}

// The bytes of the draw's indices at `offset` in the buffer; 0 when they do not all lie in it, or, after raising an
// error, when the offset is not a multiple of the index size.
uint64_t gles_index_buffer_span(gles_context& ctx, const gles_buffer_record& buffer, uint64_t offset,
                                const gles_draw_params& params) {
  const uint64_t length = length_of(params);
  if (offset + length > buffer.size) return 0;
  if (offset % gpu::index_size(params.index_type))
    return gles_refuse<uint64_t>(ctx, GL_INVALID_VALUE, Message::MisalignedInput);
  return length;
}

bool find_buffer_vertices(gles_context& ctx, gles_buffer_record& buffer, uint64_t offset, gles_draw_params& params) {
  const gles_index_range_entry* entry = gles_index_buffer_ranges(buffer, offset, params);
  if (!entry || entry->ranges.empty()) return false;
  const gles_vertex_range bounds = {entry->ranges.front().first, entry->ranges.back().last};
  if (wraps_around(bounds, params.base_vertex)) {
    cobj_mapping mapping;
    return gles_buffer_map_for_reading(buffer, {offset, length_of(params)}, mapping) &&
           scan_vertices(ctx, mapping.data, params);
  }
  auto rebase = [&params](gles_vertex_range range) {
    return gles_vertex_range{range.first + params.base_vertex, range.last + params.base_vertex};
  };
  auto& sparse = ctx.draw->index_ranges;
  params.sparse_ranges = {sparse.begin(), std::ranges::transform(entry->ranges, sparse.begin(), rebase).out};
  return set_vertices(ctx, bounds, params);
}

bool use_element_buffer(gles_context& ctx, gles_draw_record& draw, uint64_t offset, gles_draw_params& params) {
  gles_vertex_array& vao = gles_current_vao(ctx);
  gles_buffer_record& buffer = *vao.element_buffer;
  if (offset > UINT32_MAX) return gles_refuse(ctx, GL_INVALID_VALUE, Message::ElementBufferTooLarge);
  if (!gles_resource_add_buffer(draw, buffer, JobSlot::Geometry) ||
      !gles_index_buffer_span(ctx, buffer, offset, params))
    return false;
  vao.descriptors.index_address = buffer.address() + offset;
  return find_buffer_vertices(ctx, buffer, offset, params);
}

// How many vertices have an element in at least one buffer of the attributes that the draw reads. Empty when one
// of them is an array in the application's memory, whose end is not known. Elements of a stride of 0, or of a
// binding that advances by instance, are the same for every vertex.
std::optional<uint64_t> vertices_in_buffers(const gles_vertex_array& vao, AttribMask read_mask) {
  uint64_t most = 0;
  for (unsigned index : set_bits(read_mask & vao.enabled_mask)) {
    const gles_vertex_attrib& attrib = vao.attribs[index];
    const gles_vertex_binding& binding = vao.bindings[attrib.binding];
    if (!binding.buffer) return std::nullopt;
    const uint64_t end_of_first = uint64_t{binding.offset} + attrib.relative_offset + attrib.element_size;
    if (binding.divisor || !binding.stride || binding.buffer->size < end_of_first) continue;
    most = std::max(most, (binding.buffer->size - end_of_first) / binding.stride + 1);
  }
  return most;
}

// Writes the index of the draw's lowest vertex in place of every index of a vertex at or beyond `held`; gives the
// highest vertex left.
template <typename Index>
uint32_t replace_beyond(std::span<uint8_t> data, const gles_draw_params& params, uint64_t held) {
  const auto stand_in = static_cast<Index>(params.vertices.first - static_cast<uint32_t>(params.base_vertex));
  uint32_t highest = params.vertices.first;
  for_each_vertex<Index>(data, params, [&](size_t position, uint32_t vertex) {
    if (vertex < held) {
      highest = std::max(highest, vertex);
    } else {
      store_unaligned(data.data() + position, stand_in);
    }
  });
  return highest;
}

// The range that glDrawRangeElements promises is shaded as it is given when it is not too sparse, outside robust
// access. Its indices are still scanned (once for each region of an element buffer): one beyond the range would have
// the GPU read positions of vertices that were never shaded.
bool keeps_promise(const gles_context& ctx, std::optional<gles_vertex_range> promised, const gles_draw_params& params) {
  return promised && !ctx.options.robust_access &&
         promised->last - promised->first <= params.index_count * kMaxVerticesPerIndex &&
         promised->first <= params.vertices.first && params.vertices.last <= promised->last;
}

// Whether the vertices between the lowest and the highest are many more than the indices, or beyond the GPU's reach.
bool spreads_far(const gles_draw_params& params) {
  const uint64_t span = uint64_t{params.vertices.last} - params.vertices.first;
  return span >= uint64_t{params.index_count} * kMaxVerticesPerIndex || params.vertices.last > INT32_MAX;
}

// Vertices beyond those that the buffers hold read zero, or what the buffers hold, whichever vertex they are. A draw
// that names some far beyond would shade all those between, so they are drawn as the draw's lowest vertex instead,
// from a copy of the indices. A shader that reads the vertex's number tells them apart, and so keeps them.
bool limit_to_buffers(gles_context& ctx, const gles_draw_record& draw, const void* indices, gles_draw_params& params) {
  const gles_linked_program& program = draw.stages.executables[ProgramStage::Vertex]->program();
  if (gles_stage_reads_vertex_id(*program.stages[ProgramStage::Vertex])) return true;
  gles_vertex_array& vao = gles_current_vao(ctx);
  const std::optional<uint64_t> held = vertices_in_buffers(vao, program.attribute_mask);
  if (!held || params.vertices.last < *held) return true;

  cobj_mapping mapping;
  const std::optional<std::span<const uint8_t>> source = read_indices(vao, indices, params, mapping);
  if (!source) return false;
  uint8_t* copy = gles_pool_copy(*ctx.draw_state->pools->general, *source);
  if (!copy) return gles_check(ctx, Result::Failure);
  const std::span data(copy, source->size());
  const uint32_t highest = for_index_type(
      params.index_type, [&]<typename Index>(Index) { return replace_beyond<Index>(data, params, *held); });
  vao.descriptors.index_address = gpu_address_of(copy);
  params.indices_rewritten = true;
  params.vertices.last = highest;
  // Those of the ranges that are left.
  if (!params.sparse_ranges.empty()) {
    auto& ranges = ctx.draw->index_ranges;
    auto end = std::ranges::find_if(ranges.begin(), ranges.begin() + params.sparse_ranges.size(),
                                    [highest](gles_vertex_range range) { return range.first > highest; });
    std::prev(end)->last = std::min(std::prev(end)->last, highest);
    params.sparse_ranges = {ranges.begin(), end};
  }
  return true;
}

// Vertices closer than this are shaded in one run: a job costs more than shading those between.
constexpr uint32_t kRunGap = 64;
// Each run is a job; beyond so many, runs are joined at their nearest gaps.
constexpr size_t kMaxVertexRuns = kMaxIndexRanges;

// Whether each vertex of the draw fetches its attributes from buffers, by its own number or its instance's, so that
// it can be shaded apart from the others.
bool may_run_apart(const gles_vertex_array& vao, AttribMask read_mask) {
  for (unsigned index : set_bits(read_mask & vao.enabled_mask)) {
    if (!vao.bindings[vao.attribs[index].binding].buffer) return false;
  }
  return true;
}

template <typename Index>
void collect_named(std::span<const uint8_t> data, const gles_draw_params& params, std::vector<uint32_t>& named) {
  for_each_vertex<Index>(data, params, [&named](size_t, uint32_t vertex) { named.push_back(vertex); });
}

// Ascending runs of the vertices, each gap between two at least kRunGap, at most kMaxVertexRuns.
void make_runs(std::span<const uint32_t> named, std::vector<gles_vertex_run>& runs) {
  runs.clear();
  for (uint32_t vertex : named) {
    if (runs.empty() || vertex - runs.back().vertices.last > kRunGap) {
      runs.push_back({.vertices = {vertex, vertex}});
    } else {
      runs.back().vertices.last = vertex;
    }
  }
  if (runs.size() <= kMaxVertexRuns) return;
  // Only the widest gaps are kept.
  constexpr size_t kKeptGaps = kMaxVertexRuns - 1;
  std::vector<uint32_t> gaps(runs.size() - 1);
  for (size_t i = 1; i < runs.size(); ++i) gaps[i - 1] = runs[i].vertices.first - runs[i - 1].vertices.last;
  std::ranges::nth_element(gaps, gaps.end() - kKeptGaps);
  const uint32_t least_kept = *(gaps.end() - kKeptGaps);
  size_t equal_kept = kKeptGaps - std::ranges::count_if(gaps, [least_kept](uint32_t gap) { return gap > least_kept; });
  size_t kept = 0;
  for (size_t i = 1; i < runs.size(); ++i) {
    // Before it is joined, the last run ends where the one before run i ended.
    const uint32_t gap = runs[i].vertices.first - runs[kept].vertices.last;
    const bool apart = gap > least_kept || (gap == least_kept && equal_kept && equal_kept--);
    if (apart) {
      runs[++kept] = runs[i];
    } else {
      runs[kept].vertices.last = runs[i].vertices.last;
    }
  }
  runs.resize(kept + 1);
}

// Writes each index as the place of its vertex among the runs.
template <typename Index>
void write_places(std::span<uint8_t> data, const gles_draw_params& params, std::span<const gles_vertex_run> runs,
                  std::span<const uint32_t> first_places) {
  for_each_vertex<Index>(data, params, [&](size_t position, uint32_t vertex) {
    const auto after = std::ranges::upper_bound(runs, vertex, std::less<>(), &gles_vertex_run::first_vertex);
    const uint32_t place = first_places[after - runs.begin() - 1] + (vertex - std::prev(after)->vertices.first);
    store_unaligned(data.data() + position, static_cast<Index>(place));
  });
}

// Fills the draw's runs of the vertices that the indices name, and, in `first_places`, the place of each run's first
// vertex; gives the count of all places.
uint64_t plan_runs(std::span<const uint8_t> source, const gles_draw_params& params, gles_draw_context& draw) {
  std::vector<uint32_t>& named = draw.named_vertices;
  named.clear();
  for_index_type(params.index_type, [&]<typename Index>(Index) { collect_named<Index>(source, params, named); });
  std::ranges::sort(named);
  named.erase(std::ranges::unique(named).begin(), named.end());
  make_runs(named, draw.vertex_runs);

  std::vector<uint32_t>& first_places = named;
  first_places.clear();
  uint64_t places = 0;
  for (const gles_vertex_run& run : draw.vertex_runs) {
    first_places.push_back(static_cast<uint32_t>(places));
    places += run.vertices.count();
  }
  return places;
}

// A draw whose indices name vertices far apart shades only those that they name, in a few runs, and a copy of the
// indices names their places in the runs:
//
//   indices {0, 100000000, 1}   =>   runs {0, 1} and {100000000, 100000000}, indices {0, 2, 1}
//
// Each vertex keeps its own number, which its shader may read, and fetches its own attributes. Runs joined across wide
// gaps may hold many more vertices than the indices name: unless the shader reads the vertex's number, those beyond the
// buffers are then folded instead. Runs of more vertices than the GPU numbers are never made: such a draw goes on as
// it would without runs.
bool shade_in_runs(gles_context& ctx, const gles_draw_record& draw, const void* indices, gles_draw_params& params) {
  gles_vertex_array& vao = gles_current_vao(ctx);
  cobj_mapping mapping;
  const std::optional<std::span<const uint8_t>> read = read_indices(vao, indices, params, mapping);
  if (!read) return false;
  const std::span<const uint8_t> source = *read;
  const uint64_t places = plan_runs(source, params, *ctx.draw);
  const gles_linked_program& program = draw.stages.executables[ProgramStage::Vertex]->program();
  const bool costs_more = places > uint64_t{params.index_count} * kMaxVerticesPerIndex &&
                          !gles_stage_reads_vertex_id(*program.stages[ProgramStage::Vertex]);
  // The places are vertex numbers of the GPU; more than it numbers come only from a highest vertex beyond 2^31.
  if (costs_more || places > uint64_t{INT32_MAX} + 1) {
    cobj_mapping_unmap(mapping);
    return limit_to_buffers(ctx, draw, indices, params);
  }
  uint8_t* copy = gles_pool_copy(*ctx.draw_state->pools->general, source);
  if (!copy) return gles_check(ctx, Result::Failure);
  const std::span written(copy, source.size());
  const std::span<const gles_vertex_run> runs = ctx.draw->vertex_runs;
  const std::span<const uint32_t> first_places = ctx.draw->named_vertices;
  for_index_type(params.index_type,
                 [&]<typename Index>(Index) { write_places<Index>(written, params, runs, first_places); });
  vao.descriptors.index_address = gpu_address_of(copy);
  params.indices_rewritten = true;
  params.vertex_runs = {.runs = runs};
  params.vertices = {0, static_cast<uint32_t>(places - 1)};
  params.base_vertex = 0;
  params.sparse_ranges = {};
  return true;
}

// A far spread of vertices is shaded in runs where it can be; otherwise the vertices beyond the buffers are folded.
// Rare, and kept out of the common path.
[[gnu::cold]] bool bound_far_vertices(gles_context& ctx, const gles_draw_record& draw, const void* indices,
                                      gles_draw_params& params) {
  const gles_linked_program& program = draw.stages.executables[ProgramStage::Vertex]->program();
  if (may_run_apart(gles_current_vao(ctx), program.attribute_mask)) return shade_in_runs(ctx, draw, indices, params);
  return limit_to_buffers(ctx, draw, indices, params);
}

bool use_client_indices(gles_context& ctx, const void* indices, gles_draw_params& params) {
  if (!indices) return gles_refuse(ctx, GL_INVALID_VALUE, Message::NullInput);
  if (!scan_vertices(ctx, indices, params)) return false;
  uint8_t* copy = gles_pool_copy(*ctx.draw_state->pools->general,
                                 std::span(static_cast<const uint8_t*>(indices), length_of(params)));
  gles_current_vao(ctx).descriptors.index_address = gpu_address_of(copy);
  return gles_check(ctx, copy ? Result::Ok : Result::Failure);
}

}  // namespace

gles_index_key gles_index_key_of(uint64_t offset, const gles_draw_params& params) {
  return {offset, length_of(params),
          uint32_t{to_underlying(params.restart)} << CHAR_BIT | to_underlying(params.index_type)};
}

bool gles_index_buffer_spreads_far(gles_buffer_record& buffer, gpu::IndexType type, gpu::RestartMode restart) {
  const uint64_t count = buffer.size / gpu::index_size(type);
  if (count > UINT32_MAX) return true;
  gles_draw_params whole;
  whole.index_count = static_cast<uint32_t>(count);
  whole.index_type = type;
  whole.restart = restart;
  if (!whole.index_count) return false;
  const gles_index_range_entry* entry = gles_index_buffer_ranges(buffer, 0, whole);
  if (!entry) return true;
  if (entry->ranges.empty()) return false;
  whole.vertices = {entry->ranges.front().first, entry->ranges.back().last};
  return spreads_far(whole);
}

bool gles_prepare_indexed_vertices(gles_context& ctx, gles_draw_record& draw, const void* indices,
                                   std::optional<gles_vertex_range> promised, gles_draw_params& params) {
  bool found = gles_current_vao(ctx).element_buffer
                   ? use_element_buffer(ctx, draw, reinterpret_cast<uintptr_t>(indices), params)
                   : use_client_indices(ctx, indices, params);
  if (!found || (spreads_far(params) && !bound_far_vertices(ctx, draw, indices, params))) return false;
  if (keeps_promise(ctx, promised, params) && params.vertex_runs.runs.empty()) {
    params.vertices = *promised;
    params.sparse_ranges = {};
  }
  return params.vertices.last <= INT32_MAX;
}

Result gles_vertex_runs_tell_first_vertices(gles_context& ctx, const gles_draw_block& block, gles_draw_params& params) {
  for (gles_vertex_run& run : ctx.draw->vertex_runs) {
    gles_draw_block* own = gles_pool_copy(*ctx.draw_state->pools->second, std::span(&block, 1));
    if (!own) return Result::Failure;
    own->first_vertex = run.vertices.first;
    run.block = gpu_address_of(own);
  }
  params.vertex_runs.block = gpu_address_of(&block);
  return Result::Ok;
}

}  // namespace quor
