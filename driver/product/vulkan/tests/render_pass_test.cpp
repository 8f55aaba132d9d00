/*
 * Creates render passes from short descriptions on a recorded device, then checks what the driver
 * worked out for them: which subpasses share a hardware pass, the tile slots and load and store
 * actions of attachments, what jobs wait for, and what pipelines are told. A PassDescription
 * collects attachments, subpass uses and dependencies; MadePass turns it into Vulkan structures,
 * creates the pass and destroys it when it leaves scope. Tests look through the handle at the
 * driver's own render_pass, so they must assert result() before they dereference. The TileBuffer
 * test at the end calls the tile placement directly, with formats and a sample count and no render
 * pass.
 */
#include "vulkan/src/wsi/render_pass.h"

#include <gtest/gtest.h>

#include <vector>

#include "vulkan/src/commands/tile_buffer.h"
#include "vulkan/src/resources/format_classes.h"
#include "vulkan/src/resources/pipeline.h"
#include "vulkan/src/wsi/render_pass_entries.h"
#include "vulkan/tests/device_record.h"
#include "vulkan/tests/failing_allocator.h"

namespace quor::vulkan {
namespace {

constexpr VkAccessFlags kColourWrite = VK_ACCESS_COLOR_ATTACHMENT_WRITE_BIT;
constexpr VkAccessFlags kInputRead = VK_ACCESS_INPUT_ATTACHMENT_READ_BIT;
constexpr VkPipelineStageFlags kColourStage = VK_PIPELINE_STAGE_COLOR_ATTACHMENT_OUTPUT_BIT;
constexpr VkPipelineStageFlags kFragmentStage = VK_PIPELINE_STAGE_FRAGMENT_SHADER_BIT;

// What one subpass uses, as indices into PassDescription::attachments. The position in `colours`
// or `inputs` is the number that the shader uses, so {.colours = {1}, .inputs = {0}} writes
// attachment 1 as colour 0 and reads attachment 0 as input 0.
struct SubpassUse {
  std::vector<uint32_t> colours;
  std::vector<uint32_t> inputs;
  // Stays unused unless a test names an attachment; MadePass then passes a null depth reference.
  uint32_t depth = VK_ATTACHMENT_UNUSED;
};

// A render pass in the first version's structures, as applications mostly write them.
struct PassDescription {
  std::vector<VkAttachmentDescription> attachments;
  std::vector<SubpassUse> uses;
  std::vector<VkSubpassDependency> dependencies;
  // Either empty, which leaves multiview out of the create info, or one mask for each subpass.
  std::vector<uint32_t> view_masks;

