// The back-end's own fragment shaders: every kind compiles, and the texts say what their keys ask for.
#include "vulkan/src/commands/meta/internal_shaders.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <string>

#include "vulkan/src/allocation.h"
#include "vulkan/src/resources/pipeline_compile.h"

namespace quor::vulkan {
namespace {

using Kind = internal_shader_kind;
using ::testing::HasSubstr;
using ::testing::Not;

// The key may be null for kinds that do not read one. The text is returned as a copy, because the
// view points into the local source.
std::string generated(Kind kind, const internal_shader_key* key, uint8_t sample_code = 0) {
  internal_shader_source source;
  generate_internal_shader(kind, key, sample_code, source);
  EXPECT_TRUE(source.complete());
  return std::string(source.view());
}

// Counts matches that do not overlap, since each search starts after the last match. The piece
// must not be empty, or the search would find the same place forever.
size_t occurrences(const std::string& text, std::string_view piece) {
  size_t count = 0;
  for (size_t at = text.find(piece); at != std::string::npos; at = text.find(piece, at + piece.size())) ++count;
  return count;
}

internal_shader_slot used(ComponentClass component, uint8_t region = region_mode::load_everywhere) {
  return {.component = component, .region = region, .in_use = true};
}

// The component class stays at its default here; use_raw marks that the raw class is the one that
// counts.
internal_shader_slot raw(raw_class value) { return {.raw = value, .in_use = true, .use_raw = true}; }

// Keys that reach every branch of the generators: all three classes, clears inside the render area, all raw classes.
internal_shader_key mixed_colours() {
  // The slots in use are not adjacent, so the generators must number their outputs by slot and not
  // by count.
  internal_shader_key key;
  key.slots[0] = used(ComponentClass::Other);
  key.slots[2] = used(ComponentClass::UnsignedInteger, region_mode::colour_cleared);
  key.slots[7] = used(ComponentClass::SignedInteger);
  return key;
}

// Depth and stencil kinds take their region from slot 0, so the other slots stay unused.
internal_shader_key depth_stencil(uint8_t region) {
  internal_shader_key key;
  key.slots[0] = {.region = region, .in_use = true};
  return key;
}

internal_shader_key raw_colours() {
  internal_shader_key key;
  // The five raw classes go into slots 0 to 4 by their number.
  for (unsigned i = 0; i < 5; ++i) key.slots[i] = raw(raw_class(i));
  return key;
}

// One shader to compile. An absent key is passed on as a null pointer, and the sample code is the
// base-2 logarithm of the sample count: 2 means 4 samples, 4 means 16.
struct CompileCase {
  Kind kind;
  std::optional<internal_shader_key> key;
  uint8_t sample_code;
};

class InternalShaderCompiles : public ::testing::TestWithParam<CompileCase> {};

TEST_P(InternalShaderCompiles, AsAFragmentShader) {
  const CompileCase& test = GetParam();
  std::string text = generated(test.kind, test.key ? &*test.key : nullptr, test.sample_code);
  // An empty text means that the generator made nothing for this kind, which is reported here and
  // not as a compile error.
  ASSERT_FALSE(text.empty());
  const allocation_callbacks callbacks = system_callbacks(VK_SYSTEM_ALLOCATION_SCOPE_OBJECT);
  scratch_allocator scratch;
  scratch.init_host(callbacks, callbacks);
  compiled_stage stage;
  EXPECT_EQ(pipeline_compile_stage(text, shader_stage::fragment, stage, scratch), Result::Ok) << text;
}

// Walks the kinds by number, so a newly added kind is covered without a change here: it gets no
// key if it reads none, and otherwise the mixed colours, unless it has a case of its own below.
std::vector<CompileCase> every_kind() {
  std::vector<CompileCase> cases;
  for (unsigned kind = 0; kind < kInternalShaderKinds; ++kind) {
    if (!internal_shader_reads_key(Kind(kind))) {
      cases.push_back({Kind(kind), std::nullopt, 2});
      continue;
    }
    switch (Kind(kind)) {
      case Kind::tile_resolve: cases.push_back({Kind(kind), raw_colours(), 3}); break;
      case Kind::depth_load:
      case Kind::depth_load_ms:
      case Kind::stencil_load:
      case Kind::stencil_load_ms:
        // A load of one aspect is tried with regions 0 to 2; the combined loads below also take
        // region 3, where both aspects are cleared.
        for (uint8_t region = 0; region <= 2; ++region) cases.push_back({Kind(kind), depth_stencil(region), 2});
        break;
      case Kind::depth_stencil_load:
      case Kind::depth_stencil_load_ms:
      case Kind::packed_depth_stencil_load:
      case Kind::packed_depth_stencil_load_ms:
        for (uint8_t region = 0; region <= 3; ++region) cases.push_back({Kind(kind), depth_stencil(region), 2});
        break;
      case Kind::shader_resolve: {
        // Averages are of floats alone: integer locations resolve by sample 0 (color_load_ms).
        internal_shader_key floats;
        floats.slots[0] = floats.slots[3] = used(ComponentClass::Other);
        cases.push_back({Kind(kind), floats, 4});
        break;
      }
      default: cases.push_back({Kind(kind), mixed_colours(), 4}); break;
    }
  }
  return cases;
}

INSTANTIATE_TEST_SUITE_P(EveryKind, InternalShaderCompiles, ::testing::ValuesIn(every_kind()),
                         [](const ::testing::TestParamInfo<CompileCase>& info) {
                           // Test names must be unique, and a kind can have several cases, so the
                           // index of the case is added to the number of the kind.
                           return "kind" + std::to_string(unsigned(info.param.kind)) + "_case" +
                                  std::to_string(info.index);
                         });

TEST(InternalShaders, ClearColoursDeclareOnlyTheSlotsInUse) {
  internal_shader_key key;
  key.slots[1] = used(ComponentClass::Other);
  key.slots[3] = used(ComponentClass::UnsignedInteger);
  std::string text = generated(Kind::clear_colors, &key);
  // Slots 0 and 2 are unused and leave no trace, while slots 1 and 3 keep their own numbers in the
  // names. The unsigned slot is declared as uvec4.
  EXPECT_THAT(text, HasSubstr("uniform clear_colors {\nvec4 clear_color_1;\nuvec4 clear_color_3;\n};\n"));
  EXPECT_THAT(text, HasSubstr("\tfragColor1 = clear_color_1;\n\tfragColor3 = clear_color_3;\n}\n"));
  // One output for each of the two slots in use.
  EXPECT_EQ(occurrences(text, "out "), 2u);
}

TEST(InternalShaders, AColourLoadClearsInsideTheRenderAreaOnlyWhereItsSlotAsks) {
  internal_shader_key key;
  key.slots[0] = used(ComponentClass::Other);
  key.slots[1] = used(ComponentClass::SignedInteger, region_mode::colour_cleared);
  key.slots[2] = used(ComponentClass::Other);
  std::string text = generated(Kind::color_load, &key);
  // The clear block always holds eight colours, each of its slot's class.
  EXPECT_EQ(occurrences(text, "4 clear_color"), 8u);
  EXPECT_THAT(text, HasSubstr("\tivec4 clear_color1;\n\tvec4 clear_color2;\n"));
  // Three slots are in use, but only slot 1 asks for a clear, so the area is tested once.
  EXPECT_EQ(occurrences(text, "gl_FragPositionOXU.x >= render_area_min_x"), 1u);
  EXPECT_THAT(text, HasSubstr("fragColor1 = clear_color1;\n\t}\n\telse\n\t{\n\t\tfragColor1 = textureLod"));
  EXPECT_THAT(text, HasSubstr("uniform highp isampler2D sampler1;"));

  // The same key for the multisampled kind: the samplers change type, and each sample is fetched
  // by its own number.
  std::string per_sample = generated(Kind::color_load_ms, &key);
  EXPECT_THAT(per_sample, HasSubstr("uniform highp isampler2DMS sampler1;"));
  EXPECT_THAT(per_sample, HasSubstr("fragColor2 = texelFetch(sampler2, tex_coord_2dms, gl_SampleID);"));
}

TEST(InternalShaders, TheTileResolveAddsEverySampleAndScales) {
  internal_shader_key key;
  key.slots[0] = raw(raw_class::rgba32);
  key.slots[1] = raw(raw_class::ten_bit);
  std::string text = generated(Kind::tile_resolve, &key, 3);
  // Sample code 3 stands for 8 samples, so the macro is used for samples 0 to 7 and the sum is
  // multiplied by 1/8.
  EXPECT_THAT(text, HasSubstr("R0(0);R0(1);R0(2);R0(3);R0(4);R0(5);R0(6);R0(7);\ncolor0 *= 0.125000;\n"));
  EXPECT_THAT(text, HasSubstr("#define R0(i) color0 += tileBufferReadRGBA32OXU(0, i)\n"));
  // The ten-bit slot reads sample 0 through the conversion, and has no macro.
  EXPECT_THAT(text, HasSubstr("\tcolor1 = C(tileBufferReadRGBA16OXU(1, 0));\n"));
  EXPECT_THAT(text, Not(HasSubstr("R1(")));
  EXPECT_THAT(text, HasSubstr("layout(location = 1) out uvec4 color1;"));
}

TEST(InternalShaders, TheShaderResolveAveragesEverySample) {
  internal_shader_key key;
  key.slots[0] = used(ComponentClass::Other);
  std::string text = generated(Kind::shader_resolve, &key, 4);
  // Sample code 4 stands for 16 samples. Fifteen of them are added with +=, the last at index 15,
  // and the sum is divided by 16, so the remaining sample has to come from another statement.
  EXPECT_EQ(occurrences(text, "fragColor0 += texelFetch"), 15u);
  EXPECT_THAT(text, HasSubstr("fragColor0 += texelFetch(sampler0, tex_coord_2dms, 15);"));
  EXPECT_THAT(text, HasSubstr("\tfragColor0 = fragColor0 / 16.000000;\n"));
}

TEST(InternalShaders, DepthAndStencilCopiesBindWhatTheyRead) {
  std::string depth = generated(Kind::depth_copy, nullptr);
  EXPECT_THAT(depth, HasSubstr("layout(binding = 0) uniform highp sampler2D depth_sampler;"));
  EXPECT_THAT(depth, Not(HasSubstr("stencil_sampler")));
  std::string stencil = generated(Kind::stencil_copy, nullptr);
  // Alone, stencil takes binding 0. Next to depth, which is then bound first, it moves to binding
  // 1, as the last check here shows.
  EXPECT_THAT(stencil, HasSubstr("layout(binding = 0) uniform highp isampler2D stencil_sampler;"));
  EXPECT_THAT(stencil, Not(HasSubstr("depth_sampler")));
  EXPECT_THAT(generated(Kind::depth_stencil_copy, nullptr),
              HasSubstr("layout(binding = 1) uniform highp isampler2D stencil_sampler;"));
}

TEST(InternalShaders, DepthAndStencilLoadsTestTheRenderAreaByRegion) {
  struct Row {
    uint8_t region;
    bool discards, clears_depth, clears_stencil;
  };
  // Region 0 clears nothing, 1 clears depth, 2 clears stencil. In region 3 both are cleared, so
  // there is nothing to load inside the area, and the shader discards instead of writing.
  for (Row row : {Row{0, false, false, false}, Row{1, false, true, false}, Row{2, false, false, true},
                  Row{3, true, false, false}}) {
    internal_shader_key key = depth_stencil(row.region);
    std::string text = generated(Kind::depth_stencil_load, &key);
    // Each flag is compared with the presence of its text, so a statement that appears in the
    // wrong region fails as well as one that is absent.
    EXPECT_EQ(text.find("discard;") != std::string::npos, row.discards) << int(row.region);
    EXPECT_EQ(text.find("gl_FragDepth = clear_depth;") != std::string::npos, row.clears_depth) << int(row.region);
    EXPECT_EQ(text.find("gl_FragStencil = clear_stencil;") != std::string::npos, row.clears_stencil) << int(row.region);
    EXPECT_EQ(text.find("uniform clear {") != std::string::npos, row.region != 0) << int(row.region);
  }
  // A depth load discards only where depth is cleared, a stencil load only where stencil is.
  internal_shader_key depth = depth_stencil(region_mode::depth_cleared);
  internal_shader_key stencil = depth_stencil(region_mode::stencil_cleared);
  EXPECT_THAT(generated(Kind::depth_load, &depth), HasSubstr("discard;"));
  EXPECT_THAT(generated(Kind::depth_load, &stencil), Not(HasSubstr("discard;")));
  EXPECT_THAT(generated(Kind::stencil_load_ms, &stencil), HasSubstr("discard;"));
  EXPECT_THAT(generated(Kind::stencil_copy_ms, nullptr), Not(HasSubstr("discard;")));
}

TEST(InternalShaders, AYuvClearTakesTheTypeOfItsFirstSlotAndNeedsOne) {
  internal_shader_key key;
  // Slot 2 is the first in use and is unsigned, so the output is uvec4; the float class in slot 5
  // has no effect.
  key.slots[2] = used(ComponentClass::UnsignedInteger);
  key.slots[5] = used(ComponentClass::Other);
  EXPECT_THAT(generated(Kind::yuv_clear, &key), HasSubstr("{uvec4 color;};\nlayout(yuv) out uvec4 fragColor;"));
  // Without a key there is no type to choose, and the text is empty. The helper still expects the
  // source to be complete, so this is not treated as an overflow.
  EXPECT_EQ(generated(Kind::yuv_clear, nullptr), "");
}

TEST(InternalShaders, RawClassesOfFormats) {
  // The class follows the width of a channel and not the number of channels: two 32-bit channels
  // still give rgba32.
  EXPECT_EQ(format_raw_class(format_id_of(VK_FORMAT_R32G32_SFLOAT)), raw_class::rgba32);
  EXPECT_EQ(format_raw_class(format_id_of(VK_FORMAT_E5B9G9R9_UFLOAT_PACK32)), raw_class::rgb9e5);
  EXPECT_EQ(format_raw_class(format_id_of(VK_FORMAT_R10X6G10X6B10X6A10X6_UNORM_4PACK16)), raw_class::ten_bit);
  EXPECT_EQ(format_raw_class(format_id_of(VK_FORMAT_R16G16B16A16_SFLOAT)), raw_class::rgba16);
}

TEST(InternalShaders, ATextThatOverflowsIsRefused) {
  internal_shader_source source;
  std::string line(1000, 'x');
  // Each line is 1000 characters and a newline, so five lines make 5005, which still fits. The
  // sixth makes 6006, which does not.
  for (int i = 0; i < 5; ++i) internal_shader_source_append(source, "%s\n", line.c_str());
  EXPECT_EQ(source.length, 5005u);
  EXPECT_TRUE(source.complete());
  internal_shader_source_append(source, "%s\n", line.c_str());
  EXPECT_EQ(source.length, 6006u);
  EXPECT_FALSE(source.complete());
  // A text that was cut short is never handed out: the view is empty once the length has passed
  // the bound.
  EXPECT_EQ(source.view(), "");
  // Appending past the end neither writes beyond the buffer nor forgets what the text wants.
  internal_shader_source_append(source, "%s", "more");
  // The length counts what was asked for and not what was stored: 6006 and the 4 characters of the
  // last piece.
  EXPECT_EQ(source.length, 6010u);
  EXPECT_EQ(source.text[kLongestInternalShader], '\0');

  // Eight slots stay inside the bound for every kind that a selector asks for, at the most samples.
  internal_shader_key every;
  // Signed integers have the longest type names of the component classes, and region 3 adds a
  // clear to each slot, so these texts are close to the longest of their kinds.
  for (internal_shader_slot& slot : every.slots) slot = used(ComponentClass::SignedInteger, 3);
  internal_shader_key every_raw;
  for (internal_shader_slot& slot : every_raw.slots) slot = raw(raw_class::rgba32);
  for (Kind kind : {Kind::clear_colors, Kind::color_load, Kind::color_load_ms}) {
    // The source still holds the overflowed text from above, so a complete result also shows that
    // each generation starts afresh.
    generate_internal_shader(kind, &every, 4, source);
    EXPECT_TRUE(source.complete()) << unsigned(kind) << ": " << source.length;
  }
  generate_internal_shader(Kind::tile_resolve, &every_raw, 4, source);
  EXPECT_TRUE(source.complete()) << source.length;
  // The per-sample average of eight locations at 16 samples does not fit.
  generate_internal_shader(Kind::shader_resolve, &every, 4, source);
  // Eight locations with fifteen added fetches make 120 lines of at least 54 characters, or 6480.
  // That alone is more than the 6006 that did not fit above.
  EXPECT_FALSE(source.complete()) << source.length;
}

}  // namespace
}  // namespace quor::vulkan
