// The tessellation programs, run on the simulator over hand-made work areas as a draw's chain leaves them, against the
// standard's rules for the counts, the spacing and the triangulation of each domain.
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <limits>
#include <map>
#include <random>
#include <ranges>
#include <set>

#include "gpu/programs/tess_patterns.h"
#include "vulkan/src/commands/draw_command.h"
#include "vulkan/src/commands/draw_jobs.h"
#include "vulkan/src/resources/geometry_program_records.h"
#include "vulkan/src/resources/internal_program_records.h"
#include "vulkan/src/resources/pipeline_compile.h"
#include "vulkan/src/resources/program_record.h"
#include "vulkan/src/resources/tessellation_tables.h"
#include "vulkan/tests/internal_program_machine.h"

namespace quor::vulkan {
namespace {

using enum internal_program;
using tess_patterns::OutputPrimitive;
using tess_patterns::Partitioning;
using Domain = tessellation_primitive;

constexpr float kNaN = std::numeric_limits<float>::quiet_NaN();

// As the control stage writes them: four outer levels, then two inner ones.
struct Levels {
  // For triangles and quads each outer level belongs to one side, in the order that on_side()
  // numbers them; triangles ignore the fourth, and the second inner one. For isolines the first is
  // the number of lines and the second the segments along each.
  std::array<float, 4> outer;
  std::array<float, 2> inner;
};
// The same levels in the layout of the work area's buffer: the padding makes an element 32 bytes,
// and give() takes its stride from that size.
struct alignas(16) LevelsElement {
  std::array<float, 4> outer;
  std::array<float, 2> inner;
  std::array<float, 2> unused;
};
// The corners are homogeneous, x, y, z and w, so the view's edges lie at plus and minus w and not
// at plus and minus 1.
struct alignas(16) Box {
  std::array<float, 4> lowest, highest;
};

// ---- The standard's rules

int segments(Partitioning spacing, float level) {
  // std::clamp passes a NaN through, and converting one to int is undefined. As 0 it is raised to
  // the smallest level of the spacing below.
  if (std::isnan(level)) level = 0;
  switch (spacing) {
    // Rounds up to an even number from 2 to 64: 7.25 gives 2 * ceil(3.625) = 8, and 1 gives 2.
    case Partitioning::FractionalEven: return 2 * int(std::ceil(std::clamp(level, 2.0f, 64.0f) / 2));
    // Rounds up to an odd number from 1 to 63: 7.25 gives 2 * ceil(3.125) + 1 = 9, and 64 gives
    // 63.
    case Partitioning::FractionalOdd: return 2 * int(std::ceil((std::clamp(level, 1.0f, 63.0f) - 1) / 2)) + 1;
    case Partitioning::Equal: break;
  }
  return int(std::ceil(std::clamp(level, 1.0f, 64.0f)));
}

// Also the number of outer levels that matter, which is why isolines have 2.
int sides_of(Domain domain) { return domain == Domain::quads ? 4 : domain == Domain::triangles ? 3 : 2; }

bool is_culled(Domain domain, const Levels& levels) {
  for (int side = 0; side < sides_of(domain); ++side) {
    // Written as a negation so that a NaN drops the patch as zero and negative levels do. Because
    // only the domain's own levels count, {5, 3, 3, -2} is dropped as a quad but kept as a
    // triangle.
    if (!(levels.outer[side] > 0)) return true;
  }
  return false;
}

// An inner level of 1 or less counts as a little more, but for a patch that is one triangle or quad.
int inner_segments(Partitioning spacing, float level) {
  // The little more is enough to reach the next segment count: 1.01 gives 2 segments for equal and
  // even spacing and 3 for odd. A NaN needs its own branch, since std::max(NaN, 1.01f) returns the
  // NaN, which segments() would then take as 0.
  return segments(spacing, std::isnan(level) ? 1.01f : std::max(level, 1.01f));
}

struct PatchCounts {
  // For isolines, boundary holds all the vertices and interior stays 0.
  uint32_t boundary = 0, interior = 0;  // Vertices.
  uint32_t vertices() const { return boundary + interior; }
  // Each vertex once, the isolines as pairs, the triangles of a plane tiling of that many vertices (Euler).
  uint32_t lines = 0;
  // A triangulated patch with b vertices on its boundary and i inside has b + 2i - 2 triangles: a
  // bare quad has 4 - 2 = 2, so 6 indices. A dropped patch must return early, because 0 - 2 would
  // wrap around in unsigned arithmetic.
  uint32_t indices(Domain domain, bool points) const {
    if (points) return vertices();
    if (domain == Domain::isolines) return 2 * lines;
    return vertices() == 0 ? 0 : 3 * (boundary + 2 * interior - 2);
  }
};

// Works out the counts from the rules alone, without the tables that the programs use, so that the
// two can be compared. The early returns matter in their order: dropped patches first, then
// isolines, then the patch that is a single triangle or quad.
PatchCounts expected_counts(Domain domain, Partitioning spacing, const Levels& levels) {
  PatchCounts counts;
  if (is_culled(domain, levels)) return counts;
  if (domain == Domain::isolines) {
    // The number of lines follows equal spacing whatever the form's spacing is. Outer levels 3 and
    // 4 with equal spacing give 3 lines of 4 segments: 15 vertices, 12 lines and 24 indices.
    const int across = segments(Partitioning::Equal, levels.outer[0]), along = segments(spacing, levels.outer[1]);
    counts.boundary = across * (along + 1);
    counts.lines = across * along;
    return counts;
  }
  const bool quads = domain == Domain::quads;
  // The boundary is a closed loop whose sides share their corners, so it has as many vertices as
  // segments.
  for (int side = 0; side < sides_of(domain); ++side) counts.boundary += segments(spacing, levels.outer[side]);
  // Negated comparisons again, so that a NaN inner level counts as one of at most 1. Triangles
  // have no second inner level and must not look at it.
  const bool inner_at_most_1 = !(levels.inner[0] > 1) && (!quads || !(levels.inner[1] > 1));
  // A boundary of one segment for each side has no room for more than its corners, unless an inner
  // level asks for it. Outer levels of 1 with inner 0.5 and 1 give a quad of 4 vertices, while
  // inner 2 and 5 go on to the interior. Even spacing does not come here, as its sides have at
  // least 2 segments.
  if (counts.boundary == uint32_t(sides_of(domain)) && inner_at_most_1) return counts;
  const int u = inner_segments(spacing, levels.inner[0]), v = inner_segments(spacing, levels.inner[1]);
  // The interior vertices of a quad form a grid. For {3, 4, 5, 6} and {7, 2} with equal spacing
  // that is 6 * 1 = 6 inside and 18 on the boundary, hence 3 * (18 + 12 - 2) = 84 indices.
  if (quads) counts.interior = (u - 1) * (v - 1);
  // A triangle's interior is made of nested rings, each with two segments fewer to a side. With u
  // = 5 the rings have 9 and 3 vertices; with u = 4 they have 6 and then a single centre vertex,
  // which the maximum supplies where 3 * 0 would give none.
  for (int ring = u - 2; !quads && ring >= 0; ring -= 2) counts.interior += std::max(3 * ring, 1);
  return counts;
}

// Levels at and around the limits, with and without fractions, inner levels of one or less beside greater outer
// ones, and patches that are dropped.
const Levels kLevelCases[] = {
    {{1, 1, 1, 1}, {1, 1}},
    {{1, 1, 2, 1}, {1, 1}},
    {{1, 1, 1, 1}, {2, 5}},
    {{1, 1, 1, 1}, {0.5, 1}},
    {{3, 4, 5, 6}, {7, 2}},
    {{2.5, 7.25, 1, 9.9}, {4.5, 3.1}},
    {{0, 3, 3, 3}, {3, 3}},
    {{1.5, 2.5, 3.5, 4.5}, {5.5, 6.5}},
    {{7.2, 1.1, 2.9, 13.7}, {3.01, 8.99}},
    {{3, -1, 3, 3}, {3, 3}},
    {{64, 1, 33, 17}, {3, 64}},
    {{64, 63.5, 62.1, 1.9}, {17.3, 2.2}},
    {{100, 64, 64, 64}, {64, 63}},
    {{3, 3, kNaN, 3}, {3, 3}},
    {{3, 3, 3, 3}, {1, 4.75}},
    {{2, 9, 5, 7}, {1.2, 1}},
    {{2, 2, 2, 2}, {kNaN, -3}},
    {{5, 3, 3, -2}, {3, 3}},
    {{0.25, 0.5, 0.75, 0.1}, {0.2, 0.2}},
};

struct Form {
  Domain domain;
  Partitioning spacing;
  OutputPrimitive output;
};

// GoogleTest finds this by name when testing::PrintToString prints a form for a trace. The names
// are looked up by the enums' values, so each list must keep the order of its enum.
void PrintTo(const Form& form, std::ostream* out) {
  const char* const kDomains[] = {"isolines", "triangles", "quads"};
  const char* const kSpacings[] = {"equal", "", "odd", "even"};
  const char* const kOutputs[] = {"points", "lines", "counter-clockwise", "clockwise"};
  *out << kDomains[to_underlying(form.domain)] << ", " << kSpacings[to_underlying(form.spacing)] << ", "
       << kOutputs[to_underlying(form.output)];
}

// Every domain in every spacing, in each of its output primitives.
std::vector<Form> every_form() {
  // Three spacings, each with two forms of isolines and three for each of triangles and quads,
  // make 24 forms.
  std::vector<Form> forms;
  for (Partitioning spacing : {Partitioning::Equal, Partitioning::FractionalEven, Partitioning::FractionalOdd}) {
    forms.push_back({Domain::isolines, spacing, OutputPrimitive::Lines});
    forms.push_back({Domain::isolines, spacing, OutputPrimitive::Points});
    for (Domain domain : {Domain::triangles, Domain::quads}) {
      for (OutputPrimitive output :
           {OutputPrimitive::CounterClockwise, OutputPrimitive::Clockwise, OutputPrimitive::Points})
        forms.push_back({domain, spacing, output});
    }
  }
  return forms;
}

// Isolines have a single counting program, so the flag makes no difference to them; the box test
// relies on this when it skips their second round.
internal_program count_program(Domain domain, bool keeps_every_patch) {
  switch (domain) {
    case Domain::isolines: return TESS_PASS1_ISOLINE;
    case Domain::triangles: return keeps_every_patch ? TESS_PASS1_GEOMETRY_TRIANGLE : TESS_PASS1_TRIANGLE;
    case Domain::quads: return keeps_every_patch ? TESS_PASS1_GEOMETRY_QUAD : TESS_PASS1_QUAD;
  }
  // Reached only by a value that names no enumerator, since each case above returns.
  return TESS_PASS1_TRIANGLE;
}

// ---- The machine

// A draw's work area over the device's tables, and the jobs of its chain run one by one.
class TessellationPassTest : public testing::Test {
 protected:
  // The tables are built first, then the descriptors that hold the strip table's address, then the
  // work area. The strip table is reached through the area's buffer of patterns, while the count
  // table goes to the programs that need it as an argument.
  void SetUp() override {
    strips_ = &machine_.allocate<tess_patterns::StripTable>(1)[0];
    count_table_ = &machine_.allocate<tess_patterns::CountTable>(1)[0];
    tess_patterns::build({*strips_, *count_table_});
    descriptors_ = machine_.allocate<uint8_t>(kTessellationDescriptorBytes);
    tessellation_descriptors_write(std::span<uint8_t, kTessellationDescriptorBytes>(descriptors_),
                                   gpu_address_of(strips_));
    area_ = machine_.allocate<tessellation_work_area>(1).data();
    // The strip table's buffer descriptor lies at the start of the descriptors, ahead of the
    // attributes that run() points at.
    std::memcpy(&area_->buffers[to_underlying(tessellation_area::patterns)], descriptors_.data(),
                sizeof(gpu::AttributeBuffer));
  }

