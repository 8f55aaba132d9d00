/*
 * Reads the tiler's linked lists of primitives, sets them up in batches and sorts them into square
 * bins, so that a tile has to search one bin only. The constructor runs three steps whose order
 * matters: read_lists fills draws_ and batches_, set_up fills the shapes of each batch, and
 * fill_bin_row enters those shapes into the bins. The last two are shared out as tasks, each of
 * which writes just its own batch or its own row of bins. Bin entries point into the shapes, so
 * batches must not change once the bins are filled.
 */
#include "simulator/graphics/raster/scene.h"

#include "simulator/graphics/raster/coverage.h"
#include "simulator/graphics/work_sharing.h"

namespace quor::sim {
namespace {

using namespace gpu;

constexpr uint64_t kBatchSize = 512;
constexpr uint64_t kPrimitivesForThreads = 4 * kBatchSize;

}  // namespace

Scene::Scene(const JobEnvironment& environment, GpuMemory& memory, const Framebuffer& framebuffer)
    : framebuffer_(framebuffer), bin_columns_(div_round_up(framebuffer.frame.x1, kBinSize)) {
  Address tiler_context = framebuffer.descriptor.get(FramebufferDescriptor::kTilerContext);
  uint64_t primitive_count = tiler_context ? read_lists(memory, tiler_context) : 0;
  // Leaves bins_ empty, which find_primitives tests through empty() before it indexes.
  if (primitive_count == 0) return;

  // Fewer than 4 * 512 = 2048 primitives give a value that no count of batches or rows reaches.
  uint64_t worthwhile = primitive_count < kPrimitivesForThreads ? UINT64_MAX : 1;
  share_work(environment, batches_.size(), worthwhile, [&](unsigned) {
    return [this, own_memory = memory](uint64_t batch) mutable { set_up(own_memory, batches_[batch]); };
  });
  int bin_rows = div_round_up(framebuffer.frame.y1, kBinSize);
  bins_.resize(bin_rows * bin_columns_);
  share_work(environment, bin_rows, worthwhile, [&](unsigned) { return [this](uint64_t row) { fill_bin_row(row); }; });
}

uint64_t Scene::read_lists(GpuMemory& memory, Address tiler_context) {
  uint64_t primitive_count = 0;
  Address address = memory.read<TilerContext>(tiler_context, "tiler context").get(TilerContext::kFirstList);
  while (address) {
    auto list = memory.read<PrimitiveList>(address, "primitive list");
    // Addresses that must rise keep a damaged list from looping forever, and the limit on the
    // count keeps the byte size below from overflowing.
    bool is_sound = list.count <= UINT32_MAX && (list.next == 0 || list.next > address);
    if (!is_sound) raise_fault(EventCode::DataInvalidFault, "the tiler heap was overwritten");
    Address entries = address + sizeof list;
    memory.translate(entries, list.count * sizeof(ListedPrimitive), Access::Read, "primitive list");

    auto job = memory.read<TilerJob>(list.job, "tiler job");
    // Batches keep a pointer to this draw; a deque leaves it valid when later draws are appended.
    Draw& draw = draws_.emplace_back(memory, framebuffer_, job.draw);
    draw.primitive = job.primitive;
    draw.primitive_size = job.primitive_size;
    // A list of 1200 primitives becomes batches of 512, 512 and 176.
    for (uint64_t first = 0; first < list.count; first += kBatchSize) {
      batches_.push_back(
          {&draw, entries + first * sizeof(ListedPrimitive), std::min(kBatchSize, list.count - first), {}});
    }
    primitive_count += list.count;
    address = list.next;
  }
  return primitive_count;
}

void Scene::set_up(GpuMemory& memory, Batch& batch) const {
  batch.shapes.reserve(batch.count);
  for (uint64_t i = 0; i < batch.count; ++i) {
    auto listed = memory.read<ListedPrimitive>(batch.listed + i * sizeof(ListedPrimitive), "primitive list");
    set_up_primitive(memory, framebuffer_, *batch.draw, listed, batch.shapes);
  }
  // A batch without shapes keeps INT32_MAX and 0, so fill_bin_row skips it for every row.
  for (const RasterPrimitive& shape : batch.shapes) {
    batch.first_row = std::min(batch.first_row, shape.bounds.y0);
    batch.end_row = std::max(batch.end_row, shape.bounds.y1);
  }
}

void Scene::fill_bin_row(int row) {
  int top = row * kBinSize, bottom = top + kBinSize;
  // Going through batches and shapes in list order gives each bin the drawing order that
  // find_primitives passes on.
  for (const Batch& batch : batches_) {
    if (batch.first_row >= bottom || batch.end_row <= top) continue;
    for (const RasterPrimitive& shape : batch.shapes) {
      if (shape.bounds.y0 >= bottom || shape.bounds.y1 <= top) continue;
      for (int column = shape.bounds.x0 / kBinSize; column * kBinSize < shape.bounds.x1; ++column) {
        if (!may_cover(shape, {column * kBinSize, top, (column + 1) * kBinSize, bottom})) continue;
        bins_[row * bin_columns_ + column].push_back({shape.bounds, &shape});
      }
    }
  }
}

void Scene::find_primitives(const PixelBox& tile, std::vector<const RasterPrimitive*>& primitives) const {
  primitives.clear();
  if (empty()) return;
  // One lookup is enough for an aligned tile, since a bin is four tiles wide and high.
  for (const BinEntry& entry : bins_[tile.y0 / kBinSize * bin_columns_ + tile.x0 / kBinSize]) {
    if (!(entry.bounds & tile).empty() && may_cover(*entry.primitive, tile)) primitives.push_back(entry.primitive);
  }
}

}  // namespace quor::sim
