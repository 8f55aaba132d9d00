// Where the frame's internal programs come from: the read-back programs from a prebuilt list, when the frame has one,
// and every other program from its source.
#include <gmock/gmock.h>

#include "cctx/tests/test_context.h"
#include "cframe/module.h"
#include "cframe/pass/frame_record.h"
#include "cobj/cpu_access.h"
#include "cpom/device.h"
#include "cpom/shader_object.h"
#include "simulator/kernel/control.h"

namespace quor {
namespace {

// A program that no request of the frame manager would make: its one uniform names the read-back program whose place
// it takes.
std::vector<uint8_t> scrambled_marker(unsigned index) {
  std::string source = "#version 300 es\nprecision highp float;\nuniform vec4 marker" + std::to_string(index) +
                       ";\nout vec4 color;\nvoid main() { color = marker" + std::to_string(index) + "; }\n";
  std::string log;
  std::vector<uint8_t> binary = gles_shader_compile_internal(ProgramStage::Fragment, source, log);
  EXPECT_FALSE(binary.empty()) << log;
  cframe_prebuilt_shader_scramble(binary);
  return binary;
}

std::vector<uint8_t> scrambled_readback(unsigned index) {
  std::string log;
  std::vector<uint8_t> binary = gles_shader_compile_internal(
      ProgramStage::Fragment, cframe_program_source(kReadbackPrograms[index].request).value(), log);
  EXPECT_FALSE(binary.empty()) << log;
  cframe_prebuilt_shader_scramble(binary);
  return binary;
}

const gles_location_entry* uniform_of(const gles_program_state& state, const std::string& name) {
  return gles_program_find_symbol(state.program(ProgramStage::Fragment).interface.default_uniforms, name);
}

const gles_location_entry* sampler_of(const gles_program_state& state, const std::string& name) {
  return gles_program_find_symbol(state.program(ProgramStage::Fragment).interface.samplers, name);
}

class ProgramSetTest : public testing::Test {
 protected:
  ProgramSetTest() { make_list(scrambled_marker); }

  void make_list(std::vector<uint8_t> (*scrambled)(unsigned)) {
    binaries.clear();
    list.clear();
    for (unsigned index = 0; index < kReadbackShaderCount; ++index) binaries.push_back(scrambled(index));
    // The list begins with a shader of another id, which the frame passes over.
    list.push_back({7, 0, "OTHER", binaries[0].data(), uint32_t(binaries[0].size()), PrebuiltShaderKind::Fragment});
    for (unsigned index = 0; index < kReadbackShaderCount; ++index) {
      list.push_back({kFirstReadbackShaderId + index, 0, kReadbackPrograms[index].name, binaries[index].data(),
                      uint32_t(binaries[index].size()), PrebuiltShaderKind::Fragment});
    }
  }
  void TearDown() override { sim::control::reset(); }

  gles_program_state* program(cframe_frame& frame, const cframe_program_request& request) {
    return cframe_program_get(frame.layers.programs, request);
  }