  // Points the work area's buffer at `count` new elements.
  template <typename T>
  std::span<T> give(tessellation_area buffer, size_t count, uint32_t stride = sizeof(T)) {
    // At least one element is allocated so that a draw without patches still has an address to put
    // in the buffer. The size in the descriptor and the returned span stay at the real count, 0.
    std::span<T> memory = machine_.allocate<T>(std::max<size_t>(count, 1));
    area_->buffers[to_underlying(buffer)] =
        gpu::AttributeBuffer::make(gpu::AttributeBufferType::Linear, gpu_address_of(memory.data()), stride,
                                   static_cast<uint32_t>(count * sizeof(T)));
    return memory.first(count);
  }

  // The patches of a draw, with the sums' memory.
  void draw(std::span<const Levels> patches) {
    levels_ = give<LevelsElement>(tessellation_area::levels, patches.size());
    for (size_t i = 0; i < patches.size(); ++i) levels_[i] = {patches[i].outer, patches[i].inner, {}};
    boxes_ = give<Box>(tessellation_area::box, patches.size());
    const auto patch_count = static_cast<uint32_t>(patches.size());
    // The passes take the number of patches from this buffer and not from the size of their
    // dispatch.
    give<tessellation_counts>(tessellation_area::counts, 1)[0] = {patch_count, patch_count};
    patch_sums_ = give<tessellation_sums>(tessellation_area::patch_sums, patches.size());
    // Rounded up so that a last, partly filled block has its sums too: 65 patches need 2 blocks,
    // and 9000 patches need 3 groups.
    block_sums_ = give<tessellation_sums>(tessellation_area::block_sums, div_round_up(patch_count, kPatchesPerBlock));
    group_sums_ = give<tessellation_sums>(tessellation_area::group_sums,
                                          div_round_up(patch_count, kPatchesPerBlock * kBlocksPerGroup));
    totals_ = give<tessellation_sums>(tessellation_area::totals, 1);
  }

  // Runs a job of `program` with the inline record and these arguments over `groups` workgroups.
  void run(internal_program program, const tessellation_viewport_record& viewport, std::vector<uint64_t> arguments,
           uint32_t groups = 1) {
    // Uploads the inline record anew for each run and binds the shared work area, so successive
    // runs pass their results on through the area's buffers. The assertion below ends only this
    // helper, and a test goes on after a failed run.
    const test::InternalProgramMachine::resources resources{
        .arguments = std::move(arguments),
        .uniform_buffers = {{kInlineRecordSlot, machine_.upload_one(viewport), sizeof viewport}},
        .attribute_buffers = gpu_address_of(area_),
        .attributes = gpu_address_of(descriptors_.data()) + kTessellationAttributesOffset};
    ASSERT_EQ(machine_.run(program, {groups, 1, 1}, resources), "");
  }

  uint64_t count_table() const { return gpu_address_of(count_table_); }

  // The order is part of the contract, as the levels build on each other. The passes work in
  // place: patch_sums_ goes in holding each patch's counts and comes out holding its start within
  // its block, so the counts can no longer be read there afterwards.
  void run_sums(const tessellation_viewport_record& viewport) {
    for (internal_program program : {TESS_PASS2_PATCH_DEFAULT, TESS_PASS2_BLOCK_DEFAULT, TESS_PASS2_SUM_DEFAULT})
      run(program, viewport, {0});
  }