  // Returns the index of the new attachment, counted from 0 in the order of the calls. Tests rely
  // on that order when they name attachments by plain numbers.
  uint32_t add_attachment(VkFormat format = VK_FORMAT_R8G8B8A8_UNORM,
                          VkSampleCountFlagBits samples = VK_SAMPLE_COUNT_1_BIT,
                          VkAttachmentLoadOp load = VK_ATTACHMENT_LOAD_OP_CLEAR,
                          VkAttachmentStoreOp store = VK_ATTACHMENT_STORE_OP_STORE) {
    // The load and store operations are given twice, for colour or depth and again for stencil, so
    // any difference between the two aspects in a result comes from the format. The final layout
    // differs from the layouts that MadePass gives to subpasses, so a used attachment changes
    // layout at the end.
    attachments.push_back({0, format, samples, load, store, load, store, VK_IMAGE_LAYOUT_UNDEFINED,
                           VK_IMAGE_LAYOUT_TRANSFER_SRC_OPTIMAL});
    return uint32_t(attachments.size() - 1);
  }
  void depend(uint32_t from, uint32_t to, VkAccessFlags source_access = kColourWrite,
              VkAccessFlags destination_access = kInputRead) {
    // The last member, the dependency flags, is 0, so none of these dependencies is by region.
    // Subpasses joined by the default access masks are still expected to merge.
    dependencies.push_back({from, to, kColourStage, kFragmentStage, source_access, destination_access, 0});
  }
};

// Makes the description's render pass on a device record, and destroys it.
class MadePass {
 public:
  // Stores the result instead of asserting it, since some tests expect creation to fail. The
  // create structures live only until the constructor returns.
  MadePass(test::DeviceRecord& device, const PassDescription& description,
           const VkAllocationCallbacks* callbacks = nullptr)
      : device_(device), callbacks_(callbacks) {
    // The subpass descriptions point into the inner vectors. Growing an outer vector moves the
    // inner ones but keeps their heap buffers, so data() taken in an earlier round stays valid.
    // Each inner vector must be filled before its data() is taken, as a later push_back could move
    // the buffer.
    std::vector<std::vector<VkAttachmentReference>> colours, inputs;
    // Sized in advance because the descriptions keep addresses of its elements; growing it in the
    // loop would leave them dangling.
    std::vector<VkAttachmentReference> depths(description.uses.size());
    std::vector<VkSubpassDescription> subpasses;
    for (size_t s = 0; s < description.uses.size(); ++s) {
      const SubpassUse& use = description.uses[s];
      auto& colour_refs = colours.emplace_back();
      for (uint32_t a : use.colours) colour_refs.push_back({a, VK_IMAGE_LAYOUT_COLOR_ATTACHMENT_OPTIMAL});
      auto& input_refs = inputs.emplace_back();
      for (uint32_t a : use.inputs) input_refs.push_back({a, VK_IMAGE_LAYOUT_SHADER_READ_ONLY_OPTIMAL});
      depths[s] = {use.depth, VK_IMAGE_LAYOUT_DEPTH_STENCIL_ATTACHMENT_OPTIMAL};
      VkSubpassDescription subpass{};
      subpass.colorAttachmentCount = uint32_t(colour_refs.size());
      subpass.pColorAttachments = colour_refs.data();
      subpass.inputAttachmentCount = uint32_t(input_refs.size());
      subpass.pInputAttachments = input_refs.data();
      subpass.pDepthStencilAttachment = use.depth == VK_ATTACHMENT_UNUSED ? nullptr : &depths[s];
      subpasses.push_back(subpass);
    }
    VkRenderPassMultiviewCreateInfo multiview{VK_STRUCTURE_TYPE_RENDER_PASS_MULTIVIEW_CREATE_INFO};
    multiview.subpassCount = uint32_t(description.view_masks.size());
    multiview.pViewMasks = description.view_masks.data();
    VkRenderPassCreateInfo info{VK_STRUCTURE_TYPE_RENDER_PASS_CREATE_INFO};
    // An empty list chains nothing, so the pass is made without multiview.
    info.pNext = description.view_masks.empty() ? nullptr : &multiview;
    info.attachmentCount = uint32_t(description.attachments.size());
    info.pAttachments = description.attachments.data();
    info.subpassCount = uint32_t(subpasses.size());
    info.pSubpasses = subpasses.data();
    info.dependencyCount = uint32_t(description.dependencies.size());
    info.pDependencies = description.dependencies.data();
    result_ = vkCreateRenderPass(device.handle(), &info, callbacks, &handle_);
  }
  // Also runs after a failed creation, where the handle is null unless creation wrote it;
  // destroying a null render pass is allowed and does nothing. The callbacks are those used for
  // creation, as Vulkan requires.
  ~MadePass() { vkDestroyRenderPass(device_.handle(), handle_, callbacks_); }

  VkResult result() const { return result_; }
  // Valid only once result() is VK_SUCCESS, as there is no object behind the handle otherwise.
  const render_pass& operator*() const { return *from_handle<render_pass>(handle_); }
  const render_pass* operator->() const { return from_handle<render_pass>(handle_); }

