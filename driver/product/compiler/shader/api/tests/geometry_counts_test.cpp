// What the compiler can tell the driver of how much one geometry shader invocation emits.

#include <gtest/gtest.h>

#include <optional>
#include <vector>

#include "compiler/shader/api/tests/test_compile.h"
#include "compiler/shader/lir/metadata_keys.h"

namespace quor::test {
namespace {

// The defaulted comparison lets EXPECT_EQ check all three figures at once, also inside a
// std::optional.
struct Counts {
  uint64_t vertices;
  uint64_t primitives;
  std::vector<uint32_t> indices;  // Of each layer, restarts included.

  bool operator==(const Counts&) const = default;
};

// GoogleTest finds this through the namespace of Counts and calls it when a comparison fails;
// without it the message would show raw bytes.
void PrintTo(const Counts& counts, std::ostream* out) {
  *out << counts.vertices << " vertices, " << counts.primitives << " primitives, indices";
  for (uint32_t count : counts.indices) *out << ' ' << count;
}

// Null when the counts are known only as the shader runs.
std::optional<Counts> static_counts(const std::string& layout, const std::string& body) {
  std::optional<Counts> counts;
  // The body becomes all of main(), with the uniform n at hand as a value that the compiler cannot
  // know.
  Compile compile{.sources = {{CMPBE_SHADER_GEOMETRY, "#version 320 es\nprecision highp float;\n" + layout +
                                                          "\nuniform int n;\nvoid main() {" + body + "}"}}};
  compile.inspect = [&](cmpbep_context& context) {
    const cmpbep_metadata& metadata = context.metadata();
    // Returning here leaves counts null, which is how a shader without static counts is reported.
    if (!cmpbep_metadata_get_bool(metadata, lir::key::kGeometryInfoIsPresent)) return;
    // The vector gets one entry for each layer first, because the blob is then copied straight
    // into its storage.
    counts = Counts{cmpbep_metadata_get_int(metadata, lir::key::kGeometryInfoNofVertices),
                    cmpbep_metadata_get_int(metadata, lir::key::kGeometryInfoNofPrimitivesGenerated),
                    std::vector<uint32_t>(cmpbep_metadata_get_int(metadata, lir::key::kGeometryInfoNofLayers))};
    cmpbep_metadata_get_blob(metadata, lir::key::kGeometryInfoIndexCounts,
                             std::as_writable_bytes(std::span(counts->indices)));
  };
  const Outcome outcome = run(compile);
  // A failed compile would also leave the counts null, so without this check the cases that expect
  // std::nullopt could pass for the wrong reason.
  EXPECT_EQ(outcome.result, CMPBE_OK) << outcome.log;
  return counts;
}

// In the line case the strips of 2 and 3 vertices give 1 + 2 = 3 primitives and, with a restart
// after each, 3 + 4 = 7 indices. Points take no restarts. Writing to layer 2 makes three entries,
// the first two zero.
TEST(GeometryCounts, AreStaticOnlyWhenEveryInvocationEmitsTheSame) {
  const std::string kStrip = "layout(points) in; layout(triangle_strip, max_vertices = 8) out;";
  const std::string kLines = "layout(points) in; layout(line_strip, max_vertices = 8) out;";
  const std::string kPoints = "layout(points) in; layout(points, max_vertices = 8) out;";
  const struct {
    std::string layout, body;
    std::optional<Counts> counts;
  } cases[] = {
      // The end of the shader closes the open strip with a restart.
      {kStrip, "EmitVertex(); EmitVertex(); EmitVertex();", Counts{3, 1, {4}}},
      {kLines, "EmitVertex(); EmitVertex(); EndPrimitive(); EmitVertex(); EmitVertex(); EmitVertex();",
       Counts{5, 3, {7}}},
      {kPoints, "EmitVertex(); EmitVertex();", Counts{2, 2, {2}}},
      {kStrip, "gl_Layer = 2; EmitVertex(); EmitVertex(); EmitVertex();", Counts{3, 1, {0, 0, 4}}},
      // Counters that grow in a loop, or on some paths only.
      {kStrip, "for (int i = 0; i < n; ++i) EmitVertex();", std::nullopt},
      {kStrip, "EmitVertex(); if (n > 0) EmitVertex();", std::nullopt},
      {kStrip, "gl_Layer = n; EmitVertex();", std::nullopt},
  };
  for (const auto& [layout, body, counts] : cases) EXPECT_EQ(static_counts(layout, body), counts) << body;
}

TEST(GeometryCounts, ALayerBeyondTheLastPossibleOneCountsAsThatOne) {
  const std::optional<Counts> counts =
      static_counts("layout(points) in; layout(points, max_vertices = 1) out;", "gl_Layer = 300; EmitVertex();");
  // Stops the test here on null, since the next lines dereference the counts.
  ASSERT_TRUE(counts);
  // Layer 300 is counted in the last of 256 entries, index 255.
  EXPECT_EQ(counts->indices.size(), 256u);
  EXPECT_EQ(counts->indices.back(), 1u);
}

}  // namespace
}  // namespace quor::test