  // Where patch p's vertices and indices begin, from the three levels of the sums.
  tessellation_sums start_of(size_t patch) const {
    // The block's index runs over the whole draw and does not restart in each group. With blocks
    // of 64, patch 70 begins at patch_sums_[70] + block_sums_[1] + group_sums_[0]. The sums must
    // have run, and the addition is in 32 bits.
    const tessellation_sums &in_patch = patch_sums_[patch], &in_block = block_sums_[patch / kPatchesPerBlock],
                            &in_group = group_sums_[patch / (kPatchesPerBlock * kBlocksPerGroup)];
    return {in_patch.vertices + in_block.vertices + in_group.vertices,
            in_patch.indices + in_block.indices + in_group.indices};
  }

  // Supplies the memory that the pointers and spans below refer to, so none of them is freed here.
  test::InternalProgramMachine machine_;
  tess_patterns::StripTable* strips_ = nullptr;
  tess_patterns::CountTable* count_table_ = nullptr;
  std::span<uint8_t> descriptors_;
  tessellation_work_area* area_ = nullptr;
  std::span<LevelsElement> levels_;
  std::span<Box> boxes_;
  std::span<tessellation_sums> patch_sums_, block_sums_, group_sums_, totals_;
};

// Leaves the box test and the view at their defaults, so with this record a patch is dropped only
// for its levels. The box test fills in the rest itself.
tessellation_viewport_record viewport_of(const Form& form) {
  return {.output_primitive = to_underlying(form.output), .partitioning = to_underlying(form.spacing)};
}

// ---- The first pass

using TessellationCountPass = TessellationPassTest;

// Only the counting pass runs, so patch_sums_ still holds counts and can be compared directly,
// before the sums would turn them into starts. Each form gets a new draw with its own sums.
TEST_F(TessellationCountPass, CountsWhatEachPatchBecomesByTheLevelsAndTheSpacing) {
  for (const Form& form : every_form()) {
    SCOPED_TRACE(testing::PrintToString(form));
    draw(kLevelCases);
    run(count_program(form.domain, false), viewport_of(form), {count_table()});
    for (size_t i = 0; i < std::size(kLevelCases); ++i) {
      SCOPED_TRACE("patch " + std::to_string(i));
      const PatchCounts expected = expected_counts(form.domain, form.spacing, kLevelCases[i]);
      EXPECT_EQ(patch_sums_[i].vertices, expected.vertices());
      EXPECT_EQ(patch_sums_[i].indices, expected.indices(form.domain, form.output == OutputPrimitive::Points));
    }
  }
}

struct BoxCase {
  const char* name;
  Box box;
  // What the plain form does; the form for a geometry stage keeps the patch in any case.
  bool dropped;
  Domain domain = Domain::triangles;
  OutputPrimitive output = OutputPrimitive::CounterClockwise;
};

// A patch may be dropped only when its box surely misses the view. A corner behind the eye, an
// empty box or a NaN proves nothing, so those patches stay.
TEST_F(TessellationCountPass, DropsOnlyThePatchesWhoseBoxMissesTheView) {
  // The second case is out because its lowest x, 1.5, exceeds w = 1. The third tests the scaling
  // by w: its highest y is -3 against -w = -2, or -1.5 after the division. The case in point mode
  // repeats the second one's box and is kept.
  const BoxCase cases[] = {
      {"inside", {{-0.5, -0.5, 0, 1}, {0.5, 0.5, 0, 1}}, false},
      {"right of the view", {{1.5, -0.5, 0, 1}, {2, 0.5, 0, 1}}, true},
      {"below it, in w", {{-4, -8, 0, 2}, {4, -3, 0, 2}}, true},
      {"across its edge", {{0.5, 0.5, 0, 1}, {3, 3, 0, 1}}, false},
      {"behind the eye", {{1.5, 1.5, 0, -1}, {2, 2, 0, 1}}, false},
      {"empty", {{2, 2, 0, 1}, {1.5, 1.5, 0, 1}}, false},
      {"holding a NaN", {{kNaN, 1.5, 0, 1}, {2, 2, 0, 1}}, false},
      {"in point mode", {{1.5, -0.5, 0, 1}, {2, 0.5, 0, 1}}, false, Domain::triangles, OutputPrimitive::Points},
      // Half a line width of 2 pixels over a half-width of 100 reaches 0.02 beyond the view.
      {"isolines within their reach",
       {{1.01, -0.5, 0, 1}, {2, 0.5, 0, 1}},
       false,
       Domain::isolines,
       OutputPrimitive::Lines},
      {"isolines beyond it", {{1.03, -0.5, 0, 1}, {2, 0.5, 0, 1}}, true, Domain::isolines, OutputPrimitive::Lines},
  };
  // All these levels are above 0, so a patch without vertices can only have been dropped for its
  // box.
  const Levels levels = {{3, 4, 5, 6}, {2, 2}};
  for (const BoxCase& c : cases) {
    SCOPED_TRACE(c.name);
    for (bool keeps_every_patch : {false, true}) {
      if (keeps_every_patch && c.domain == Domain::isolines) continue;
      SCOPED_TRACE(keeps_every_patch ? "the geometry form" : "the plain form");
      draw(std::span(&levels, 1));
      boxes_[0] = c.box;
      tessellation_viewport_record viewport = viewport_of({c.domain, Partitioning::Equal, c.output});
      // A negative y scale stands for a view that is flipped upside down.
      viewport.scale = {100, -50};
      viewport.half_line_width = 1;
      viewport.culls_by_box = 1;
      run(count_program(c.domain, keeps_every_patch), viewport, {count_table()});
      // With a geometry stage after it, a patch outside the view may still yield something
      // visible, so that form counts it although culls_by_box is set.
      const bool dropped = c.dropped && !keeps_every_patch;
      EXPECT_EQ(patch_sums_[0].vertices == 0, dropped);
    }
  }
}

// ---- The sums

using TessellationSumPasses = TessellationPassTest;

TEST_F(TessellationSumPasses, GiveWhereEachPatchBeginsAndTheTotals) {
  struct Case {
    const char* name;
    uint32_t patches;
    uint32_t largest;  // Of a patch's counts.
  };
  // The patch counts lie on and just past the edges of a block, 64, and of a group, 4096. In the
  // last case 70 patches of up to 2^27 vertices can reach about 9.4 billion, more than 32 bits
  // hold.
  const Case cases[] = {
      {"no patch", 0, 10},
      {"one", 1, 10},
      {"one block", 64, 1000},
      {"a block and one", 65, 1000},
      {"a group and one", 4097, 50},
      {"three groups", 9000, 3},
      {"sums that overflow", 70, 1u << 27},
  };
  // A fixed seed and plain remainders, not a distribution, give the same counts on every platform,
  // so a failure can be repeated.
  std::mt19937 random(7);
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    std::vector<Levels> levels(c.patches);
    // The levels only set the size of the buffers: the counting pass is not run, and the loop
    // below writes its results by hand.
    draw(levels);
    std::vector<tessellation_sums> counts(c.patches);
    for (uint32_t i = 0; i < c.patches; ++i) {
      // Some patches are empty, as dropped ones are.
      const uint32_t vertices = random() % 4 == 0 ? 0 : random() % c.largest + 1;
      counts[i] = {vertices, vertices ? uint32_t(random() % c.largest) : 0};
      patch_sums_[i] = counts[i];
    }
    run_sums({});
    // The reference is kept in 64 bits, so it stays exact where the programs' 32-bit sums can not.
    uint64_t vertices = 0, indices = 0;
    const auto saturated = [](uint64_t sum) { return uint32_t(std::min<uint64_t>(sum, UINT32_MAX)); };
    for (uint32_t i = 0; i < c.patches; ++i) {
      const tessellation_sums start = start_of(i);
      // Starts are compared only in the lower quarter of the 32-bit range. Beyond it the totals
      // alone are checked; they stick at UINT32_MAX, which the allocator takes as a draw that
      // makes nothing.
      if (vertices < UINT32_MAX / 4 && indices < UINT32_MAX / 4) {
        ASSERT_EQ(start.vertices, vertices) << "patch " << i;
        ASSERT_EQ(start.indices, indices) << "patch " << i;
      }
      // Added after the comparison, because a patch begins where the patches before it end.
      vertices += counts[i].vertices;
      indices += counts[i].indices;
    }
    EXPECT_EQ(totals_[0].vertices, saturated(vertices));
    EXPECT_EQ(totals_[0].indices, saturated(indices));
  }
}

// ---- The output

using Point = std::array<double, 2>;

// The first coordinate is in the low 16 bits and the second in the high 16, as fractions of
// kCoordinateOne. Equal words give exactly equal points, which the search for coinciding vertices
// depends on.
Point point_of(uint32_t coordinate) {
  return {double(coordinate & 0xffff) / kCoordinateOne, double(coordinate >> 16) / kCoordinateOne};
}

// Whether the vertex lies on a side of the domain, in the order of the outer levels.
bool on_side(Domain domain, const Point& p, int side) {
  // The third barycentric coordinate of a triangle, which is 0 on the side opposite its corner.
  const double w = 1 - p[0] - p[1];
  // Far less than one step of a 16-bit coordinate, about 1.5e-5, so it absorbs rounding in the
  // subtraction but never takes in a neighbouring vertex.
  constexpr double kNear = 1e-6;
  switch (side) {
    case 0: return std::abs(p[0]) < kNear;
    case 1: return std::abs(p[1]) < kNear;
    case 2: return domain == Domain::quads ? std::abs(p[0] - 1) < kNear : std::abs(w) < kNear;
    default: return std::abs(p[1] - 1) < kNear;
  }
}

class TessellationOutputPasses : public TessellationPassTest {
 protected:
  // Runs the passes over the patches; the memory that the allocator would give is sized from the totals.
  void tessellate(const Form& form, std::span<const Levels> patches) {
    // The order follows the chain: counts, sums, then buffers of the size that the totals give,
    // and only then the passes that fill them. Coordinates and patch numbers take one word for
    // each vertex.
    const tessellation_viewport_record viewport = viewport_of(form);
    draw(patches);
    run(count_program(form.domain, false), viewport, {count_table()});
    run_sums(viewport);
    coordinates_ = give<uint32_t>(tessellation_area::coordinates, totals_[0].vertices);
    primitives_ = give<uint32_t>(tessellation_area::primitives, totals_[0].vertices);
    indices_ = give<uint32_t>(tessellation_area::indices, totals_[0].indices);
    // The index pass gets the address of a word that holds the list's address, not the list's
    // address itself.
    const uint64_t output = machine_.upload_one(gpu_address_of(indices_.data()));
    run(index_program(form), viewport, {count_table(), output});
    run(point_program(form.domain), viewport, {});
    // Two workgroups run each of the fourth passes, so the result must come out right when the
    // work is shared between groups.
    run(TESS_PASS4_INDEX_DEFAULT, viewport, {0}, 2);
    run(TESS_PASS4_POINT_DEFAULT, viewport, {}, 2);
  }