 private:
  // Held by reference, so the device must be declared before the MadePass and outlive it. The same
  // goes for the callbacks, which the destructor uses again.
  test::DeviceRecord& device_;
  const VkAllocationCallbacks* callbacks_;
  VkRenderPass handle_ = VK_NULL_HANDLE;
  VkResult result_ = VK_ERROR_UNKNOWN;
};

// Two subpasses: the first writes colour A, the second reads A as an input and writes B.
PassDescription feedback_pair() {
  PassDescription pass;
  // A becomes attachment 0 and B attachment 1; the slot numbers that the tests expect follow from
  // this.
  const uint32_t a = pass.add_attachment(), b = pass.add_attachment();
  pass.uses = {{.colours = {a}}, {.colours = {b}, .inputs = {a}}};
  pass.depend(0, 1);
  return pass;
}

TEST(RenderPass, SubpassesShareAHardwarePassOnlyWhereTheTileServesThem) {
  struct Case {
    const char* name;
    PassDescription pass;
    // The expected number of hardware passes: 1 when both subpasses merge, and as many as there
    // are subpasses when nothing does.
    uint32_t passes;
  };
  std::vector<Case> cases;
  cases.push_back({"an input read of what the first subpass wrote", feedback_pair(), 1});
  {
    PassDescription pass = feedback_pair();
    // The input read stays in the mask, so the added bit alone is what splits the pair.
    pass.dependencies[0].dstAccessMask |= VK_ACCESS_SHADER_READ_BIT;
    cases.push_back({"a shader read, which needs memory", pass, 2});
  }
  {
    PassDescription pass;
    const uint32_t a = pass.add_attachment(), b = pass.add_attachment(VK_FORMAT_R8G8B8A8_UNORM, VK_SAMPLE_COUNT_4_BIT);
    pass.uses = {{.colours = {a}}, {.colours = {b}, .inputs = {a}}};
    pass.depend(0, 1);
    cases.push_back({"different sample counts", pass, 2});
  }
  {
    PassDescription pass = feedback_pair();
    // View 0 alone against views 0 and 1; everything else is as in the pair that merges.
    pass.view_masks = {1, 3};
    cases.push_back({"different view masks", pass, 2});
  }
  {
    PassDescription pass;
    const uint32_t a = pass.add_attachment(), b = pass.add_attachment();
    pass.uses = {{.colours = {a}}, {.colours = {b}}};
    // The dependency names colour access only, and B is new to the second subpass, so the tile
    // holds nothing that the second subpass wants.
    pass.depend(0, 1, kColourWrite, VK_ACCESS_COLOR_ATTACHMENT_READ_BIT);
    cases.push_back({"nothing shared with the first subpass", pass, 2});
  }
  {
    PassDescription pass;
    std::vector<uint32_t> first, second;
    for (int i = 0; i < 5; ++i) first.push_back(pass.add_attachment());
    // The shared attachment gives the two subpasses a reason to merge, which leaves the number of
    // slots to decide. The first uses 5 attachments and the second adds 4 new ones, 9 in all;
    // without the last one it is 8, which still fits.
    second.push_back(first[0]);
    for (int i = 0; i < 4; ++i) second.push_back(pass.add_attachment());
    pass.uses = {{.colours = first}, {.colours = second}};
    cases.push_back({"nine colour attachments over two subpasses", pass, 2});
    PassDescription fewer = pass;
    fewer.uses[1].colours.pop_back();
    cases.push_back({"eight colour attachments over two subpasses", fewer, 1});
  }
  {
    PassDescription pass = feedback_pair();
    pass.uses.insert(pass.uses.begin() + 1, SubpassUse{});
    // Cleared because the insertion renumbers the subpasses: the old dependency from 0 to 1 would
    // now end at the empty one. The expected 3 shows that the outer two do not merge across it
    // either.
    pass.dependencies = {};
    cases.push_back({"a subpass without attachments between two", pass, 3});
  }
  test::DeviceRecord device;
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    MadePass made(device, c.pass);
    ASSERT_EQ(made.result(), VK_SUCCESS);
    EXPECT_EQ(made->pass_count, c.passes);
  }
}

TEST(RenderPass, OneHardwarePassTakesItsAttachmentsIntoSlotsAndReadsInputsFromTheTile) {
  test::DeviceRecord device;
  MadePass made(device, feedback_pair());
  ASSERT_EQ(made.result(), VK_SUCCESS);
  // One record describes the hardware pass with both its subpasses, while `steps` has an entry for
  // each subpass.
  const subpass_record& record = made->subpass_records[0];
  EXPECT_EQ(record.subpass_count, 2u);
  EXPECT_EQ(record.colour_slot_count, 2u);
  EXPECT_EQ(record.colour_slots[0].attachment, 0u);
  EXPECT_TRUE(record.colour_slots[0].head.slot_present);
  EXPECT_TRUE(record.colour_slots[0].head.colour_optimal);
  // Four bits per view, with view 0 lowest: 2 clears, and views that the pass does not render hold
  // 8.
  EXPECT_EQ(record.colour_slots[0].head.load_actions, 0x88888882u);  // Cleared in view 0.
  EXPECT_EQ(record.colour_slots[0].head.store, store_action::store);
  // Colour 0 of the second subpass is B, which lies in slot 1 because A already has slot 0.
  EXPECT_EQ(made->steps[1].colour_slots[0], 1u);
  EXPECT_EQ(made->steps[1].input_slots[0], 0u);
  EXPECT_EQ(made->steps[1].tile_inputs[0], 0);
  // -1 marks an input number that the subpass does not have.
  EXPECT_EQ(made->steps[1].tile_inputs[1], -1);
  EXPECT_TRUE(made->steps[1].tile_input_needs_value[0]);
  EXPECT_TRUE(made->steps[1].reads_from_tile);
  // The fragment job waits for the pass's own vertex and tiler jobs alone.
  EXPECT_EQ(record.waits[size_t(pass_job::fragment)].count, 1u);
  // The dependency between the two subpasses lies inside this hardware pass, so it adds no second
  // reference.
  EXPECT_EQ(record.waits[size_t(pass_job::fragment)].references[0], job_reference(0, pass_job::vertex_tiler));
}

// Subpass 0 clears A; subpass 2 uses A again in a hardware pass of its own, as subpass 1 renders with other samples.
PassDescription reuse_later(bool with_dependency) {
  PassDescription pass;
  // The 4 samples of B keep subpass 1 apart from both neighbours, which forces three hardware
  // passes.
  const uint32_t a = pass.add_attachment(), b = pass.add_attachment(VK_FORMAT_R8G8B8A8_UNORM, VK_SAMPLE_COUNT_4_BIT);
  pass.uses = {{.colours = {a}}, {.colours = {b}}, {.colours = {a}}};
  if (with_dependency) pass.depend(0, 2, kColourWrite, VK_ACCESS_SHADER_READ_BIT);
  return pass;
}

TEST(RenderPass, AnAttachmentThatALaterHardwarePassUsesIsLoadedThereAndStoredBefore) {
  test::DeviceRecord device;
  {
    PassDescription pass = reuse_later(true);
    // With nothing to keep after the render pass, a store in the first hardware pass can only come
    // from the later use.
    pass.attachments[0].storeOp = VK_ATTACHMENT_STORE_OP_DONT_CARE;
    MadePass made(device, pass);
    ASSERT_EQ(made.result(), VK_SUCCESS);
    ASSERT_EQ(made->pass_count, 3u);
    EXPECT_EQ(made->subpass_records[0].colour_slots[0].head.store, store_action::store);
    // The lowest digit is 4, a load, although the attachment's own operation is a clear: clearing
    // again would lose what subpass 0 wrote.
    EXPECT_EQ(made->subpass_records[2].colour_slots[0].head.load_actions, 0x88888884u);
    // This is the last use, so here the attachment's own store operation decides.
    EXPECT_EQ(made->subpass_records[2].colour_slots[0].head.store, store_action::discard);
    // The fragment job of the third pass waits for the first pass's fragment job.
    const job_reference_list& waits = made->subpass_records[2].waits[size_t(pass_job::fragment)];
    EXPECT_TRUE(waits.contains(job_reference(0, pass_job::fragment)));
  }
  {
    MadePass made(device, reuse_later(false));
    ASSERT_EQ(made.result(), VK_SUCCESS);
    ASSERT_EQ(made->pass_count, 3u);
    // Without the dependency, the third pass takes the attachment's own load operation, a clear,
    // so the lowest digit is 2 and not 4.
    EXPECT_EQ(made->subpass_records[2].colour_slots[0].head.load_actions, 0x88888882u);
  }
}

TEST(RenderPass, ViewsTakeTheirOwnLoadActions) {
  PassDescription pass;
  pass.add_attachment(VK_FORMAT_R8G8B8A8_UNORM, VK_SAMPLE_COUNT_1_BIT, VK_ATTACHMENT_LOAD_OP_LOAD);
  pass.uses = {{.colours = {0}}};
  pass.view_masks = {0b101};
  test::DeviceRecord device;
  MadePass made(device, pass);
  ASSERT_EQ(made.result(), VK_SUCCESS);
  // Mask 0b101 renders views 0 and 2, so digits 0 and 2, counted from the right, are 4 for a load
  // and the others stay 8.
  EXPECT_EQ(made->subpass_records[0].colour_slots[0].head.load_actions, 0x88888484u);
  EXPECT_EQ(made->subpass_records[0].view_mask, 0b101u);
}

TEST(RenderPass, DepthAspectsThatAreOnlyReadOrAbsentStoreNothing) {
  test::DeviceRecord device;
  struct Case {
    VkFormat format;
    uint32_t depth_loads, stencil_loads;
    store_action depth_store, stencil_store;
  };
  // The operations are the same in each row, clear and store. An aspect that the format lacks gets
  // load digit 1 and a discard: stencil for D16, depth for S8.
  const Case cases[] = {
      {VK_FORMAT_D24_UNORM_S8_UINT, 0x88888882, 0x88888882, store_action::store, store_action::store},
      {VK_FORMAT_D16_UNORM, 0x88888882, 0x88888881, store_action::store, store_action::discard},
      {VK_FORMAT_S8_UINT, 0x88888881, 0x88888882, store_action::discard, store_action::store},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.format);
    PassDescription pass;
    pass.uses = {{.depth = pass.add_attachment(c.format)}};
    MadePass made(device, pass);
    ASSERT_EQ(made.result(), VK_SUCCESS);
    const render_target_slot& slot = made->subpass_records[0].depth_stencil;
    ASSERT_TRUE(slot.head.slot_present);
    EXPECT_EQ(slot.head.load_actions, c.depth_loads);
    EXPECT_EQ(slot.head.stencil_load_actions, c.stencil_loads);
    EXPECT_EQ(slot.head.store, c.depth_store);
    EXPECT_EQ(slot.head.stencil_store, c.stencil_store);
    EXPECT_TRUE(made->steps[0].writes_depth_stencil);
    EXPECT_FALSE(made->depth_unwritten_from(0));
    // The argument may be the number of subpasses, one past the last; nothing follows there, so
    // nothing writes depth.
    EXPECT_TRUE(made->depth_unwritten_from(1));
    const pipeline_subpass described = pipeline_subpass_of(*made, 0);
    EXPECT_EQ(described.info.depth_stencil_format, format_id_of(c.format));
    // Holds for the stencil-only format too, so the flag covers a write to either aspect.
    EXPECT_TRUE(described.info.depth_written);
    EXPECT_FALSE(described.info.depth_from_tile);
  }
}