  TestContext context{{cobj_module_init, cobj_module_term},
                      {gles_program_device_init, gles_program_device_term},
                      {cdeps_module_init, cdeps_module_term},
                      {cframe_module_init, cframe_module_term}};
  std::vector<std::vector<uint8_t>> binaries;
  std::vector<cframe_prebuilt_shader> list;
};

TEST_F(ProgramSetTest, TheReadBackProgramsAreLoadedFromTheListInTheirOrder) {
  cframe_frame_ptr frame = cframe_frame_new(*context, {}, 2);
  cframe_frame_set_prebuilt_programs(*frame, true, list);
  for (unsigned index = 0; index < kReadbackShaderCount; ++index) {
    gles_program_state* state = program(*frame, kReadbackPrograms[index].request);
    ASSERT_NE(state, nullptr) << kReadbackPrograms[index].name;
    EXPECT_NE(uniform_of(*state, "marker" + std::to_string(index)), nullptr) << kReadbackPrograms[index].name;
  }
}

TEST_F(ProgramSetTest, OtherProgramsAndFramesWithoutTheListCompileTheirSource) {
  cframe_program_request fragment_position = kReadbackPrograms[0].request;
  fragment_position.uses_varying = false;
  cframe_program_request two_targets = kReadbackPrograms[0].request;
  two_targets.targets[1] = two_targets.targets[0];
  std::span<const cframe_prebuilt_shader> short_list(list.data(), list.size() - 1);
  struct Case {
    const char* name;
    bool enabled;
    std::span<const cframe_prebuilt_shader> list;
    cframe_program_request request;
  } cases[] = {
      {"not a read-back program", true, list, fragment_position},
      {"two targets", true, list, two_targets},
      {"switched off", false, list, kReadbackPrograms[0].request},
      {"a list that lacks one", true, short_list, kReadbackPrograms[0].request},
  };
  for (const Case& test : cases) {
    // Each in a context of its own, whose programs are not yet compiled.
    TestContext own{{cobj_module_init, cobj_module_term},
                    {gles_program_device_init, gles_program_device_term},
                    {cdeps_module_init, cdeps_module_term},
                    {cframe_module_init, cframe_module_term}};
    cframe_frame_ptr frame = cframe_frame_new(*own, {}, 2);
    cframe_frame_set_prebuilt_programs(*frame, test.enabled, test.list);
    gles_program_state* state = program(*frame, test.request);
    ASSERT_NE(state, nullptr) << test.name;
    EXPECT_EQ(uniform_of(*state, "marker0"), nullptr) << test.name;
    EXPECT_NE(sampler_of(*state, "sampler0"), nullptr) << test.name;
  }
}

TEST_F(ProgramSetTest, APrebuiltShaderOfAnotherKindGivesNoProgram) {
  list[1].kind = PrebuiltShaderKind::Compute;
  cframe_frame_ptr frame = cframe_frame_new(*context, {}, 2);
  cframe_frame_set_prebuilt_programs(*frame, true, list);
  EXPECT_EQ(program(*frame, kReadbackPrograms[0].request), nullptr);
  EXPECT_NE(program(*frame, kReadbackPrograms[1].request), nullptr);
}

// A copy into a target of the frame, such as a blit, a texture upload or a swap that keeps the old contents, reads its
// source through "tex_coord": into colour target 0 of each output class, into depth and into stencil, it draws with the
// read-back program of the list.
TEST_F(ProgramSetTest, CopiesIntoTheTargetsDrawWithTheReadBackPrograms) {
  using gpu::FormatIndex;
  constexpr uint32_t kEdge = 16;
  constexpr struct {
    TargetKind kind;
    FormatIndex format;
  } kCopies[kReadbackShaderCount] = {{TargetKind::Color, FormatIndex::Rgba8Unorm},
                                     {TargetKind::Color, FormatIndex::Rgba8Sint},
                                     {TargetKind::Color, FormatIndex::Rgba8Uint},
                                     {TargetKind::Depth, FormatIndex::Z32Float},
                                     {TargetKind::Stencil, FormatIndex::S8}};
  for (unsigned index = 0; index < kReadbackShaderCount; ++index) {
    const char* name = kReadbackPrograms[index].name;
    cframe_frame_ptr frame = cframe_frame_new(*context, {}, 2);
    cframe_frame_set_prebuilt_programs(*frame, true, list);
    auto format = cobj_pixel_format::make(kCopies[index].format, {}, gpu::LayoutKind::Linear);
    Flags<SurfaceUsage> usage =
        kCopies[index].kind == TargetKind::Color ? SurfaceUsage::RenderTarget : SurfaceUsage::DepthStencilTarget;
    RefPtr<cobj_surface> target =
        cobj_surface_create(*context, MemFlag::ReadWrite, {kEdge, kEdge, 1}, format, usage | SurfaceUsage::Texture);
    RefPtr<cobj_surface> source =
        cobj_surface_create(*context, MemFlag::ReadWrite, {kEdge, kEdge, 1}, format, usage | SurfaceUsage::Texture);
    ASSERT_TRUE(target && source) << name;
    cframe_attachment attachment{target.get()};
    ASSERT_EQ(cframe_frame_set_attachment(*frame, kCopies[index].kind, 0, {&attachment, 1}, {}), Result::Ok) << name;
    const cframe_box half{0, 0, kEdge / 2, kEdge};
    EXPECT_EQ(cframe_frame_draw_surface(*frame, *cobj_surface_get_image(*source), nullptr, kCopies[index].kind, half,
                                        cframe_rect_corners(half)),
              Result::Ok)
        << name;
    auto drawn = frame->layers.programs.programs.find(kReadbackPrograms[index].request.key());
    ASSERT_NE(drawn, frame->layers.programs.programs.end()) << name;
    EXPECT_NE(uniform_of(*drawn->second, "marker" + std::to_string(index)), nullptr) << name;
  }
}

// A two-plane YUV target keeps what it held where a pass does not clear it: its frame shader loads it with the colour
// copy that reads through "tex_coord", a read-back program.
TEST_F(ProgramSetTest, AFrameLoadsAKeptTargetWithThePrebuiltProgram) {
  constexpr uint32_t kEdge = 32;
  constexpr cframe_box kDrawn{8, 8, 16, 16};
  constexpr cframe_box kCleared[] = {{0, 0, 4, 4}, {12, 12, 16, 16}};
  constexpr uint32_t kKept = 10;
  auto kept_pixel = [&](bool real_list) {
    make_list(real_list ? scrambled_readback : scrambled_marker);
    TestContext own{{cobj_module_init, cobj_module_term},
                    {gles_program_device_init, gles_program_device_term},
                    {cdeps_module_init, cdeps_module_term},
                    {cframe_module_init, cframe_module_term}};
    auto format = cobj_pixel_format::make(gpu::FormatIndex::Yuv420TwoPlane8, {}, gpu::LayoutKind::Linear);
    RefPtr<cobj_surface> surface =
        cobj_surface_create(*own, MemFlag::ReadWrite, {kEdge, kEdge, 1}, format, SurfaceUsage::RenderTarget);
    cdeps_tracker record;
    cdeps_tracker_init(record, *own);
    cframe_frame_ptr frame = cframe_frame_new(*own, {}, 2);
    cframe_frame_set_prebuilt_programs(*frame, true, list);
    cframe_attachment attachment{surface.get(), &record};
    EXPECT_EQ(cframe_frame_set_attachment(*frame, TargetKind::Color, 0, {&attachment, 1}, {}), Result::Ok);
    cframe_clear_values values;
    values.colors[0] = std::bit_cast<cframe_color>(std::array<float, 4>{0.25f, 0.5f, 0.75f, 1});
    EXPECT_EQ(cframe_frame_clear(*frame, kColorBuffers, values), Result::Ok);
    // Not one value all over, which the frame would clear to rather than load.
    values.colors[0] = std::bit_cast<cframe_color>(std::array<float, 4>{0.5f, 0.5f, 0.5f, 1});
    EXPECT_EQ(cframe_frame_clear_rect(*frame, kColorBuffers, values, &kDrawn), Result::Ok);
    EXPECT_EQ(cframe_frame_flush(*frame, nullptr, true, false), Result::Ok);
    // The pass writes back the box around the two that it clears, and loads what lies between them.
    values.colors[0] = {};
    for (const cframe_box& cleared : kCleared)
      EXPECT_EQ(cframe_frame_clear_rect(*frame, kColorBuffers, values, &cleared), Result::Ok);
    RefPtr<cmar_event> done;
    EXPECT_EQ(cframe_frame_flush(*frame, &done, true, false), Result::Ok);
    EXPECT_EQ(cmar_event_wait(*done), EventStatus::Complete);
    EXPECT_EQ(cdeps_tracker_wait_writers(record), Result::Ok);
    RefPtr<cobj_surface_instance> image = cobj_surface_get_image(*surface);
    cobj_mapping mapping;
    EXPECT_EQ(cobj_mapping_map(mapping, image->parts[0].memory), Result::Ok);
    uint8_t pixel = mapping.data[image->parts[0].offset + kKept * image->parts[0].row_stride + kKept];
    frame = nullptr;
    cdeps_tracker_reset(record);
    return pixel;
  };
  // The luma that the first pass cleared the middle box to.
  EXPECT_EQ(kept_pixel(true), 0x80u);
  // The marker program writes its uniform, which no one set, in place of what the target held.
  EXPECT_EQ(kept_pixel(false), 0u);
}

}  // namespace
}  // namespace quor