  // Triangles and quads have one program for triangles and one for points. Isolines have one for
  // both, which is left to read the output primitive from the inline record.
  static internal_program index_program(const Form& form) {
    if (form.domain == Domain::isolines) return TESS_PASS3_INDEX_ISOLINE;
    const bool points = form.output == OutputPrimitive::Points;
    if (form.domain == Domain::quads) return points ? TESS_PASS3_INDEX_QUAD : TESS_PASS3_INDEX_QUAD_TRIANGLEOUT;
    return points ? TESS_PASS3_INDEX_TRIANGLE : TESS_PASS3_INDEX_TRIANGLE_TRIANGLEOUT;
  }
  // The placing of vertices depends on the domain alone; points and triangles of one patch have
  // the same vertices.
  static internal_program point_program(Domain domain) {
    return domain == Domain::isolines ? TESS_PASS3_POINT_ISOLINE
           : domain == Domain::quads  ? TESS_PASS3_POINT_QUAD
                                      : TESS_PASS3_POINT_TRIANGLE;
  }

  std::span<uint32_t> coordinates_, primitives_, indices_;
};

// The triangles all wind one way and fill the domain, and only the edges of its boundary lack a twin.
void expect_tiling(std::span<const uint32_t> indices, std::span<const Point> points, const Form& form,
                   uint32_t boundary) {
  // The domain is the unit square for quads and half of it, where u + v is at most 1, for
  // triangles.
  const double domain_area = form.domain == Domain::quads ? 1 : 0.5;
  const double winding = form.output == OutputPrimitive::Clockwise ? -1 : 1;
  double total = 0;
  std::map<std::pair<uint32_t, uint32_t>, int> balance;
  for (size_t i = 0; i + 2 < indices.size(); i += 3) {
    const Point &a = points[indices[i]], &b = points[indices[i + 1]], &c = points[indices[i + 2]];
    // Half the cross product of two edges is positive for a counter-clockwise triangle; the factor
    // turns the sign so that a correct clockwise one is positive too. A triangle with no area
    // fails as well.
    const double area = winding * ((b[0] - a[0]) * (c[1] - a[1]) - (c[0] - a[0]) * (b[1] - a[1])) / 2;
    ASSERT_GT(area, 0) << "triangle " << i / 3;
    total += area;
    // Each edge is filed under its smaller index first and counted +1 one way and -1 the other. In
    // triangles 0 1 2 and 0 2 3 the diagonal is walked as 2 to 0 and as 0 to 2, so it cancels; the
    // four outer edges are left, the quad's boundary.
    for (auto [from, to] :
         {std::pair{indices[i], indices[i + 1]}, {indices[i + 1], indices[i + 2]}, {indices[i + 2], indices[i]}})
      balance[std::minmax(from, to)] += from < to ? 1 : -1;
  }
  // Together with the positive areas this catches gaps and overlaps: missing triangles make the
  // sum too small, doubled ones too large.
  EXPECT_NEAR(total, domain_area, 1e-4);
  EXPECT_EQ(uint32_t(std::ranges::count_if(balance, [](const auto& edge) { return edge.second != 0; })), boundary);
}

// Each line joins two neighbours on one isoline.
void expect_isolines(std::span<const uint32_t> indices, std::span<const Point> points, uint32_t lines) {
  ASSERT_EQ(indices.size(), 2u * lines);
  for (size_t i = 0; i < indices.size(); i += 2) {
    const Point &a = points[indices[i]], &b = points[indices[i + 1]];
    // Exact equality holds because the vertices of one isoline share the same 16-bit coordinate.
    // The next two checks ask for vertices numbered one after another in the direction of growing
    // u.
    EXPECT_EQ(a[1], b[1]);
    EXPECT_LT(a[0], b[0]);
    EXPECT_EQ(indices[i + 1], indices[i] + 1);
  }
}

// The cases go through as the patches of one draw, dropped ones in between, so a wrong start shows
// as one patch writing into another's range. The position of each patch comes from the programs'
// sums, its size from the rules.
TEST_F(TessellationOutputPasses, PlaceEachPatchsVerticesAndPrimitivesByTheStandardsRules) {
  for (const Form& form : every_form()) {
    SCOPED_TRACE(testing::PrintToString(form));
    tessellate(form, kLevelCases);
    const bool points = form.output == OutputPrimitive::Points;
    for (size_t patch = 0; patch < std::size(kLevelCases); ++patch) {
      SCOPED_TRACE("patch " + std::to_string(patch));
      const PatchCounts expected = expected_counts(form.domain, form.spacing, kLevelCases[patch]);
      const tessellation_sums start = start_of(patch);
      const uint32_t vertices = expected.vertices(), indices = expected.indices(form.domain, points);
      // Checked before the loops below read from these offsets, as a wrong sum would otherwise
      // lead them outside the spans.
      ASSERT_LE(start.vertices + vertices, coordinates_.size());
      ASSERT_LE(start.indices + indices, indices_.size());
      for (uint32_t v = start.vertices; v < start.vertices + vertices; ++v) ASSERT_EQ(primitives_[v], patch);
      if (vertices == 0) continue;

      // The patch's own vertices, numbered from 0.
      std::vector<Point> placed;
      for (uint32_t v = 0; v < vertices; ++v) placed.push_back(point_of(coordinates_[start.vertices + v]));
      std::vector<uint32_t> own;
      for (uint32_t i = 0; i < indices; ++i) {
        const uint32_t index = indices_[start.indices + i];
        // The list holds numbers that count over the whole draw, so a patch's indices must fall in
        // its own range; they are brought back to 0 to index its points.
        ASSERT_GE(index, start.vertices);
        ASSERT_LT(index, start.vertices + vertices);
        own.push_back(index - start.vertices);
      }
      if (points) {
        // The order of points is free. After sorting, the list must be 0, 1, 2 and so on, which
        // means that each vertex appears exactly once.
        std::ranges::sort(own);
        for (uint32_t v = 0; v < vertices; ++v) EXPECT_EQ(own[v], v);
      } else if (form.domain == Domain::isolines) {
        expect_isolines(own, placed, expected.lines);
      } else {
        expect_tiling(own, placed, form, expected.boundary);
      }
      EXPECT_EQ(std::set<Point>(placed.begin(), placed.end()).size(), placed.size()) << "two vertices coincide";
      if (form.domain == Domain::isolines) continue;
      for (int side = 0; side < sides_of(form.domain); ++side) {
        const auto on = std::ranges::count_if(placed, [&](const Point& p) { return on_side(form.domain, p, side); });
        // Both corners lie on the side, hence one vertex more than segments: level 2.5 with equal
        // spacing gives 3 segments and 4 vertices. This ties each outer level to its own side,
        // which the total alone would not.
        EXPECT_EQ(on, segments(form.spacing, kLevelCases[patch].outer[side]) + 1) << "side " << side;
      }
    }
  }
}

// ---- The allocator

using gpu::AttributeBuffer;
using gpu::DrawDescriptor;
using gpu::Invocation;
using gpu::JobHeader;
using gpu::JobType;
using gpu::Primitive;

class TessellationAllocator : public TessellationPassTest {
 protected:
  static constexpr uint32_t kMemoryBytes = 1 << 16;
  // Three different strides, for the evaluation stage's positions, its packed outputs and the
  // buffers of the second link, so that a size computed with the wrong one shows.
  static constexpr uint32_t kPositionStride = 16, kPackedStride = 12, kControlStride = 48;