TEST(RenderPass, ColourAttachmentsThatCannotShareATileFailCreation) {
  PassDescription pass;
  // Eight colour attachments are allowed, so it is their size that fails: 8 * 16 bytes * 16
  // samples is 2048 bytes a pixel, or 32 KiB for a tile of 16 pixels. The TileBuffer test below
  // already finds no place for three such attachments, at 12 KiB.
  for (int i = 0; i < 8; ++i) pass.add_attachment(VK_FORMAT_R32G32B32A32_SFLOAT, VK_SAMPLE_COUNT_16_BIT);
  pass.uses = {{.colours = {0, 1, 2, 3, 4, 5, 6, 7}}};
  test::DeviceRecord device;
  MadePass made(device, pass);
  EXPECT_EQ(made.result(), VK_ERROR_OUT_OF_DEVICE_MEMORY);
}

TEST(RenderPass, ManyAttachmentsAreAnalysedAsAFewAre) {
  test::DeviceRecord device;
  // Only attachments 0 and 1 are used; the rest just raise the count. Both counts must give the
  // same analysis.
  for (uint32_t count : {16u, 17u}) {
    SCOPED_TRACE(count);
    PassDescription pass;
    for (uint32_t i = 0; i < count; ++i) pass.add_attachment();
    pass.uses = {{.colours = {0}}, {.colours = {1}, .inputs = {0}}};
    pass.depend(0, 1);
    MadePass made(device, pass);
    ASSERT_EQ(made.result(), VK_SUCCESS);
    EXPECT_EQ(made->pass_count, 1u);
    // Counts unused attachments as well, so the arrays can be indexed by attachment number.
    EXPECT_EQ(made->end_layout_change_count, count);
    // Colour attachment optimal at the end of the pass, transfer source after it: both are rendered layouts.
    EXPECT_EQ(made->end_layout_change[0], 0);
    EXPECT_EQ(made->colour_use_change[0], 1);
    EXPECT_EQ(made->colour_use_change[count - 1], 0);  // Never used.
  }
}

