/*
 * Renders the tiles of a fragment job, shared out among threads. What they have in common is set
 * up once: the framebuffer, the scene, the write-back and up to three frame shaders. A tile
 * renderer, with its own tile buffer and warp, then takes tiles by number. For each it clears the
 * samples, runs the loading shaders, draws the scene's primitives, runs the resolving shader and
 * stores the result. Tiles that are disabled, or in which nothing would be drawn or stored, are
 * left early.
 */
#include "simulator/graphics/fragment/fragment_job.h"

#include "simulator/graphics/fragment/fragment_warp.h"
#include "simulator/graphics/fragment/write_back.h"
#include "simulator/graphics/raster/coverage.h"
#include "simulator/graphics/raster/scene.h"
#include "simulator/graphics/work_sharing.h"

namespace quor::sim {
namespace {

using namespace gpu;

constexpr int kTile = kTileSize;
// What it takes to pay for waking another thread.
constexpr uint64_t kShadedTilesForAThread = 2, kClearedTilesForAThread = 128;

// A full-frame draw that runs before or after the scene's primitives. The primitive is built from
// the draw, so `draw` has to be declared before it.
struct FrameShader {
  FrameShader(GpuMemory& memory, const Framebuffer& framebuffer, const DrawDescriptor& descriptor, FrameShaderMode mode)
      : draw(memory, framebuffer, descriptor), primitive(whole_frame_primitive(framebuffer, draw)), mode(mode) {}
  // A copy's primitive would still go with the draw of the original.
  FrameShader(const FrameShader&) = delete;

  // A shader of the mode Never is not constructed, so every mode here but WhereDrawn runs in
  // undrawn tiles too.
  bool runs(bool tile_is_drawn) const { return tile_is_drawn || mode != FrameShaderMode::WhereDrawn; }

  Draw draw;
  RasterPrimitive primitive;
  FrameShaderMode mode;
};

// What all threads of the job share.
struct Pass {
  // The scene and the write-back are built from the framebuffer, so the order of the members
  // matters.
  Pass(const JobEnvironment& environment, GpuMemory& memory, const FragmentJob& job)
      : job(job),
        framebuffer(memory, job.framebuffer),
        scene(environment, memory, framebuffer),
        write_back(framebuffer) {
    for (unsigned slot = 0; slot < frame_shaders.size(); ++slot) {
      FrameShaderMode mode =
          framebuffer.descriptor.get(FramebufferDescriptor::frame_shader_mode(FrameShaderSlot(slot)));
      if (mode == FrameShaderMode::Never) continue;
      // The descriptors of the slots lie one after another, and a slot that never runs keeps its
      // place among them.
      Address address =
          framebuffer.descriptor.get(FramebufferDescriptor::kFrameShaders) + slot * sizeof(DrawDescriptor);
      frame_shaders[slot].emplace(memory, framebuffer, memory.read<DrawDescriptor>(address, "frame shader"), mode);
    }
    PixelBox pixels = framebuffer.area & framebuffer.frame;
    // Both boxes exclude their end. The pixels' end is rounded up to take in a tile that is partly
    // covered, and the job's bounds are inclusive, hence the + 1. With tiles of 16 pixels, x from
    // 20 up to 50 gives the tiles from 1 up to 4.
    tiles =
        PixelBox{pixels.x0 / kTile, pixels.y0 / kTile, div_round_up(pixels.x1, kTile), div_round_up(pixels.y1, kTile)} &
        PixelBox{job.bounds.get(TileBounds::kMinX), job.bounds.get(TileBounds::kMinY),
                 job.bounds.get(TileBounds::kMaxX) + 1, job.bounds.get(TileBounds::kMaxY) + 1};
  }

  // If so, tiles without any primitive still have to be rendered.
  bool shades_undrawn_tiles() const {
    return std::ranges::any_of(frame_shaders, [](const auto& shader) { return shader && shader->runs(false); });
  }

  const FragmentJob& job;
  Framebuffer framebuffer;
  Scene scene;
  WriteBack write_back;
  std::array<std::optional<FrameShader>, 3> frame_shaders;
  PixelBox tiles;
};

class TileRenderer {
 public:
  TileRenderer(const JobEnvironment& environment, const Pass& pass, unsigned number)
      : pass_(pass),
        memory_(environment.memory),
        tile_(pass.framebuffer),
        warp_(environment, memory_, number, pass.framebuffer, tile_) {}