  // Builds by hand the records that a draw's commands would leave: the tessellation record, the
  // output record and the jobs they name. In passes_ the third passes come first, index before
  // point, and then the fourth passes in the same order.
  void SetUp() override {
    TessellationPassTest::SetUp();
    subpass_ = &machine_.allocate<varying_memory_record>(1)[0];
    memory_ = machine_.allocate<uint8_t>(kMemoryBytes);
    record_ = &machine_.allocate<tessellation_record>(1)[0];
    output_ = &machine_.allocate<tessellation_output>(1)[0];
    const Invocation split = Invocation().set(Invocation::kThreadGroupSplit, Invocation::kMinThreadGroupSplit);
    for (gpu::ComputeJob*& job : passes_) job = new (&machine_.allocate<gpu::ComputeJob>(1)[0]) gpu::ComputeJob{};
    evaluation_ = &machine_.allocate<gpu::ComputeJob>(1)[0];
    tiler_ = &machine_.allocate<gpu::IndexedVertexJob>(1)[0];
    *evaluation_ = {JobHeader::make(JobType::Compute), *Invocation::for_compute({1, 1, 1}, {1, 1, 1}, false)};
    tiler_->tiler = {JobHeader::make(JobType::Tiler), split};

    // The second link: control points, their coordinates and patches, the levels; the evaluation stage's outputs.
    second_kinds_ = machine_.allocate<uint32_t>(4);
    std::ranges::copy(std::array{varying_buffer_kind::packed, varying_buffer_kind::tessellation_coordinate,
                                 varying_buffer_kind::primitive_id, varying_buffer_kind::tessellation_levels} |
                          std::views::transform([](auto kind) { return uint32_t(to_underlying(kind)); }),
                      second_kinds_.begin());
    second_buffers_ = machine_.allocate<AttributeBuffer>(4);
    // All four buffers begin alike, so a test can see which of them the allocator has pointed
    // elsewhere and which it left alone.
    for (AttributeBuffer& buffer : second_buffers_)
      buffer = AttributeBuffer::make(gpu::AttributeBufferType::Linear, 0x40000, kControlStride, 4096);
    last_kinds_ = machine_.allocate<uint32_t>(2);
    last_kinds_[0] = to_underlying(varying_buffer_kind::position);
    last_kinds_[1] = to_underlying(varying_buffer_kind::packed);
    last_buffers_ = machine_.allocate<AttributeBuffer>(2);
    // The evaluation stage's outputs have a stride but no address or size yet; those are for the
    // allocator to fill in, from the number of vertices.
    last_buffers_[0] = AttributeBuffer::make(gpu::AttributeBufferType::Linear, 0, kPositionStride, 0);
    last_buffers_[1] = AttributeBuffer::make(gpu::AttributeBufferType::Linear, 0, kPackedStride, 0);

    record_->work_area = gpu_address_of(area_);
    record_->pass3_index_job = gpu_address_of(passes_[0]);
    record_->pass3_point_job = gpu_address_of(passes_[1]);
    record_->varying_kinds = gpu_address_of(second_kinds_.data());
    record_->varying_buffers = gpu_address_of(second_buffers_.data());
    record_->varying_slots = uint32_t(second_kinds_.size());
    *output_ = {.memory = gpu_address_of(subpass_),
                .record = gpu_address_of(record_),
                .evaluation_job = gpu_address_of(evaluation_),
                .tiler_job = gpu_address_of(tiler_),
                .pass4_index_job = gpu_address_of(passes_[2]),
                .pass4_point_job = gpu_address_of(passes_[3]),
                .varying_kinds = gpu_address_of(last_kinds_.data()),
                .varying_buffers = gpu_address_of(last_buffers_.data()),
                .varying_slots = uint32_t(last_kinds_.size())};
  }

  // A run of the chain over patches that the sums found to make `vertices` and `indices`.
  void allocate(internal_program program, uint32_t patches, uint32_t vertices, uint32_t indices,
                uint32_t memory_bytes = kMemoryBytes) {
    *subpass_ = {test::InternalProgramMachine::address_of(memory_), memory_bytes, 0};
    // Each run gets new counts and totals, and the three buffers lose any address from a run
    // before, so an address found there afterwards is the work of this run.
    give<tessellation_counts>(tessellation_area::counts, 1)[0] = {patches, patches};
    give<tessellation_sums>(tessellation_area::totals, 1)[0] = {vertices, indices};
    for (tessellation_area buffer :
         {tessellation_area::indices, tessellation_area::coordinates, tessellation_area::primitives})
      area_->buffers[to_underlying(buffer)] = AttributeBuffer::make(gpu::AttributeBufferType::Linear, 0, 4, 0);
    // Of the seven arguments only the one for the output record is set; through it the program
    // reaches the other records and the jobs.
    std::vector<uint64_t> arguments(7);
    arguments[to_underlying(tessellation_allocator_binding::output)] = gpu_address_of(output_);
    run(program, {}, arguments);
  }