TEST(RenderPass, EveryFailedAllocationFailsCreationAndLeaksNothing) {
  test::DeviceRecord device;
  PassDescription pass;
  for (int i = 0; i < 17; ++i) pass.add_attachment();
  pass.uses = {{.colours = {0}}, {.colours = {1}}, {.colours = {0}, .inputs = {1}}};
  pass.depend(0, 2, kColourWrite, VK_ACCESS_SHADER_READ_BIT);
  // Each round makes a later allocation fail, until creation needs fewer than `fail_at`
  // allocations and succeeds. With two allocations, rounds 1 and 2 would fail and round 3 would
  // end the loop.
  for (int fail_at = 1;; ++fail_at) {
    test::FailingAllocator allocator(fail_at);
    {
      // The inner scope destroys the pass before live() is read; the allocator is declared outside
      // it because the destructor still uses its callbacks.
      MadePass made(device, pass, allocator.callbacks());
      if (made.result() == VK_SUCCESS) {
        // Proves that creation made at least two allocations through the callbacks, so the failing
        // path was really taken more than once.
        EXPECT_GT(fail_at, 2);
        break;
      }
      EXPECT_EQ(made.result(), VK_ERROR_OUT_OF_HOST_MEMORY);
    }
    EXPECT_EQ(allocator.live(), 0u);
  }
}