  void operator()(uint64_t number) {
    // Not zero, since run_fragment_job() returns before any tile is numbered if the box is empty.
    int columns = pass_.tiles.x1 - pass_.tiles.x0;
    // Numbers run along the rows. With three columns from x0 = 2, number 4 is column 3 in the
    // second row.
    int x = (pass_.tiles.x0 + number % columns) * kTile, y = (pass_.tiles.y0 + number / columns) * kTile;
    if (!is_enabled(x, y)) return;
    box_ = PixelBox{x, y, x + kTile, y + kTile} & pass_.framebuffer.area;
    pass_.scene.find_primitives(box_, primitives_);
    // Nothing would be drawn or stored, so even the clearing is saved.
    if (primitives_.empty() && !pass_.shades_undrawn_tiles() && !pass_.write_back.writes_clean_tiles()) return;

    // If nothing was drawn since the last clear, the buffer still has the clear values and serves
    // the next tile as it is.
    if (!holds_clear_values_) tile_.clear();
    holds_clear_values_ = is_clean_ = true;
    // The loading shaders come first, so that the primitives are drawn over what they bring in.
    // The resolving one needs the finished samples.
    run_frame_shader(FrameShaderSlot::DepthStencilLoad);
    run_frame_shader(FrameShaderSlot::ColorLoad);
    for (const RasterPrimitive* primitive : primitives_) draw(*primitive);
    run_frame_shader(FrameShaderSlot::Resolve);
    pass_.write_back.store(memory_, tile_, box_, is_clean_);
  }

 private:
  bool is_enabled(int x, int y) {
    if (!pass_.job.bounds.get(TileBounds::kUseTileMap)) return true;
    unsigned column = x / kTileMapCellSize, row = y / kTileMapCellSize;
    // One bit for each cell, lowest first: column 10 is bit 2 of byte 1 in its row.
    return memory_.read<uint8_t>(pass_.job.tile_map + row * pass_.job.tile_map_stride + column / 8, "tile map") >>
               column % 8 &
           1;
  }

  void run_frame_shader(FrameShaderSlot slot) {
    const std::optional<FrameShader>& shader = pass_.frame_shaders[to_underlying(slot)];
    if (shader && shader->runs(!primitives_.empty())) draw(shader->primitive);
  }

  void draw(const RasterPrimitive& primitive) {
    // Set for every draw, even one that covers nothing here, so the next tile may be cleared
    // without need but never starts with old samples.
    holds_clear_values_ = false;
    // One draw without the flag makes the tile dirty until the next tile starts.
    is_clean_ &= primitive.draw->descriptor.get(DrawDescriptor::kKeepsTileClean);
    CoverageTest covered(pass_.framebuffer, primitive, box_);
    warp_.begin_primitive(primitive);
    // Quads start at even coordinates, even if the box does not, so that a pixel falls into the
    // same quad whatever tile or primitive is being drawn.
    for (int y = align_down(covered.box().y0, 2); y < covered.box().y1; y += 2) {
      for (int x = align_down(covered.box().x0, 2); x < covered.box().x1; x += 2) {
        FragmentWarp::QuadCoverage quad{covered.at(x, y), covered.at(x + 1, y), covered.at(x, y + 1),
                                        covered.at(x + 1, y + 1)};
        // A quad goes to the warp whole, with the coverage of all four pixels, if any of them is
        // covered.
        if (quad[0] | quad[1] | quad[2] | quad[3]) warp_.add_quad(x, y, quad);
      }
    }
    // Without passing samples the counter's address is not even looked at, so draws that count
    // nothing need a valid one only if end_primitive() returns more than zero.
    if (uint64_t passed = warp_.end_primitive()) count_samples(primitive.draw->descriptor, passed);
  }

  // All threads count in the block of the first core.
  void count_samples(const DrawDescriptor& draw, uint64_t passed) {
    Address address = draw.get(DrawDescriptor::kOcclusion);
    if (address % sizeof(uint64_t) != 0)
      raise_fault(EventCode::DataInvalidFault, "the occlusion counter is not aligned");
    // Tiles of the same draw may run on several threads at once, so the counter is changed
    // atomically.
    std::atomic_ref counter(
        *reinterpret_cast<uint64_t*>(memory_.translate(address, sizeof(uint64_t), Access::Write, "occlusion counter")));
    if (draw.get(DrawDescriptor::kOcclusionMode) == OcclusionMode::Counter)
      counter += passed;
    else
      counter = 1;
  }

  const Pass& pass_;
  // This and the tile buffer are declared before the warp, which is built from them.
  GpuMemory memory_;
  TileBuffer tile_;
  FragmentWarp warp_;
  std::vector<const RasterPrimitive*> primitives_;
  PixelBox box_;
  // False at first, so that the first tile is cleared.
  bool holds_clear_values_ = false;
  bool is_clean_ = true;
};

}  // namespace

void run_fragment_job(const JobEnvironment& environment, const FragmentJob& job) {
  GpuMemory memory(environment.memory);
  Pass pass(environment, memory, job);
  if (pass.tiles.empty()) return;
  // Tiles that are merely cleared are cheap, so a further thread has to get many more of them to
  // be worth waking.
  bool shades = !pass.scene.empty() || pass.shades_undrawn_tiles();
  share_work(environment, (pass.tiles.x1 - pass.tiles.x0) * (pass.tiles.y1 - pass.tiles.y0),
             shades ? kShadedTilesForAThread : kClearedTilesForAThread,
             [&](unsigned number) { return TileRenderer(environment, pass, number); });
}

}  // namespace quor::sim