  // Whether the memory holds `bytes` from `address`.
  bool taken(uint64_t address, uint64_t bytes) const {
    // Measured against the bytes in use and not the size of the memory, so room that was handed
    // out without being recorded as taken fails the test.
    const uint64_t start = test::InternalProgramMachine::address_of(memory_);
    return address >= start && address + bytes <= start + subpass_->used;
  }

  JobType type_of(const gpu::JobHeader& header) const { return header.get(JobHeader::kType); }

  varying_memory_record* subpass_ = nullptr;
  std::span<uint8_t> memory_;
  tessellation_record* record_ = nullptr;
  tessellation_output* output_ = nullptr;
  std::array<gpu::ComputeJob*, 4> passes_{};
  gpu::ComputeJob* evaluation_ = nullptr;
  gpu::IndexedVertexJob* tiler_ = nullptr;
  std::span<uint32_t> second_kinds_, last_kinds_;
  std::span<AttributeBuffer> second_buffers_, last_buffers_;
};

TEST_F(TessellationAllocator, TakesTheDrawsMemoryAndSizesTheJobsAfterIt) {
  for (bool tiling : {false, true}) {
    SCOPED_TRACE(tiling ? "shaded with tiling" : "a separate evaluation job");
    // When the tiler job shades the evaluation stage, it is an indexed vertex job and the output
    // names it twice. The job types go back to 0 with this change, as the output record has
    // already served the first round.
    if (tiling) {
      tiler_->tiler.header = JobHeader::make(JobType::IndexedVertex);
      output_->evaluation_job = output_->tiler_job;
      output_->job_types = 0;
    }
    // These numbers take 96 * 4 = 384 bytes for the indices, 37 * 4 = 148 each for the coordinates
    // and patches, and 37 * 16 = 592 and 37 * 12 = 444 for the outputs, well within the 65536
    // bytes.
    constexpr uint32_t kVertices = 37, kIndices = 96;
    allocate(tiling ? TESS_PASS2_ALLOCATOR_JOB_IDVS : TESS_PASS2_ALLOCATOR_JOB_DEFAULT, 5, kVertices, kIndices);

    const uint64_t list = output_->indices;
    EXPECT_TRUE(taken(list, kIndices * 4));
    const AttributeBuffer &indices = area_->buffers[to_underlying(tessellation_area::indices)],
                          &places = area_->buffers[to_underlying(tessellation_area::coordinates)],
                          &numbers = area_->buffers[to_underlying(tessellation_area::primitives)];
    EXPECT_EQ(indices.address(), list);
    EXPECT_EQ(indices.get(AttributeBuffer::kSize), kIndices * 4);
    for (const AttributeBuffer* buffer : {&places, &numbers}) {
      EXPECT_TRUE(taken(buffer->address(), kVertices * 4));
      EXPECT_EQ(buffer->get(AttributeBuffer::kSize), kVertices * 4);
      EXPECT_EQ(buffer->get(AttributeBuffer::kStride), 4u);
    }
    EXPECT_NE(places.address(), numbers.address());
    // The evaluation stage reads the coordinates and patches where the passes write them; the control points stay.
    EXPECT_EQ(second_buffers_[0].address(), 0x40000u);
    EXPECT_EQ(second_buffers_[1].address(), places.address());
    EXPECT_EQ(second_buffers_[2].address(), numbers.address());
    // Only the address is replaced: the stride that the link had, 48, is kept although the
    // patches' own buffer has a stride of 4.
    EXPECT_EQ(second_buffers_[2].get(AttributeBuffer::kStride), kControlStride);
    EXPECT_EQ(second_buffers_[3].address(), 0x40000u);
    // The evaluation stage's outputs, for each vertex.
    EXPECT_TRUE(taken(last_buffers_[0].address(), kVertices * kPositionStride));
    EXPECT_EQ(last_buffers_[0].get(AttributeBuffer::kSize), kVertices * kPositionStride);
    EXPECT_TRUE(taken(last_buffers_[1].address(), kVertices * kPackedStride));

    for (gpu::ComputeJob* pass : passes_) EXPECT_EQ(type_of(pass->header), JobType::Compute);
    const gpu::TilerJob& tiler = tiler_->tiler;
    EXPECT_EQ(type_of(tiler.header), tiling ? JobType::IndexedVertex : JobType::Tiler);
    // One invocation runs for each unique vertex, 37, while the primitive counts the 96 indices,
    // stored less one.
    EXPECT_EQ(tiler.invocation.groups(), (Invocation::Size{1, kVertices, 1}));
    EXPECT_EQ(tiler.primitive.get(Primitive::kCountMinus1), kIndices - 1);
    EXPECT_EQ(tiler.primitive.get(Primitive::kIndices), list);
    EXPECT_EQ(tiler.draw.get(DrawDescriptor::kPositions), last_buffers_[0].address());
    if (tiling) {
      // An indexed vertex job has a second draw descriptor for its vertex part, and that needs the
      // positions as well.
      EXPECT_EQ(tiler_->vertex_draw.get(DrawDescriptor::kPositions), last_buffers_[0].address());
    } else {
      EXPECT_EQ(type_of(evaluation_->header), JobType::Compute);
      EXPECT_EQ(evaluation_->invocation.groups(), (Invocation::Size{1, kVertices, 1}));
      EXPECT_EQ(evaluation_->invocation.local_size(), (Invocation::Size{1, 1, 1}));
    }
  }
}

// A draw that can not go on must leave no job that would run on unset addresses, so all of its
// later jobs become empty. Each case is followed by a good draw on the same jobs, since the same
// commands may run again with other results.
TEST_F(TessellationAllocator, EmptiesTheJobsOfADrawThatMakesNothingOrDoesNotFit) {
  struct Case {
    const char* name;
    uint32_t patches, vertices, indices;
    uint32_t memory_bytes = kMemoryBytes;
  };
  // The first case has totals that could be drawn, so the patch count alone must stop it.
  // UINT32_MAX is what the sums give when they overflow. In the last, the list by itself takes
  // 3000 * 4 = 12000 bytes, more than the 8192.
  const Case cases[] = {
      {"no patch", 0, 10, 30},
      {"every patch dropped", 4, 0, 0},
      {"sums beyond 32 bits", 4, UINT32_MAX, 30},
      {"no room for the outputs", 4, 1000, 3000, 8192},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    allocate(TESS_PASS2_ALLOCATOR_JOB_DEFAULT, c.patches, c.vertices, c.indices, c.memory_bytes);
    for (gpu::ComputeJob* pass : passes_) EXPECT_EQ(type_of(pass->header), JobType::Empty);
    EXPECT_EQ(type_of(evaluation_->header), JobType::Empty);
    EXPECT_EQ(type_of(tiler_->tiler.header), JobType::Empty);
    EXPECT_EQ(output_->indices, 0u);
    // A later run that can draw gives the jobs their types back.
    allocate(TESS_PASS2_ALLOCATOR_JOB_DEFAULT, 4, 12, 30);
    for (gpu::ComputeJob* pass : passes_) EXPECT_EQ(type_of(pass->header), JobType::Compute);
    EXPECT_EQ(type_of(evaluation_->header), JobType::Compute);
    EXPECT_EQ(type_of(tiler_->tiler.header), JobType::Tiler);
    EXPECT_EQ(tiler_->tiler.primitive.get(Primitive::kCountMinus1), 29u);
    // The good draw left its list's address here. With it cleared, the next case's check depends
    // only on what its own run writes.
    output_->indices = 0;
  }
}

// ---- The allocator of a draw whose evaluation stage feeds a geometry stage

// The tessellation's primitives, and the stage that they reach: what each invocation emits, its vertices and the
// indices it lists into each layer, of a stage whose output table the pipeline has; or the counters of one that
// expands.
struct FedGeometryCase {
  const char* name;
  uint8_t topology;  // Of the tessellation's output.
  // The totals of the tessellation, which the test hands to the allocator directly.
  uint32_t vertices, indices;
  uint32_t invocations = 1;
  // For one invocation, as are the layers' indices that follow; the test multiplies them by the
  // number of runs.
  uint32_t emitted_vertices = 3;
  std::vector<uint32_t> layer_indices = {3};
  uint32_t layers = 1;
  bool reordered = false;  // Points reach the stage through a reorder job.
  bool expands = false;
};

uint32_t corners_of(uint8_t topology) {
  return topology == primitive_class::kPoints ? 1 : topology == primitive_class::kLines ? 2 : 3;
}

class TessellationAllocatorFeedingGeometry : public TessellationAllocator {
 protected:
  static constexpr uint32_t kLastStride = 16, kStreamSlot = 2, kMaxLayers = 3;
  static constexpr uint32_t kUncleared = 0xdeadbeef;