TEST(RenderPass, PipelinesSeeTheSlotsOfTheirHardwarePassAndTheInputsInItsTile) {
  test::DeviceRecord device;
  MadePass made(device, feedback_pair());
  ASSERT_EQ(made.result(), VK_SUCCESS);
  const format_id rgba8 = format_id_of(VK_FORMAT_R8G8B8A8_UNORM);
  const pipeline_subpass second = pipeline_subpass_of(*made, 1);
  // Counts the subpass's own colour attachments, while target_formats below covers the slots of
  // the whole hardware pass.
  EXPECT_EQ(second.info.colour_count, 1u);
  EXPECT_EQ(second.info.colour_slots[0], 1);
  EXPECT_EQ(second.info.colour_slots[1], kUnusedSlot);
  EXPECT_EQ(second.info.target_formats[0], rgba8);
  EXPECT_EQ(second.info.target_formats[1], rgba8);
  EXPECT_EQ(second.info.render_pass_targets, 1);  // Slot 0 is the first subpass's.
  EXPECT_EQ(second.compile.colour_slots[0], 1);
  EXPECT_EQ(second.compile.colour_formats[0], format_view_word(rgba8));
  EXPECT_EQ(second.compile.input_slots[0], 0);
  EXPECT_EQ(second.input_attachments[0].attachment, 0);
  EXPECT_EQ(second.input_attachments[0].slot, 0);
  // -1 says that no attachment stands behind this input number, as also for input 0 of the first
  // subpass below.
  EXPECT_EQ(second.input_attachments[1].attachment, -1);
  EXPECT_EQ(second.compile.samples[0], 1);
  const pipeline_subpass first = pipeline_subpass_of(*made, 0);
  EXPECT_EQ(first.info.colour_slots[0], 0);
  EXPECT_EQ(first.input_attachments[0].attachment, -1);
  EXPECT_FALSE(first.info.has_depth_stencil);
}