  // Extends the base fixture: the output record is turned to three slots, the base's two and the
  // index stream, and the tessellation record now names a geometry record. The first layer is
  // drawn by the tiler job itself, so the copies are one fewer than the layers.
  void SetUp() override {
    TessellationAllocator::SetUp();
    // The evaluation stage's outputs end with the stream through which the geometry stage finds its primitives.
    stream_kinds_ = machine_.allocate<uint32_t>(3);
    std::ranges::copy(
        std::array{last_kinds_[0], last_kinds_[1], uint32_t(to_underlying(varying_buffer_kind::index_stream))},
        stream_kinds_.begin());
    stream_buffers_ = machine_.allocate<AttributeBuffer>(3);
    std::ranges::copy(last_buffers_, stream_buffers_.begin());
    output_->varying_kinds = gpu_address_of(stream_kinds_.data());
    output_->varying_buffers = gpu_address_of(stream_buffers_.data());
    output_->varying_slots = 3;

    geometry_ = &machine_.allocate<geometry_record>(1)[0];
    stage_ = &machine_.allocate<gpu::ComputeJob>(1)[0];
    counting_ = &machine_.allocate<gpu::ComputeJob>(1)[0];
    expansion_ = &machine_.allocate<geometry_expansion_record>(1)[0];
    parameters_ = &machine_.allocate<draw_parameters_record>(1)[0];
    stream_ = &machine_.allocate<index_buffer_input>(1)[0];
    copies_ = machine_.allocate<gpu::TilerJob>(kMaxLayers - 1);
    copy_list_ = machine_.allocate<uint64_t>(kMaxLayers - 1);
    for (size_t layer = 0; layer < copies_.size(); ++layer) copy_list_[layer] = gpu_address_of(&copies_[layer]);
    last_link_kinds_ = machine_.allocate<uint32_t>(1);
    last_link_kinds_[0] = to_underlying(varying_buffer_kind::position);
    last_link_ = machine_.allocate<AttributeBuffer>(1);
    record_->geometry = gpu_address_of(geometry_);
  }

  // The draw's geometry record and jobs as the commands leave them, for the case.
  void place(const FedGeometryCase& c) {
    // Everything that the allocator may change is made anew for each case, as one case can leave
    // jobs empty or sized for another draw. The job types are cleared with the jobs they belong
    // to.
    const Invocation split = Invocation().set(Invocation::kThreadGroupSplit, Invocation::kMinThreadGroupSplit);
    for (gpu::ComputeJob* job : {stage_, counting_})
      *job = {JobHeader::make(JobType::Compute), *Invocation::for_compute({c.invocations, 1, 1}, {1, 1, 1}, false)};
    for (gpu::TilerJob& copy : copies_) copy = {JobHeader::make(JobType::Tiler), split};
    tiler_->tiler = {JobHeader::make(JobType::Tiler), split};
    output_->job_types = 0;
    *parameters_ = {};
    *stream_ = index_stream_input();
    stream_buffers_[kStreamSlot] = AttributeBuffer::make(gpu::AttributeBufferType::Linear, 0, 4, 0);
    last_link_[0] = AttributeBuffer::make(gpu::AttributeBufferType::Linear, 0, kLastStride, 0);
    *geometry_ = {.geometry_job = gpu_address_of(stage_),
                  .tiler_job = gpu_address_of(tiler_),
                  .layer_copies = gpu_address_of(copy_list_.data()),
                  .draw_parameters = gpu_address_of(parameters_),
                  .varying_kinds = gpu_address_of(last_link_kinds_.data()),
                  .varying_buffers = gpu_address_of(last_link_.data()),
                  .varying_slots = 1,
                  .vertices_per_group = c.invocations,
                  .topology = c.topology,
                  .layer_count = c.layers > 1 ? c.layers : 0};
    if (c.reordered) {
      geometry_->reorder_job = 0x1000;  // Only whether there is one matters here.
      geometry_->tessellation_input = gpu_address_of(stream_);
      geometry_->reorder_output = gpu_address_of(&stream_buffers_[kStreamSlot]);
    }
    // A stage that expands has counters in place of a fixed output table. The memory is filled
    // with a pattern other than zero, so counters that read as zero afterwards must have been
    // cleared by the allocator.
    if (c.expands) {
      geometry_->vertex_stage_job = gpu_address_of(counting_);
      geometry_->expansion_record = gpu_address_of(expansion_);
      *expansion_ = {};
      // The room that the counters will take, as a run before left it.
      std::fill(memory_.begin(), memory_.end(), uint8_t(0xef));
    } else {
      // The table is the vertices, the number of layer entries, the sum of their indices, a 1, and
      // then the entries. The case of three layers gives 6, 4, 9, 1, 3, 0, 3, 3.
      std::vector<uint32_t> table = {c.emitted_vertices, uint32_t(c.layer_indices.size()),
                                     std::accumulate(c.layer_indices.begin(), c.layer_indices.end(), 0u), 1};
      table.insert(table.end(), c.layer_indices.begin(), c.layer_indices.end());
      geometry_->output_table = machine_.upload(std::span<const uint32_t>(table));
    }
  }

  const uint32_t& parameter(uint32_t offset) const {
    // The offset is in bytes, so the record is walked as bytes before the word is read.
    return *reinterpret_cast<const uint32_t*>(reinterpret_cast<const uint8_t*>(parameters_) + offset);
  }

  std::span<uint32_t> stream_kinds_, last_link_kinds_;
  std::span<AttributeBuffer> stream_buffers_, last_link_;
  geometry_record* geometry_ = nullptr;
  gpu::ComputeJob *stage_ = nullptr, *counting_ = nullptr;
  geometry_expansion_record* expansion_ = nullptr;
  draw_parameters_record* parameters_ = nullptr;
  index_buffer_input* stream_ = nullptr;
  std::span<gpu::TilerJob> copies_;
  std::span<uint64_t> copy_list_;
};

// What the allocator writes of the geometry stage after tessellation: the stage's input over the tessellation's list
// (or, behind a reorder job, the reorder job's input), its workgroups, one for each primitive, its words of the
// draw-parameters record, the room for what it emits and the tiler jobs of each layer; or the counters of a stage
// that expands; or, of tessellated primitives that make no whole primitive of the stage, empty jobs.
TEST_F(TessellationAllocatorFeedingGeometry, GivesTheStageThePrimitivesOfTheTessellation) {
  // The three-layer case has four entries on purpose: the last layer drawn takes the surplus one
  // as well. The final case makes 8 primitives of 2^28 indices each, 2^33 bytes, which no 32-bit
  // size holds.
  const FedGeometryCase cases[] = {
      {"triangles", primitive_class::kTriangles, 20, 48},
      {"lines of isolines, two invocations", primitive_class::kLines, 9, 16, 2, 2, {2}},
      {"points through a reorder job", primitive_class::kPoints, 12, 12, 1, 3, {3}, 1, true},
      {"triangles into three layers", primitive_class::kTriangles, 4, 6, 1, 6, {3, 0, 3, 3}, 3},
      {"triangles of a stage that expands", primitive_class::kTriangles, 20, 48, 3, 0, {}, 2, false, true},
      {"no whole triangle", primitive_class::kTriangles, 2, 2},
      {"no vertices emitted", primitive_class::kTriangles, 20, 48, 1, 0},
      {"emitted indices beyond 32 bits of bytes", primitive_class::kLines, 9, 16, 1, 2, {1u << 28}},
  };
  constexpr uint32_t kNone = std::numeric_limits<uint32_t>::max();
  for (const FedGeometryCase& c : cases) {
    SCOPED_TRACE(c.name);
    place(c);
    allocate(TESS_PASS2_ALLOCATOR_JOB_GEOMETRY, 4, c.vertices, c.indices);
    // An incomplete primitive at the end does not count: 48 indices make 16 triangles, and 2 make
    // none, which leaves the draw empty.
    const uint32_t corners = corners_of(c.topology), primitives = c.indices / corners;
    const uint32_t runs = primitives * c.invocations;
    const uint64_t emitted_indices =
        uint64_t{runs} * std::accumulate(c.layer_indices.begin(), c.layer_indices.end(), uint64_t{0});
    // In 64 bits, so that the product which is too large for the allocator's sizes does not wrap
    // here. A stage that expands has no fixed output to judge yet, so only the primitives decide
    // for it.
    const bool drawn = primitives != 0 && (c.expands || (c.emitted_vertices != 0 && emitted_indices * 4 <= kNone));
    EXPECT_EQ(type_of(stage_->header), drawn ? JobType::Compute : JobType::Empty);
    EXPECT_EQ(type_of(evaluation_->header), drawn ? JobType::Compute : JobType::Empty);
    for (gpu::ComputeJob* pass : passes_) EXPECT_EQ(type_of(pass->header), drawn ? JobType::Compute : JobType::Empty);
    if (!drawn) {
      EXPECT_EQ(type_of(tiler_->tiler.header), JobType::Empty);
      // Nor has it taken memory that the subpass's other draws may need.
      EXPECT_EQ(subpass_->used, 0u);
      continue;
    }
    const uint64_t list = output_->indices;
    EXPECT_EQ(stage_->invocation.groups(), (Invocation::Size{primitives, 1, 1}));
    EXPECT_EQ(stage_->invocation.local_size(), (Invocation::Size{c.invocations, 1, 1}));
    EXPECT_EQ(parameter(kParametersGeometryGroupsX), primitives);
    EXPECT_EQ(parameter(kParametersGeometryGroupsX + 4), 1u);
    EXPECT_EQ(parameter(kParametersGeometryVertexBase), 0u);
    EXPECT_EQ(parameter(kParametersGeometryInstanceStride), 0u);
    // The evaluation stage's outputs for every vertex; its stream, each element one primitive.
    EXPECT_TRUE(taken(stream_buffers_[0].address(), c.vertices * kPositionStride));
    const AttributeBuffer& slot = stream_buffers_[kStreamSlot];
    EXPECT_EQ(slot.get(AttributeBuffer::kType), gpu::AttributeBufferType::Linear);
    // One element of the stream spans a whole primitive, so the stage finds its corners by the
    // primitive's number: for triangles 12 bytes, and 192 bytes for 16 of them.
    EXPECT_EQ(slot.get(AttributeBuffer::kStride), 4 * corners);
    if (c.reordered) {
      EXPECT_EQ(slot.address(), 0u);  // The reorder job's own list.
      EXPECT_EQ(stream_->buffer.address(), list);
      EXPECT_EQ(stream_->buffer.get(AttributeBuffer::kSize), 4 * c.indices);
      EXPECT_EQ(geometry_->input_count, c.indices);
      EXPECT_EQ(geometry_->input_first, 0u);
    } else {
      EXPECT_EQ(slot.address(), list);
      EXPECT_EQ(slot.get(AttributeBuffer::kSize), 4 * c.indices);
    }
    if (c.expands) {
      EXPECT_EQ(type_of(counting_->header), JobType::Compute);
      EXPECT_EQ(counting_->invocation.groups(), (Invocation::Size{primitives, 1, 1}));
      // 16 triangles with 3 invocations make 48 runs. There is one array more than layers, 3 for
      // this case's 2, and each array has a word for every run, one for every started block and
      // one more.
      EXPECT_EQ(expansion_->invocations, runs);
      EXPECT_EQ(expansion_->arrays, 1 + c.layers);
      EXPECT_EQ(expansion_->blocks, (runs + kExpansionBlock - 1) / kExpansionBlock);
      const uint32_t words = expansion_->arrays * (runs + expansion_->blocks + 1);
      EXPECT_TRUE(taken(expansion_->counters, 4 * words));
      const auto* counters = reinterpret_cast<const uint32_t*>(expansion_->counters);
      EXPECT_EQ(std::count(counters, counters + words, 0u), words);
      // The parameters hold 32-bit words, so just the low half of the address is compared. Counts
      // and starts share one place.
      EXPECT_EQ(parameter(kParametersGeometryCounts), uint32_t(expansion_->counters));
      EXPECT_EQ(parameter(kParametersGeometryStarts), uint32_t(expansion_->counters));
      continue;
    }
    // What the invocations emit, each layer's indices after those of the layers before it.
    const uint32_t vertices = runs * c.emitted_vertices;
    const uint64_t emitted =
        uint64_t(parameter(kParametersGeometryIndices)) | uint64_t(parameter(kParametersGeometryIndices + 4)) << 32;
    EXPECT_TRUE(taken(last_link_[0].address(), vertices * kLastStride));
    EXPECT_EQ(last_link_[0].get(AttributeBuffer::kSize), vertices * kLastStride);
    uint32_t start = 0;
    for (uint32_t layer = 0; layer < c.layers; ++layer) {
      SCOPED_TRACE(layer);
      uint32_t count = c.layer_indices[layer];
      // The last layer takes its own entry and those after it. In the three-layer case 2 triangles
      // run once each, so the layers get 3 * 2 = 6, 0 and (3 + 3) * 2 = 12 indices.
      if (layer + 1 == c.layers) count = std::accumulate(c.layer_indices.begin() + layer, c.layer_indices.end(), 0u);
      count *= runs;
      const gpu::TilerJob& tiler = layer == 0 ? tiler_->tiler : copies_[layer - 1];
      EXPECT_EQ(type_of(tiler.header), count ? JobType::Tiler : JobType::Empty);
      // A layer without indices has an empty job and takes no room, so the next layer starts where
      // this one would: at index 6, or byte 24, for the third layer of that case.
      if (!count) continue;
      EXPECT_EQ(tiler.invocation.groups(), (Invocation::Size{1, vertices, 1}));
      EXPECT_EQ(tiler.primitive.get(Primitive::kCountMinus1), count - 1);
      EXPECT_EQ(tiler.primitive.get(Primitive::kIndices), emitted + 4 * start);
      EXPECT_EQ(tiler.draw.get(DrawDescriptor::kPositions), last_link_[0].address());
      start += count;
    }
    // Behind a reorder job the invocations that it leaves out emit nothing into their part of the list.
    if (c.reordered) {
      const auto* indices = reinterpret_cast<const uint32_t*>(emitted);
      // After the loop, start is the length of the whole list, 12 runs of 3 indices or 36 here,
      // and each of its words must hold the value that draws nothing.
      EXPECT_EQ(std::count(indices, indices + start, kNone), start);
    }
  }
}

}  // namespace
}  // namespace quor::vulkan