// The second subpass writes slot 1 of the hardware pass that it shares with the first; its blending belongs there.
TEST(RenderPass, APipelineBlendsIntoTheSlotOfItsAttachment) {
  test::DeviceRecord device;
  MadePass made(device, feedback_pair());
  ASSERT_EQ(made.result(), VK_SUCCESS);
  const pipeline_subpass second = pipeline_subpass_of(*made, 1);
  VkPipelineColorBlendAttachmentState blending{VK_TRUE,
                                               VK_BLEND_FACTOR_ONE,
                                               VK_BLEND_FACTOR_ONE,
                                               VK_BLEND_OP_ADD,
                                               VK_BLEND_FACTOR_ONE,
                                               VK_BLEND_FACTOR_ONE,
                                               VK_BLEND_OP_ADD,
                                               0xF};
  VkPipelineColorBlendStateCreateInfo blend{VK_STRUCTURE_TYPE_PIPELINE_COLOR_BLEND_STATE_CREATE_INFO};
  // One entry, for the subpass's only colour attachment. Its index 0 is an attachment number, not
  // a slot.
  blend.attachmentCount = 1;
  blend.pAttachments = &blending;
  VkPipelineMultisampleStateCreateInfo multisample{VK_STRUCTURE_TYPE_PIPELINE_MULTISAMPLE_STATE_CREATE_INFO};
  multisample.rasterizationSamples = VK_SAMPLE_COUNT_1_BIT;
  VkPipelineRasterizationStateCreateInfo raster{VK_STRUCTURE_TYPE_PIPELINE_RASTERIZATION_STATE_CREATE_INFO};
  VkGraphicsPipelineCreateInfo info{VK_STRUCTURE_TYPE_GRAPHICS_PIPELINE_CREATE_INFO};
  info.pColorBlendState = &blend;
  info.pMultisampleState = &multisample;
  info.pRasterizationState = &raster;
  const captured_graphics_state state = capture_graphics_state(info, second.info);
  const pipeline_blend_build_params params = graphics_blend_params(state, info, second.info);
  // Two although the create info has one blend attachment: the state is laid out by slot, so entry
  // 0 of the create info lands in target 1 and target 0 does not blend.
  EXPECT_EQ(params.colour_count, 2);
  EXPECT_EQ(params.extra_count, 0);
  ASSERT_TRUE(params.state);
  EXPECT_TRUE(params.state->targets[1].blend_enable);
  EXPECT_FALSE(params.state->targets[0].blend_enable);
}

TEST(RenderPass, TheRenderAreaGranuleIsATile) {
  // Starts at zero, so the checks show that the call wrote both members. The null handles mean
  // that the answer depends on neither a device nor a render pass.
  VkExtent2D granularity{};
  vkGetRenderAreaGranularity(VK_NULL_HANDLE, VK_NULL_HANDLE, &granularity);
  EXPECT_EQ(granularity.width, 32u);
  EXPECT_EQ(granularity.height, 32u);
}

TEST(TileBuffer, TilesShrinkUntilTheirSamplesFit) {
  struct Case {
    std::vector<format_id> formats;
    unsigned samples;
    // The base-2 logarithm of the pixels in a tile, so 8 means 256 pixels and 4 means 16.
    int pixels_log2;  // -1: does not fit.
    unsigned kib;
  };
  const format_id rgba8 = format_id_of(VK_FORMAT_R8G8B8A8_UNORM);
  const format_id rgba32 = format_id_of(VK_FORMAT_R32G32B32A32_UINT);
  // The size is bytes per sample * samples * pixels over all formats, rounded up to whole KiB.
  // Five rgba8 at 128 pixels take 5 * 4 * 128 = 2560 bytes, hence 3. Two rgba32 at 16 samples take
  // 512 bytes a pixel, so 16 pixels need 8 KiB; a third would need 12 KiB, which no size allows.
  const Case cases[] = {
      {{rgba8}, 1, 8, 1},
      {{rgba8, rgba8, rgba8, rgba8}, 1, 8, 4},
      {{rgba8, rgba8, rgba8, rgba8, rgba8}, 1, 7, 3},  // 256 pixels would take more than half.
      {{rgba8}, 8, 7, 4},                              // 8 samples of 256 pixels are too many.
      {{rgba32, rgba32}, 16, 4, 8},                    // Only the last size may fill the buffer.
      {{rgba32, rgba32, rgba32}, 16, -1, 0},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.formats.size());
    auto placement = tile_buffer_place(c.formats, c.samples);
    ASSERT_EQ(placement.has_value(), c.pixels_log2 >= 0);
    if (!placement) continue;
    EXPECT_EQ(placement->tile_pixels_log2, c.pixels_log2);
    EXPECT_EQ(placement->buffer_kib, c.kib);
    if (c.formats.size() > 1) {
      // The second attachment must lie behind the first in the tile; equal offsets would make them
      // overwrite each other.
      EXPECT_GT(placement->offsets[1], placement->offsets[0]);
    }
  }
}

}  // namespace
}  // namespace quor::vulkan
