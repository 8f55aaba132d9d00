/*
 * Records Vulkan commands through the public entry points into a back-end that only logs them, and
 * checks what it was handed. The opaque back-end and memory pointers are really call_log and
 * fake_memory objects, and a global map notes which memory each back-end writes into. Buffers for
 * simultaneous use keep their commands in a list and reach a back-end once they are instantiated,
 * so their replayed log is compared with a direct one. Back-end operations are global and must be
 * set before a pool is made and taken away after it is destroyed. The last tests cover command
 * lists and failing allocations directly.
 */
#include <gtest/gtest.h>

#include <algorithm>
#include <deque>
#include <map>
#include <memory>
#include <set>
#include <variant>
#include <vector>

#include "vulkan/src/commands/command_buffer.h"
#include "vulkan/src/commands/command_entries.h"
#include "vulkan/src/objects/buffer.h"
#include "vulkan/src/objects/descriptor_set.h"
#include "vulkan/src/objects/framebuffer.h"
#include "vulkan/src/objects/image.h"
#include "vulkan/src/resources/query_pool.h"
#include "vulkan/src/result.h"
#include "vulkan/tests/device_record.h"
#include "vulkan/tests/failing_allocator.h"

namespace quor::vulkan {
namespace {

// Joins several lambdas into one visitor: it inherits from them and brings their call operators
// together, so that overload resolution picks the one for the held type.
template <typename... Functions>
struct overloaded : Functions... {
  using Functions::operator()...;
};

// What a back-end command buffer was handed, with copies of the arrays, which the caller may free after the call.
struct call_log {
  std::vector<backend_command> commands;
  int ends = 0;
  // A deque does not move its elements when it grows at the end, so the pointers that logged
  // commands hold into earlier arrays stay valid.
  std::deque<std::vector<uint8_t>> arrays;

  // Copies the array's bytes and points the view at the copy. The view must therefore belong to
  // the log's own copy of the command, not to the caller's.
  template <typename T>
  void own(array_view<T>& array) {
    // An empty view keeps its pointer and adds nothing to the deque.
    if (array.count == 0) return;
    const auto* bytes = reinterpret_cast<const uint8_t*>(array.data);
    arrays.emplace_back(bytes, bytes + array.count * sizeof(T));
    array.data = reinterpret_cast<const T*>(arrays.back().data());
  }

  // Takes the command by value, because the visitor rewrites its pointers before the command is
  // stored.
  void add(backend_command command) {
    // The last lambda takes the kinds that have no overload here and leaves them as they are. A
    // new kind with an array needs an overload of its own, or its view would go on pointing into
    // the caller's memory.
    std::visit(overloaded{
                   [this](push_constants_desc& d) { own(d.data); },
                   [this](bind_descriptor_set_desc& d) { own(d.dynamic_offsets); },
                   [this](copy_buffer_desc& d) { own(d.regions); },
                   [this](update_buffer_desc& d) { own(d.data); },
                   [this](copy_buffer_image_desc& d) { own(d.regions); },
                   [this](copy_image_desc& d) { own(d.regions); },
                   [this](blit_image_desc& d) { own(d.regions); },
                   [this](clear_image_desc& d) { own(d.ranges); },
                   [this](clear_attachments_desc& d) {
                     own(d.attachments);
                     own(d.rectangles);
                   },
                   [this](barrier_desc& d) { own(d); },
                   [this](wait_desc& d) {
                     own(d.events);
                     own(d.barrier);
                   },
                   [this](execute_commands_desc& d) { own(d.secondaries); },
                   [this](render_pass_desc& d) {
                     own(d.clear_values);
                     own(d.attachments);
                   },
                   [](auto&) {},
               },
               command);
    commands.push_back(command);
  }
  // Shared by plain barriers and by waits, which hold a barrier of their own.
  void own(barrier_desc& d) {
    own(d.layers);
    own(d.memory);
    own(d.buffers);
    own(d.images);
  }
};

// Undoes the cast that create makes. It holds for back-ends made by kRecordingBackend alone.
call_log& log_of(command_buffer_backend* backend) { return *reinterpret_cast<call_log*>(backend); }

// The memory that recording writes into, as the back-end would keep it.
struct fake_memory {
  // Counts the objects that exist across all tests in the process, so tests can see whether memory
  // was freed or leaked.
  static inline int live = 0;
  fake_memory() { ++live; }
  ~fake_memory() { --live; }
  // How often the pool or a command buffer had this memory reset, and below it, finished.
  int resets = 0;
  int finishes = 0;
};
fake_memory* fake_of(command_memory* memory) { return reinterpret_cast<fake_memory*>(memory); }

// Where a back-end writes.
struct attachment {
  // The memory attached last, and whether the back-end has to free it. Memory lent by a pool is
  // not owned.
  command_memory* memory = nullptr;
  bool owns = false;
};
// Filled by attach_memory and read by the tests. The entry goes when the back-end is destroyed, so
// a later back-end at the same address does not find an old one.
std::map<const command_buffer_backend*, attachment> attachments;

// A back-end that only writes down what it is handed.
constexpr backend_operations kRecordingBackend{
    .create = [](device_backend&, const allocation_callbacks&,
                 bool) { return reinterpret_cast<command_buffer_backend*>(new call_log); },
    .destroy =
        [](command_buffer_backend& backend) {
          // The entry is copied before it is erased. A back-end that never had memory attached
          // gets an empty entry here, which owns nothing.
          const attachment kept = attachments[&backend];
          // Only owned memory is freed: a lent record still belongs to its pool, which would free
          // it a second time.
          if (kept.owns) delete fake_of(kept.memory);
          attachments.erase(&backend);
          delete &log_of(&backend);
        },
    .reset = [](command_buffer_backend& backend, bool) { log_of(&backend) = {}; },
    .continue_render_pass = [](command_buffer_backend&, const VkCommandBufferInheritanceInfo&) { return Result::Ok; },
    .finish_inherited_pass = [](command_buffer_backend&) { return Result::Ok; },
    .end =
        [](command_buffer_backend& backend) {
          ++log_of(&backend).ends;
          return Result::Ok;
        },
    .record =
        [](command_buffer_backend& backend, const backend_command& command) {
          log_of(&backend).add(command);
          return Result::Ok;
        },
    .memory_create = [](device_backend&,
                        const allocation_callbacks&) { return reinterpret_cast<command_memory*>(new fake_memory); },
    .memory_destroy = [](command_memory& memory) { delete fake_of(&memory); },
    .memory_reset = [](command_memory& memory, bool) { ++fake_of(&memory)->resets; },
    .memory_finish = [](command_memory& memory) { ++fake_of(&memory)->finishes; },
    .attach_memory =
        [](command_buffer_backend& backend, command_memory* memory, bool owns) {
          // Replaces the entry before it, and a null memory detaches the back-end.
          attachments[&backend] = {memory, owns};
        },
};

// Makes a handle from a number that points at nothing. It suits objects that recording passes on
// without reading, since such a handle can be compared but not followed.
template <typename Handle>
Handle fake_handle(uintptr_t value) {
  return reinterpret_cast<Handle>(value);
}

class CommandBuffers : public ::testing::Test {
 protected:
  explicit CommandBuffers(const backend_operations* operations = &kRecordingBackend) {
    // Comes first, because creating the pool already asks the operations for a memory record.
    use_backend_operations(operations);
    VkCommandPoolCreateInfo info{VK_STRUCTURE_TYPE_COMMAND_POOL_CREATE_INFO};
    // Command buffers of this pool may be reset alone, so each keeps its memory record after its
    // end, until a reset gives it back.
    info.flags = VK_COMMAND_POOL_CREATE_RESET_COMMAND_BUFFER_BIT;
    EXPECT_EQ(vkCreateCommandPool(device.handle(), &info, nullptr, &pool), VK_SUCCESS);
    // Two and one dynamic offsets, so that a bind of both sets has to split a list of three.
    sets[0].dynamic_count = 2;
    sets[1].dynamic_count = 1;
    vertex_buffer.size = 4096;
    // The type decides what a query command becomes: these two are counted, while beginning a
    // query on the timestamp pool hands over nothing.
    occlusion_queries.type = query_type::occlusion;
    stream_queries.type = query_type::transform_feedback_stream;
    timestamps.type = query_type::timestamp;
    layered_image.description.layers = kLayers;
    layered_image.description.levels = kLevels;
    // The image borrows the fixture's array of records, one for each level of each layer, 12 in
    // all.
    layered_image.records = records.data();
    layered_image.record_count = records.size();
    // Only level 0 gets tile status areas, at 0x10000 + layer * 0x100, so layer 2 has 0x10200.
    // Layers 3 and 5 and the whole of level 1 go without, and a barrier must not name them.
    for (uint32_t layer = 0; layer < kLayers; ++layer) {
      if (layer == 3 || layer == 5) continue;  // No tile status.
      layered_image.record(0, layer).tile_status = kTileStatusBase + layer * kTileStatusStride;
      layered_image.record(0, layer).tile_status_stride = kTileStatusStride;
    }
  }
  ~CommandBuffers() override {
    // The pool goes before the operations do, because destroying it destroys its command buffers
    // and memory through them. A test that has destroyed the pool itself sets the handle to null,
    // which Vulkan ignores.
    vkDestroyCommandPool(device.handle(), pool, nullptr);
    use_backend_operations(nullptr);
  }

  // The buffer is not freed by its caller; it goes with the fixture's pool.
  VkCommandBuffer make(VkCommandBufferLevel level = VK_COMMAND_BUFFER_LEVEL_PRIMARY) {
    VkCommandBufferAllocateInfo info{VK_STRUCTURE_TYPE_COMMAND_BUFFER_ALLOCATE_INFO, nullptr, pool, level, 1};
    VkCommandBuffer buffer = VK_NULL_HANDLE;
    EXPECT_EQ(vkAllocateCommandBuffers(device.handle(), &info, &buffer), VK_SUCCESS);
    return buffer;
  }

  static VkResult begin(VkCommandBuffer buffer, VkCommandBufferUsageFlags flags = 0) {
    VkCommandBufferBeginInfo info{VK_STRUCTURE_TYPE_COMMAND_BUFFER_BEGIN_INFO};
    info.flags = flags;
    // Given to primary buffers too, for which Vulkan ignores it, so one helper serves both levels.
    VkCommandBufferInheritanceInfo inheritance{VK_STRUCTURE_TYPE_COMMAND_BUFFER_INHERITANCE_INFO};
    info.pInheritanceInfo = &inheritance;
    return vkBeginCommandBuffer(buffer, &info);
  }

  // The call is qualified because this member hides the function of the same name in the
  // namespace.
  static call_log& log_of(VkCommandBuffer buffer) { return quor::vulkan::log_of(state_of(buffer).backend); }

  VkBuffer buffer_handle() { return to_handle<VkBuffer>(&vertex_buffer); }

  VkImage image_handle() { return to_handle<VkImage>(&layered_image); }
  VkQueryPool query_handle(query_pool& pool) { return to_handle<VkQueryPool>(&pool); }

  static constexpr uint32_t kLayers = 6;
  static constexpr uint32_t kLevels = 2;
  static constexpr uint64_t kTileStatusBase = 0x10000;
  static constexpr uint32_t kTileStatusStride = 0x100;

  test::DeviceRecord device;
  VkCommandPool pool = VK_NULL_HANDLE;
  std::array<descriptor_set, 2> sets;
  buffer vertex_buffer;
  std::array<subresource_record, kLayers * kLevels> records{};
  image layered_image;
  query_pool occlusion_queries{system_callbacks(VK_SYSTEM_ALLOCATION_SCOPE_OBJECT)};
  query_pool stream_queries{system_callbacks(VK_SYSTEM_ALLOCATION_SCOPE_OBJECT)};
  query_pool timestamps{system_callbacks(VK_SYSTEM_ALLOCATION_SCOPE_OBJECT)};
};

// Records a command of every kind that a deferred list keeps, with arrays that the caller frees right after.
void record_every_command(VkCommandBuffer cb, VkBuffer buffer, VkImage image, VkQueryPool queries,
                          std::array<descriptor_set, 2>& set_records, VkCommandBuffer direct_secondary,
                          VkCommandBuffer deferred_secondary) {
  const VkImage other_image = fake_handle<VkImage>(0x200);
  const VkEvent event = fake_handle<VkEvent>(0x400);
  // The arrays taken from here are overwritten and freed when the function returns, so a deferred
  // list that kept a pointer instead of a copy would replay other bytes.
  auto scratch = std::make_unique<uint8_t[]>(4096);
  auto* bytes = scratch.get();
  std::fill_n(bytes, 4096, uint8_t{0x5A});

  vkCmdBindPipeline(cb, VK_PIPELINE_BIND_POINT_GRAPHICS, fake_handle<VkPipeline>(0x500));
  vkCmdBindPipeline(cb, VK_PIPELINE_BIND_POINT_COMPUTE, fake_handle<VkPipeline>(0x600));
  const VkDescriptorSet set_handles[] = {to_handle<VkDescriptorSet>(&set_records[0]),
                                         to_handle<VkDescriptorSet>(&set_records[1])};
  // The first two offsets belong to the first set and the last to the second, as the sets' dynamic
  // counts say.
  const uint32_t offsets[] = {16, 32, 48};
  vkCmdBindDescriptorSets(cb, VK_PIPELINE_BIND_POINT_GRAPHICS, fake_handle<VkPipelineLayout>(0x700), 1, 2, set_handles,
                          3, offsets);
  const VkBuffer vertex_buffers[] = {buffer, buffer};
  const VkDeviceSize vertex_offsets[] = {0, 256};
  vkCmdBindVertexBuffers(cb, 3, 2, vertex_buffers, vertex_offsets);
  vkCmdBindIndexBuffer(cb, buffer, 64, VK_INDEX_TYPE_UINT16);
  vkCmdPushConstants(cb, VK_NULL_HANDLE, VK_SHADER_STAGE_ALL, 8, 24, bytes);
  const VkViewport viewport{1, 2, 300, 400, 0.25f, 0.75f};
  vkCmdSetViewport(cb, 0, 1, &viewport);
  const VkRect2D scissor{{5, 6}, {70, 80}};
  vkCmdSetScissor(cb, 0, 1, &scissor);
  vkCmdSetDepthBias(cb, 1.5f, 2.5f, 3.5f);
  const float blend[] = {0.1f, 0.2f, 0.3f, 0.4f};
  vkCmdSetBlendConstants(cb, blend);
  vkCmdSetStencilCompareMask(cb, VK_STENCIL_FACE_FRONT_AND_BACK, 0xF0);
  vkCmdSetStencilWriteMask(cb, VK_STENCIL_FACE_BACK_BIT, 0x0F);
  vkCmdSetStencilReference(cb, VK_STENCIL_FACE_FRONT_BIT, 7);

  // The back-end is handed a resolved size, here the 4096 - 1024 = 3072 bytes up to the buffer's
  // end.
  vkCmdFillBuffer(cb, buffer, 1024, VK_WHOLE_SIZE, 0xDEADBEEF);
  const VkBufferCopy copies[] = {{0, 16, 32}, {64, 128, 8}};
  vkCmdCopyBuffer(cb, buffer, buffer, 2, copies);
  vkCmdUpdateBuffer(cb, buffer, 0, 64, bytes);
  VkBufferImageCopy image_copy{};
  image_copy.imageExtent = {4, 4, 1};
  image_copy.imageSubresource = {VK_IMAGE_ASPECT_COLOR_BIT, 0, 0, 1};
  vkCmdCopyBufferToImage(cb, buffer, image, VK_IMAGE_LAYOUT_TRANSFER_DST_OPTIMAL, 1, &image_copy);
  vkCmdCopyImageToBuffer(cb, image, VK_IMAGE_LAYOUT_TRANSFER_SRC_OPTIMAL, buffer, 1, &image_copy);
  VkImageCopy copy_region{};
  copy_region.extent = {2, 2, 1};
  vkCmdCopyImage(cb, image, VK_IMAGE_LAYOUT_GENERAL, other_image, VK_IMAGE_LAYOUT_GENERAL, 1, &copy_region);
  // More regions than the stack holds.
  std::vector<VkImageBlit> blits(20);
  // Each region gets another width, so a region that is lost or repeated shows when the logs are
  // compared.
  for (size_t index = 0; index < blits.size(); ++index) blits[index].dstOffsets[1] = {int32_t(index), 1, 1};
  vkCmdBlitImage(cb, image, VK_IMAGE_LAYOUT_GENERAL, other_image, VK_IMAGE_LAYOUT_GENERAL, uint32_t(blits.size()),
                 blits.data(), VK_FILTER_LINEAR);
  VkImageResolve resolve{};
  resolve.extent = {8, 8, 1};
  vkCmdResolveImage(cb, image, VK_IMAGE_LAYOUT_GENERAL, other_image, VK_IMAGE_LAYOUT_GENERAL, 1, &resolve);
  const VkClearColorValue colour{{0.5f, 0.25f, 0.125f, 1.0f}};
  const VkImageSubresourceRange range{VK_IMAGE_ASPECT_COLOR_BIT, 0, 1, 0, 1};
  vkCmdClearColorImage(cb, image, VK_IMAGE_LAYOUT_GENERAL, &colour, 1, &range);
  const VkClearDepthStencilValue depth{0.5f, 3};
  vkCmdClearDepthStencilImage(cb, other_image, VK_IMAGE_LAYOUT_GENERAL, &depth, 1, &range);

  VkMemoryBarrier memory_barrier{VK_STRUCTURE_TYPE_MEMORY_BARRIER};
  memory_barrier.srcAccessMask = VK_ACCESS_TRANSFER_WRITE_BIT;
  VkImageMemoryBarrier image_barrier{VK_STRUCTURE_TYPE_IMAGE_MEMORY_BARRIER};
  image_barrier.image = image;
  image_barrier.oldLayout = VK_IMAGE_LAYOUT_COLOR_ATTACHMENT_OPTIMAL;
  image_barrier.newLayout = VK_IMAGE_LAYOUT_GENERAL;
  image_barrier.subresourceRange = {VK_IMAGE_ASPECT_COLOR_BIT, 0, 1, 0, VK_REMAINING_ARRAY_LAYERS};
  vkCmdPipelineBarrier(cb, VK_PIPELINE_STAGE_TRANSFER_BIT, VK_PIPELINE_STAGE_FRAGMENT_SHADER_BIT, 0, 1, &memory_barrier,
                       0, nullptr, 1, &image_barrier);
  vkCmdSetEvent(cb, event, VK_PIPELINE_STAGE_TRANSFER_BIT);
  vkCmdResetEvent(cb, event, VK_PIPELINE_STAGE_BOTTOM_OF_PIPE_BIT);
  // The event array and the barrier arrays come in one command, and both have to be kept.
  vkCmdWaitEvents(cb, 1, &event, VK_PIPELINE_STAGE_HOST_BIT, VK_PIPELINE_STAGE_TOP_OF_PIPE_BIT, 1, &memory_barrier, 0,
                  nullptr, 0, nullptr);

  vkCmdResetQueryPool(cb, queries, 0, 4);
  vkCmdBeginQuery(cb, queries, 1, VK_QUERY_CONTROL_PRECISE_BIT);
  vkCmdEndQuery(cb, queries, 1);
  vkCmdBeginQueryIndexedEXT(cb, queries, 2, 0, 0);
  vkCmdEndQueryIndexedEXT(cb, queries, 2, 0);
  vkCmdWriteTimestamp(cb, VK_PIPELINE_STAGE_COMPUTE_SHADER_BIT, queries, 3);
  vkCmdCopyQueryPoolResults(cb, queries, 0, 4, buffer, 16, 8, VK_QUERY_RESULT_WAIT_BIT);

  const VkDeviceSize feedback_offsets[] = {0, 512};
  const VkBuffer feedback_buffers[] = {buffer, buffer};
  vkCmdBindTransformFeedbackBuffersEXT(cb, 1, 2, feedback_buffers, feedback_offsets, nullptr);
  const VkDeviceSize counter_offset = 8;
  vkCmdBeginTransformFeedbackEXT(cb, 2, 1, &buffer, &counter_offset);
  vkCmdDraw(cb, 3, 1, 0, 0);
  vkCmdEndTransformFeedbackEXT(cb, 2, 1, &buffer, &counter_offset);

  VkClearValue clear_values[2]{};
  clear_values[1].depthStencil = {1.0f, 0};
  VkImageView view = fake_handle<VkImageView>(0x800);
  // A structure chained to the pass, with an array of its own that a deferred list has to copy
  // along with it.
  VkRenderPassAttachmentBeginInfo views{VK_STRUCTURE_TYPE_RENDER_PASS_ATTACHMENT_BEGIN_INFO};
  views.attachmentCount = 1;
  views.pAttachments = &view;
  VkRenderPassBeginInfo pass{VK_STRUCTURE_TYPE_RENDER_PASS_BEGIN_INFO, &views};
  pass.renderPass = fake_handle<VkRenderPass>(0x900);
  // Static, because its handle stays in the recorded commands after this function returns, and
  // because two recordings must name the same address for their logs to be equal. Its one layer
  // keeps the pass from counting as empty.
  static framebuffer target;
  target.layers = 1;
  pass.framebuffer = to_handle<VkFramebuffer>(&target);
  pass.renderArea = {{0, 0}, {64, 32}};
  pass.clearValueCount = 2;
  pass.pClearValues = clear_values;
  vkCmdBeginRenderPass(cb, &pass, VK_SUBPASS_CONTENTS_INLINE);
  vkCmdDraw(cb, 6, 2, 1, 1);
  vkCmdDrawIndexed(cb, 6, 1, 0, -3, 0);
  vkCmdDrawIndirect(cb, buffer, 0, 2, 16);
  vkCmdDrawIndexedIndirect(cb, buffer, 32, 1, 20);
  vkCmdDrawIndirectCount(cb, buffer, 0, buffer, 4, 8, 16);
  vkCmdDrawIndexedIndirectCount(cb, buffer, 0, buffer, 8, 0, 20);
  const VkSubpassBeginInfo subpass_begin{VK_STRUCTURE_TYPE_SUBPASS_BEGIN_INFO, nullptr,
                                         VK_SUBPASS_CONTENTS_SECONDARY_COMMAND_BUFFERS};
  const VkSubpassEndInfo subpass_end{VK_STRUCTURE_TYPE_SUBPASS_END_INFO};
  vkCmdNextSubpass2(cb, &subpass_begin, &subpass_end);
  VkClearAttachment clear{VK_IMAGE_ASPECT_COLOR_BIT, 0};
  clear.clearValue.color = colour;
  const VkClearRect rect{{{1, 2}, {3, 4}}, 0, 1};
  vkCmdClearAttachments(cb, 1, &clear, 1, &rect);
  vkCmdEndRenderPass(cb);

  // Mixes a secondary that has its back-end with one that is still a list, and repeats the first,
  // so that their order is checked too.
  const VkCommandBuffer secondaries[] = {direct_secondary, deferred_secondary, direct_secondary};
  vkCmdExecuteCommands(cb, 3, secondaries);
  vkCmdDispatch(cb, 4, 5, 6);
  vkCmdDispatchBase(cb, 1, 2, 3, 4, 5, 6);
  vkCmdDispatchIndirect(cb, buffer, 12);

  // The caller's arrays are gone before a replay.
  std::fill_n(bytes, 4096, uint8_t{0});
}

TEST_F(CommandBuffers, ASimultaneousUseBufferReplaysIntoWhatDirectRecordingHandsOver) {
  const VkCommandBuffer direct_secondary = make(VK_COMMAND_BUFFER_LEVEL_SECONDARY);
  // Recorded without the simultaneous-use flag, so its commands go to its back-end at once.
  ASSERT_EQ(begin(direct_secondary), VK_SUCCESS);
  vkCmdDraw(direct_secondary, 9, 1, 0, 0);
  ASSERT_EQ(vkEndCommandBuffer(direct_secondary), VK_SUCCESS);
  const VkCommandBuffer deferred_secondary = make(VK_COMMAND_BUFFER_LEVEL_SECONDARY);
  // Stays a list of commands, which whoever executes it has to replay.
  ASSERT_EQ(begin(deferred_secondary, VK_COMMAND_BUFFER_USAGE_SIMULTANEOUS_USE_BIT), VK_SUCCESS);
  vkCmdDispatch(deferred_secondary, 7, 7, 7);
  vkCmdSetEvent(deferred_secondary, fake_handle<VkEvent>(0x400), VK_PIPELINE_STAGE_HOST_BIT);
  ASSERT_EQ(vkEndCommandBuffer(deferred_secondary), VK_SUCCESS);

  const VkCommandBuffer direct = make();
  ASSERT_EQ(begin(direct), VK_SUCCESS);
  record_every_command(direct, buffer_handle(), image_handle(), query_handle(occlusion_queries), sets, direct_secondary,
                       deferred_secondary);
  ASSERT_EQ(vkEndCommandBuffer(direct), VK_SUCCESS);
  const call_log& expected = log_of(direct);
  // Every kind of command reached the back-end.
  std::set<size_t> kinds;
  // The index tells the alternative that a command holds. The count must reach the size of the
  // variant, so a new kind of command fails this test until record_every_command records it.
  for (const backend_command& command : expected.commands) kinds.insert(command.index());
  EXPECT_EQ(kinds.size(), std::variant_size_v<backend_command>);
  EXPECT_EQ(expected.ends, 1);

  const VkCommandBuffer deferred = make();
  ASSERT_EQ(begin(deferred, VK_COMMAND_BUFFER_USAGE_SIMULTANEOUS_USE_BIT), VK_SUCCESS);
  record_every_command(deferred, buffer_handle(), image_handle(), query_handle(occlusion_queries), sets,
                       direct_secondary, deferred_secondary);
  ASSERT_EQ(vkEndCommandBuffer(deferred), VK_SUCCESS);
  // Recording for simultaneous use must hand nothing to the buffer's own back-end.
  EXPECT_TRUE(log_of(deferred).commands.empty());

  // Two submissions pending at once: each gets a back-end of its own.
  std::array<command_buffer_state, 2> transients;
  std::array<command_buffer_backend*, 2> backends{};
  for (size_t index = 0; index < transients.size(); ++index) {
    command_buffer_init_transient(transients[index]);
    // Replays the list into a new back-end. The deferred buffer is only read, which lets the
    // second turn replay it again.
    ASSERT_EQ(command_buffer_instantiate(transients[index], state_of(deferred), device.record()), VK_SUCCESS);
    EXPECT_EQ(transients[index].error, VK_SUCCESS);
    // Takes the back-end out before the transient state is ended, so it outlives the state and the
    // test has to destroy it.
    backends[index] = command_buffer_take_backend(transients[index]);
    command_buffer_term(transients[index]);
    const call_log& replayed = quor::vulkan::log_of(backends[index]);
    EXPECT_EQ(replayed.ends, 1);
    // The sizes must agree before the loop, which indexes both lists.
    ASSERT_EQ(replayed.commands.size(), expected.commands.size());
    for (size_t command = 0; command < expected.commands.size(); ++command) {
      // The arrays lie at other addresses in each log, so this equality has to hold for their
      // contents; the handles are the same numbers in both recordings.
      EXPECT_EQ(replayed.commands[command], expected.commands[command]) << "command " << command;
    }
  }
  EXPECT_NE(backends[0], backends[1]);
  // Also frees the memory that a replayed back-end owns.
  for (command_buffer_backend* backend : backends) kRecordingBackend.destroy(*backend);
}

TEST_F(CommandBuffers, HandsTheBackEndWhatEachCommandMeans) {
  const VkCommandBuffer cb = make();
  ASSERT_EQ(begin(cb), VK_SUCCESS);
  const VkBuffer buffer = buffer_handle();
  const VkPipeline pipeline = fake_handle<VkPipeline>(0x500);
  vkCmdBindPipeline(cb, VK_PIPELINE_BIND_POINT_GRAPHICS, pipeline);
  vkCmdBindPipeline(cb, VK_PIPELINE_BIND_POINT_GRAPHICS, pipeline);  // Bound already: nothing.
  vkCmdBindPipeline(cb, VK_PIPELINE_BIND_POINT_COMPUTE, pipeline);
  vkCmdDrawIndirect(cb, buffer, 0, 0, 16);                  // No draws: nothing.
  vkCmdDrawIndirectCount(cb, buffer, 0, buffer, 0, 0, 16);  // At most none: nothing.
  // A direct draw is handed over even with no vertices and no instances, unlike the indirect draws
  // above it, and shows in the expected list as an empty draw_desc.
  vkCmdDraw(cb, 0, 0, 0, 0);
  vkCmdDispatch(cb, 1, 0, 1);  // No groups: nothing.
  vkCmdBindIndexBuffer(cb, buffer, 0, VK_INDEX_TYPE_UINT8_EXT);
  vkCmdFillBuffer(cb, buffer, 1000, VK_WHOLE_SIZE, 1);
  const VkDescriptorSet set_handles[] = {to_handle<VkDescriptorSet>(&sets[0]), to_handle<VkDescriptorSet>(&sets[1])};
  const uint32_t offsets[] = {10, 11, 12};
  // Becomes one command for each set, with the offsets split as {10, 11} and {12}.
  vkCmdBindDescriptorSets(cb, VK_PIPELINE_BIND_POINT_COMPUTE, VK_NULL_HANDLE, 0, 2, set_handles, 3, offsets);
  // The bottom of the pipe stands for all stage classes in the command.
  vkCmdWriteTimestamp(cb, VK_PIPELINE_STAGE_BOTTOM_OF_PIPE_BIT, VK_NULL_HANDLE, 0);
  vkCmdBeginQuery(cb, query_handle(timestamps), 0, 0);  // Counts nothing.
  vkCmdEndQuery(cb, query_handle(timestamps), 0);
  vkCmdBeginQueryIndexedEXT(cb, query_handle(stream_queries), 1, VK_QUERY_CONTROL_PRECISE_BIT, 0);
  // The source keeps the two classes named, while the top of the pipe as a destination widens to
  // all classes.
  vkCmdPipelineBarrier(cb, VK_PIPELINE_STAGE_VERTEX_SHADER_BIT | VK_PIPELINE_STAGE_TRANSFER_BIT,
                       VK_PIPELINE_STAGE_TOP_OF_PIPE_BIT, 0, 0, nullptr, 0, nullptr, 0, nullptr);

  // The whole list is compared, so a command that should have been dropped fails the test as much
  // as one that is missing.
  const std::vector<backend_command> expected = {
      bind_pipeline_desc{pipeline, false},
      bind_pipeline_desc{pipeline, true},
      draw_desc{},
      bind_index_buffer_desc{{buffer, 0}, 1},
      fill_buffer_desc{{buffer, 1000}, 4096 - 1000, 1},
      bind_descriptor_set_desc{
          .bind_point = bind_point::compute, .set_number = 0, .set = set_handles[0], .dynamic_offsets = {offsets, 2}},
      bind_descriptor_set_desc{.bind_point = bind_point::compute,
                               .set_number = 1,
                               .set = set_handles[1],
                               .dynamic_offsets = {offsets + 2, 1}},
      write_timestamp_desc{kAllStageClasses, VK_NULL_HANDLE, 0},
      query_desc{query_step::begin, counted_query::stream, query_handle(stream_queries), 1, true},
      barrier_desc{.source = uint8_t(stage_class::vertex) | uint8_t(stage_class::transfer),
                   .destination = kAllStageClasses},
  };
  EXPECT_EQ(log_of(cb).commands, expected);
}

// The box's fields hold 16 bits: what lies beyond stays clipped.
TEST_F(CommandBuffers, ClampsTheScissorToItsFields) {
  struct row {
    VkRect2D rect;
    scissor_desc expected;
  };
  // The fields are clamped one by one: an offset of 70000 becomes 65535 while the extent beside it
  // stays 100.
  const row rows[] = {
      {{{10, 20}, {30, 40}}, {10, 20, 30, 40}},
      {{{70000, 5}, {100, 100}}, {65535, 5, 100, 100}},
      {{{0, 0}, {70000, 65536}}, {0, 0, 65535, 65535}},
      {{{-4, 3}, {8, 8}}, {0, 3, 8, 8}},
  };
  const VkCommandBuffer cb = make();
  ASSERT_EQ(begin(cb), VK_SUCCESS);
  for (const row& r : rows) vkCmdSetScissor(cb, 0, 1, &r.rect);
  const std::vector<backend_command>& commands = log_of(cb).commands;
  // Clamping does not drop a command, so there is one for each row and the indices match.
  ASSERT_EQ(commands.size(), std::size(rows));
  for (size_t index = 0; index < std::size(rows); ++index) {
    EXPECT_EQ(std::get<scissor_desc>(commands[index]), rows[index].expected) << "row " << index;
  }
}

// The back-end holds 32 vertex buffer bindings: those beyond them are dropped, wherever the first one lies.
TEST_F(CommandBuffers, KeepsOnlyTheVertexBindingsThatTheBackEndHolds) {
  struct row {
    uint32_t first, count, kept;
  };
  // Bindings 31 and 32 keep the one that is below 32. A first binding of 32 keeps none, but the
  // command is still handed over with a count of zero.
  const row rows[] = {{0, 2, 2}, {30, 2, 2}, {31, 2, 1}, {0, 40, 32}, {32, 1, 0}};
  // As long as the longest row, so that reading the arrays up to the given count stays in bounds.
  const std::vector<VkBuffer> buffers(40, buffer_handle());
  const std::vector<VkDeviceSize> offsets(40, 0);
  const VkCommandBuffer cb = make();
  ASSERT_EQ(begin(cb), VK_SUCCESS);
  for (const row& r : rows) vkCmdBindVertexBuffers(cb, r.first, r.count, buffers.data(), offsets.data());
  const std::vector<backend_command>& commands = log_of(cb).commands;
  ASSERT_EQ(commands.size(), std::size(rows));
  for (size_t index = 0; index < std::size(rows); ++index) {
    EXPECT_EQ(std::get<bind_vertex_buffers_desc>(commands[index]).binding_count, rows[index].kept) << "row " << index;
  }
}

// A barrier names the tile status area of each layer whose image leaves the layouts that may keep one, or that goes
// to another device.
TEST_F(CommandBuffers, ABarrierNamesTheLayersWhoseFormChanges) {
  struct row {
    VkImageLayout from, to;
    uint32_t source_family, destination_family;
    uint32_t base_level, base_layer, layer_count;
    std::vector<uint32_t> layers;  // Whose pairs the barrier names.
  };
  constexpr uint32_t ignored = VK_QUEUE_FAMILY_IGNORED;
  constexpr uint32_t external = VK_QUEUE_FAMILY_EXTERNAL;
  // With six layers of level 0, the areas that exist are those of layers 0, 1, 2 and 4. Going from
  // general to a transfer layout names none, as the old layout cannot keep one; discarded contents
  // name theirs. The remaining layers from 2 on are 2 to 5, of which 2 and 4 have areas. Giving
  // the image to the external family names them, taking it back does not.
  const row rows[] = {
      {VK_IMAGE_LAYOUT_COLOR_ATTACHMENT_OPTIMAL, VK_IMAGE_LAYOUT_GENERAL, ignored, ignored, 0, 0, 6, {0, 1, 2, 4}},
      {VK_IMAGE_LAYOUT_COLOR_ATTACHMENT_OPTIMAL, VK_IMAGE_LAYOUT_GENERAL, ignored, ignored, 1, 0, 6, {}},
      {VK_IMAGE_LAYOUT_COLOR_ATTACHMENT_OPTIMAL,
       VK_IMAGE_LAYOUT_SHADER_READ_ONLY_OPTIMAL,
       ignored,
       ignored,
       0,
       0,
       6,
       {}},
      {VK_IMAGE_LAYOUT_GENERAL, VK_IMAGE_LAYOUT_TRANSFER_DST_OPTIMAL, ignored, ignored, 0, 0, 6, {}},
      {VK_IMAGE_LAYOUT_UNDEFINED, VK_IMAGE_LAYOUT_COLOR_ATTACHMENT_OPTIMAL, ignored, ignored, 0, 1, 2, {1, 2}},
      {VK_IMAGE_LAYOUT_PRESENT_SRC_KHR,
       VK_IMAGE_LAYOUT_TRANSFER_DST_OPTIMAL,
       ignored,
       ignored,
       0,
       2,
       VK_REMAINING_ARRAY_LAYERS,
       {2, 4}},
      {VK_IMAGE_LAYOUT_GENERAL, VK_IMAGE_LAYOUT_GENERAL, 0, external, 0, 0, 6, {0, 1, 2, 4}},
      {VK_IMAGE_LAYOUT_COLOR_ATTACHMENT_OPTIMAL, VK_IMAGE_LAYOUT_GENERAL, external, 0, 0, 0, 6, {}},
  };
  for (const row& r : rows) {
    const VkCommandBuffer cb = make();
    ASSERT_EQ(begin(cb), VK_SUCCESS);
    VkImageMemoryBarrier barrier{VK_STRUCTURE_TYPE_IMAGE_MEMORY_BARRIER};
    barrier.oldLayout = r.from;
    barrier.newLayout = r.to;
    barrier.srcQueueFamilyIndex = r.source_family;
    barrier.dstQueueFamilyIndex = r.destination_family;
    barrier.image = image_handle();
    barrier.subresourceRange = {VK_IMAGE_ASPECT_COLOR_BIT, r.base_level, 1, r.base_layer, r.layer_count};
    vkCmdPipelineBarrier(cb, VK_PIPELINE_STAGE_TRANSFER_BIT, VK_PIPELINE_STAGE_TRANSFER_BIT, 0, 0, nullptr, 0, nullptr,
                         1, &barrier);
    std::vector<layer_pair> expected;
    // Layer 4 gives the pair 0x10400 and 0x100, as the fixture set it.
    for (uint32_t layer : r.layers)
      expected.push_back({kTileStatusBase + layer * kTileStatusStride, kTileStatusStride});
    const std::vector<backend_command>& commands = log_of(cb).commands;
    // The barrier is handed over even when it names no layers.
    ASSERT_EQ(commands.size(), 1u);
    EXPECT_EQ(std::get<barrier_desc>(commands[0]).layers,
              (array_view<layer_pair>{expected.data(), uint32_t(expected.size())}))
        << "from " << r.from << " to " << r.to << ", level " << r.base_level << ", layer " << r.base_layer;
  }

  // A swapchain image keeps its tile status when its contents are thrown away, but not when its layout ends it.
  layered_image.swapchain = true;
  // The same barrier over the six layers names none when the old contents are discarded, and the
  // four with an area when it comes from the present layout.
  for (const auto& [from, layers] : {std::pair{VK_IMAGE_LAYOUT_UNDEFINED, 0u}, {VK_IMAGE_LAYOUT_PRESENT_SRC_KHR, 4u}}) {
    const VkCommandBuffer cb = make();
    ASSERT_EQ(begin(cb), VK_SUCCESS);
    // The queue families stay zero on both sides, so the layouts alone decide.
    VkImageMemoryBarrier barrier{VK_STRUCTURE_TYPE_IMAGE_MEMORY_BARRIER};
    barrier.oldLayout = from;
    barrier.newLayout = VK_IMAGE_LAYOUT_TRANSFER_DST_OPTIMAL;
    barrier.image = image_handle();
    barrier.subresourceRange = {VK_IMAGE_ASPECT_COLOR_BIT, 0, 1, 0, 6};
    vkCmdPipelineBarrier(cb, VK_PIPELINE_STAGE_TRANSFER_BIT, VK_PIPELINE_STAGE_TRANSFER_BIT, 0, 0, nullptr, 0, nullptr,
                         1, &barrier);
    EXPECT_EQ(std::get<barrier_desc>(log_of(cb).commands.back()).layers.count, layers) << "from " << from;
  }
  // The image is shared by the rest of the test, which has to see an ordinary one.
  layered_image.swapchain = false;

  // Inside a render pass, images keep their form.
  const VkCommandBuffer cb = make();
  ASSERT_EQ(begin(cb), VK_SUCCESS);
  VkRenderPassBeginInfo pass{VK_STRUCTURE_TYPE_RENDER_PASS_BEGIN_INFO};
  pass.renderPass = fake_handle<VkRenderPass>(0x900);
  // The area must not be empty, or the pass would count as one that draws nothing and its barriers
  // would be dropped.
  pass.renderArea.extent = {16, 16};
  vkCmdBeginRenderPass(cb, &pass, VK_SUBPASS_CONTENTS_INLINE);
  VkImageMemoryBarrier barrier{VK_STRUCTURE_TYPE_IMAGE_MEMORY_BARRIER};
  // Outside a pass, this old layout would name the four layers that have an area, so a count of
  // zero below comes from being inside one.
  barrier.oldLayout = VK_IMAGE_LAYOUT_UNDEFINED;
  barrier.image = image_handle();
  barrier.subresourceRange = {VK_IMAGE_ASPECT_COLOR_BIT, 0, 1, 0, 6};
  vkCmdPipelineBarrier(cb, VK_PIPELINE_STAGE_TRANSFER_BIT, VK_PIPELINE_STAGE_TRANSFER_BIT, 0, 0, nullptr, 0, nullptr, 1,
                       &barrier);
  const barrier_desc& inside = std::get<barrier_desc>(log_of(cb).commands.back());
  EXPECT_TRUE(inside.in_render_pass);
  EXPECT_EQ(inside.layers.count, 0u);
}

// A pass that draws nothing stands as one full barrier; what it would draw, clear or order is dropped. The back-end
// hears of its begin, which draws nothing, of its subpasses, whose views queries take, and of its end, which leaves
// the attachments in their final layouts.
TEST_F(CommandBuffers, AnEmptyRenderPassIsOneFullBarrierAndItsEnd) {
  // A device mask of zero means that no device takes part in the pass.
  VkDeviceGroupRenderPassBeginInfo no_device{VK_STRUCTURE_TYPE_DEVICE_GROUP_RENDER_PASS_BEGIN_INFO};
  no_device.deviceMask = 0;
  // Has a width and a height but is given no layers, so the layers alone make the pass empty.
  framebuffer no_layers;
  no_layers.width = no_layers.height = 16;
  struct row {
    VkExtent2D extent;
    const void* chain;
    framebuffer* target;
  };
  // Each row makes the pass empty for one reason: no width, no height, no device, or a framebuffer
  // without layers.
  const row rows[] = {{{0, 16}, nullptr, nullptr},
                      {{16, 0}, nullptr, nullptr},
                      {{16, 16}, &no_device, nullptr},
                      {{16, 16}, nullptr, &no_layers}};
  for (const row& r : rows) {
    const VkCommandBuffer cb = make();
    ASSERT_EQ(begin(cb), VK_SUCCESS);
    VkRenderPassBeginInfo pass{VK_STRUCTURE_TYPE_RENDER_PASS_BEGIN_INFO, r.chain};
    pass.renderPass = fake_handle<VkRenderPass>(0x900);
    pass.framebuffer = r.target ? to_handle<VkFramebuffer>(r.target) : VK_NULL_HANDLE;
    pass.renderArea.extent = r.extent;
    vkCmdBeginRenderPass(cb, &pass, VK_SUBPASS_CONTENTS_INLINE);
    vkCmdDraw(cb, 3, 1, 0, 0);
    vkCmdNextSubpass(cb, VK_SUBPASS_CONTENTS_INLINE);
    // Dropped, because the full barrier at the pass's begin already orders what a barrier in an
    // empty pass could.
    vkCmdPipelineBarrier(cb, VK_PIPELINE_STAGE_TRANSFER_BIT, VK_PIPELINE_STAGE_TRANSFER_BIT, 0, 0, nullptr, 0, nullptr,
                         0, nullptr);
    const VkClearAttachment clear{VK_IMAGE_ASPECT_DEPTH_BIT};
    const VkClearRect rect{{{0, 0}, {1, 1}}, 0, 1};
    vkCmdClearAttachments(cb, 1, &clear, 1, &rect);
    const VkEvent event = fake_handle<VkEvent>(0x400);
    // A wait is kept even here, since the event may be set outside the pass. Its destination is
    // widened to all stage classes.
    vkCmdWaitEvents(cb, 1, &event, VK_PIPELINE_STAGE_TRANSFER_BIT, VK_PIPELINE_STAGE_TRANSFER_BIT, 0, nullptr, 0,
                    nullptr, 0, nullptr);
    vkCmdEndRenderPass(cb);
    // Shows that dropping ends with the pass: this dispatch must reach the back-end.
    vkCmdDispatch(cb, 1, 1, 1);

    const uint8_t caches = uint8_t(cache_flush::host_to_gpu) | uint8_t(cache_flush::gpu_to_gpu);
    const std::vector<backend_command> expected = {
        barrier_desc{.source = kAllStageClasses, .destination = kAllStageClasses, .access = {caches, true}},
        render_pass_desc{.render_pass = pass.renderPass, .framebuffer = pass.framebuffer, .draws_nothing = true},
        next_subpass_desc{1, VK_SUBPASS_CONTENTS_INLINE},
        wait_desc{.events = {&event, 1},
                  .barrier = {.source = uint8_t(stage_class::transfer), .destination = kAllStageClasses}},
        end_render_pass_desc{},
        dispatch_desc{.groups = {1, 1, 1}},
    };
    EXPECT_EQ(log_of(cb).commands, expected) << r.extent.width << " x " << r.extent.height;
    // A pass left in the state would make later commands be treated as if they were still inside
    // it.
    EXPECT_EQ(state_of(cb).render_pass, VK_NULL_HANDLE);
  }
}

// Walks the pool's free list, so records lent to command buffers are not counted.
size_t spare_records(const command_pool& pool) {
  size_t count = 0;
  for (const memory_record* record = pool.free_memory; record; record = record->next) ++count;
  return count;
}

// A pool that resets its command buffers only as a whole takes their memory back at every end; one whose command
// buffers may be reset one by one lets each keep its record until then.
TEST_F(CommandBuffers, PoolsLendMemoryRecordsForARecording) {
  for (const bool one_by_one : {false, true}) {
    VkCommandPoolCreateInfo info{VK_STRUCTURE_TYPE_COMMAND_POOL_CREATE_INFO};
    info.flags = one_by_one ? VK_COMMAND_POOL_CREATE_RESET_COMMAND_BUFFER_BIT : 0;
    VkCommandPool handle;
    ASSERT_EQ(vkCreateCommandPool(device.handle(), &info, nullptr, &handle), VK_SUCCESS);
    const command_pool& lender = *from_handle<command_pool>(handle);
    // A new pool already holds one record, so the first begin needs no new one.
    ASSERT_EQ(spare_records(lender), 1u);
    // Kept to tell later whether the same record was lent and came back.
    memory_record* spare = lender.free_memory;

    VkCommandBufferAllocateInfo allocate{VK_STRUCTURE_TYPE_COMMAND_BUFFER_ALLOCATE_INFO, nullptr, handle,
                                         VK_COMMAND_BUFFER_LEVEL_PRIMARY, 1};
    VkCommandBuffer cb;
    ASSERT_EQ(vkAllocateCommandBuffers(device.handle(), &allocate, &cb), VK_SUCCESS);
    // A reference, so the checks below see the state change with each call.
    const command_buffer_state& state = state_of(cb);
    ASSERT_EQ(begin(cb), VK_SUCCESS);
    EXPECT_EQ(state.memory, spare);
    EXPECT_EQ(attachments[state.backend].memory, spare->memory);
    // The pool keeps ownership, so destroying the back-end must not free the memory.
    EXPECT_FALSE(attachments[state.backend].owns);
    ASSERT_EQ(vkEndCommandBuffer(cb), VK_SUCCESS);
    EXPECT_EQ(fake_of(spare->memory)->finishes, 1);
    // At the end, a buffer that can be reset alone still holds the record, and the list has none
    // to spare. In the other pool the record is back and can serve the next recording.
    EXPECT_EQ(state.memory, one_by_one ? spare : nullptr) << one_by_one;
    EXPECT_EQ(spare_records(lender), one_by_one ? 0u : 1u);

    // A reset without the release flag does not move the record, so the next begin can use it
    // again.
    ASSERT_EQ(vkResetCommandBuffer(cb, 0), VK_SUCCESS);
    EXPECT_EQ(state.memory, one_by_one ? spare : nullptr) << one_by_one;
    ASSERT_EQ(vkResetCommandBuffer(cb, VK_COMMAND_BUFFER_RESET_RELEASE_RESOURCES_BIT), VK_SUCCESS);
    EXPECT_EQ(state.memory, nullptr);
    // The back-end has to be detached too, or it would go on pointing at memory that the pool may
    // lend to another buffer.
    EXPECT_EQ(attachments[state.backend].memory, nullptr);
    EXPECT_EQ(spare_records(lender), 1u);
    vkDestroyCommandPool(device.handle(), handle, nullptr);
  }
}

TEST_F(CommandBuffers, APoolResetWithReleaseKeepsOneSpareRecord) {
  const std::array<VkCommandBuffer, 3> buffers{make(), make(), make()};
  // Three recordings at once take the pool's spare and two new records, which leaves the free list
  // empty.
  for (VkCommandBuffer cb : buffers) ASSERT_EQ(begin(cb), VK_SUCCESS);
  const command_pool& lender = *from_handle<command_pool>(pool);
  EXPECT_EQ(spare_records(lender), 0u);
  ASSERT_EQ(vkResetCommandPool(device.handle(), pool, 0), VK_SUCCESS);
  EXPECT_EQ(spare_records(lender), 3u);
  for (const memory_record* record = lender.free_memory; record; record = record->next) {
    EXPECT_GE(fake_of(record->memory)->resets, 2);  // With its command buffer, then as a spare.
  }
  // Releasing trims the free list to one record, so a pool does not keep the memory of its busiest
  // moment.
  ASSERT_EQ(vkResetCommandPool(device.handle(), pool, VK_COMMAND_POOL_RESET_RELEASE_RESOURCES_BIT), VK_SUCCESS);
  EXPECT_EQ(spare_records(lender), 1u);
  // The records taken off the list must also have been destroyed, which the list's length alone
  // would not show.
  EXPECT_EQ(fake_memory::live, 1);
  vkDestroyCommandPool(device.handle(), pool, nullptr);
  // Keeps the fixture's destructor from destroying the pool a second time.
  pool = VK_NULL_HANDLE;
  EXPECT_EQ(fake_memory::live, 0);
}

// A submission's back-end owns memory of its own, which goes with it.
TEST_F(CommandBuffers, AReplayedBackEndOwnsItsMemory) {
  const VkCommandBuffer cb = make();
  ASSERT_EQ(begin(cb, VK_COMMAND_BUFFER_USAGE_SIMULTANEOUS_USE_BIT), VK_SUCCESS);
  vkCmdDraw(cb, 3, 1, 0, 0);
  ASSERT_EQ(vkEndCommandBuffer(cb), VK_SUCCESS);
  // Counted after the recording has ended, so the change seen below comes from the replay alone.
  const int before = fake_memory::live;
  command_buffer_state transient;
  command_buffer_init_transient(transient);
  ASSERT_EQ(command_buffer_instantiate(transient, state_of(cb), device.record()), VK_SUCCESS);
  command_buffer_backend* backend = command_buffer_take_backend(transient);
  // Ending the transient state after its back-end was taken must leave both the back-end and its
  // memory alive.
  command_buffer_term(transient);
  EXPECT_TRUE(attachments[backend].owns);
  EXPECT_EQ(fake_memory::live, before + 1);
  // Frees the memory through the owns flag, which brings the count back to where it was.
  kRecordingBackend.destroy(*backend);
  EXPECT_EQ(fake_memory::live, before);
}

// Which caches a barrier's accesses need cleaned or invalidated, summed over all of its barriers.
TEST(BarrierAccess, SumsWhatEachBarrierAsks) {
  constexpr uint8_t to_host = uint8_t(cache_flush::gpu_to_host);
  constexpr uint8_t from_host = uint8_t(cache_flush::host_to_gpu);
  constexpr uint8_t between = uint8_t(cache_flush::gpu_to_gpu);
  // Which of the three barrier arrays a row fills; the same accesses can need other work for
  // memory, images and buffers.
  enum class kind { memory, image, buffer };
  struct row {
    kind of;
    VkAccessFlags source, destination;
    access_summary expected;
    VkImageLayout new_layout = VK_IMAGE_LAYOUT_GENERAL;
  };
  // A transfer's write that a shader reads needs the caches between GPU units for an image but
  // nothing for a buffer. A host write that the host reads back needs nothing. Going to the
  // present layout asks for a flush to the host without any access bits. The second field is set
  // for indirect commands, and for vertex attributes written by transform feedback in a buffer.
  const row rows[] = {
      {kind::memory, VK_ACCESS_COLOR_ATTACHMENT_WRITE_BIT, VK_ACCESS_SHADER_READ_BIT, {between, false}},
      {kind::image, VK_ACCESS_TRANSFER_WRITE_BIT, VK_ACCESS_INPUT_ATTACHMENT_READ_BIT, {between, false}},
      {kind::buffer, VK_ACCESS_TRANSFER_WRITE_BIT, VK_ACCESS_SHADER_READ_BIT, {0, false}},
      {kind::buffer, VK_ACCESS_HOST_WRITE_BIT, VK_ACCESS_INDEX_READ_BIT, {from_host, false}},
      {kind::memory, VK_ACCESS_HOST_WRITE_BIT, VK_ACCESS_HOST_READ_BIT, {0, false}},
      {kind::memory, VK_ACCESS_TRANSFORM_FEEDBACK_WRITE_BIT_EXT, VK_ACCESS_HOST_READ_BIT, {to_host, false}},
      {kind::memory, VK_ACCESS_SHADER_WRITE_BIT, VK_ACCESS_INDIRECT_COMMAND_READ_BIT, {0, true}},
      {kind::buffer, VK_ACCESS_TRANSFORM_FEEDBACK_WRITE_BIT_EXT, VK_ACCESS_VERTEX_ATTRIBUTE_READ_BIT, {0, true}},
      {kind::image, VK_ACCESS_TRANSFORM_FEEDBACK_WRITE_BIT_EXT, VK_ACCESS_VERTEX_ATTRIBUTE_READ_BIT, {0, false}},
      {kind::image, 0, 0, {to_host, false}, VK_IMAGE_LAYOUT_PRESENT_SRC_KHR},
  };
  for (const row& r : rows) {
    const VkMemoryBarrier memory{VK_STRUCTURE_TYPE_MEMORY_BARRIER, nullptr, r.source, r.destination};
    VkImageMemoryBarrier image{VK_STRUCTURE_TYPE_IMAGE_MEMORY_BARRIER, nullptr, r.source, r.destination};
    image.newLayout = r.new_layout;
    VkBufferMemoryBarrier buffer{VK_STRUCTURE_TYPE_BUFFER_MEMORY_BARRIER, nullptr, r.source, r.destination};
    // The comparisons serve as counts of 0 or 1, so only the barrier of the row's kind is looked
    // at although all three are given.
    const access_summary summary = barrier_access_summary(r.of == kind::memory, &memory, r.of == kind::image, &image,
                                                          r.of == kind::buffer, &buffer);
    EXPECT_EQ(summary, r.expected) << std::hex << r.source << " to " << r.destination;
  }

  // A barrier late in the arrays still counts once the others have set what they can.
  const VkMemoryBarrier memory[] = {
      {VK_STRUCTURE_TYPE_MEMORY_BARRIER, nullptr, VK_ACCESS_SHADER_WRITE_BIT, VK_ACCESS_SHADER_READ_BIT},
      {VK_STRUCTURE_TYPE_MEMORY_BARRIER, nullptr, VK_ACCESS_HOST_WRITE_BIT, VK_ACCESS_UNIFORM_READ_BIT},
      {VK_STRUCTURE_TYPE_MEMORY_BARRIER, nullptr, VK_ACCESS_TRANSFER_WRITE_BIT, VK_ACCESS_HOST_READ_BIT},
  };
  // The last barrier alone asks for the flush to the host, so a sum that stopped early would miss
  // it.
  EXPECT_EQ(barrier_access_summary(3, memory, 0, nullptr, 0, nullptr),
            (access_summary{uint8_t(to_host | from_host | between), true}));
}

TEST(CommandListChain, SkipsAStructureItCannotCopyAndKeepsWhatFollows) {
  command_list list;
  command_list_init(list, system_callbacks(VK_SYSTEM_ALLOCATION_SCOPE_OBJECT));
  VkRect2D areas[] = {{{1, 2}, {3, 4}}};
  VkDeviceGroupRenderPassBeginInfo group{VK_STRUCTURE_TYPE_DEVICE_GROUP_RENDER_PASS_BEGIN_INFO};
  group.deviceMask = 1;
  group.deviceRenderAreaCount = 1;
  group.pDeviceRenderAreas = areas;
  // Sits in the middle of the chain with a type that the copy does not know. Its size is therefore
  // unknown, and it can only be left out.
  VkBaseInStructure unknown{VK_STRUCTURE_TYPE_MAX_ENUM, reinterpret_cast<const VkBaseInStructure*>(&group)};
  VkImageView views[] = {fake_handle<VkImageView>(1), fake_handle<VkImageView>(2), fake_handle<VkImageView>(3)};
  VkRenderPassAttachmentBeginInfo attachments{VK_STRUCTURE_TYPE_RENDER_PASS_ATTACHMENT_BEGIN_INFO, &unknown, 3, views};

  bool failed = false;
  auto* copy = static_cast<const VkRenderPassAttachmentBeginInfo*>(command_list_copy_chain(list, &attachments, failed));
  ASSERT_FALSE(failed);
  ASSERT_NE(copy, nullptr);
  // Changes the source after the copy, so the checks below pass only if both arrays were copied
  // and not just pointed at.
  views[0] = VK_NULL_HANDLE;
  areas[0] = {};
  EXPECT_EQ(copy->sType, VK_STRUCTURE_TYPE_RENDER_PASS_ATTACHMENT_BEGIN_INFO);
  ASSERT_EQ(copy->attachmentCount, 3u);
  EXPECT_EQ(copy->pAttachments[0], fake_handle<VkImageView>(1));
  EXPECT_EQ(copy->pAttachments[2], fake_handle<VkImageView>(3));
  // The copied chain closes over the gap: the structure after the unknown one follows directly.
  auto* behind = static_cast<const VkDeviceGroupRenderPassBeginInfo*>(copy->pNext);
  ASSERT_NE(behind, nullptr);
  EXPECT_EQ(behind->sType, VK_STRUCTURE_TYPE_DEVICE_GROUP_RENDER_PASS_BEGIN_INFO);
  ASSERT_EQ(behind->deviceRenderAreaCount, 1u);
  EXPECT_EQ(behind->pDeviceRenderAreas[0].extent.height, 4u);
  EXPECT_EQ(behind->pNext, nullptr);
  command_list_free_chunks(list);
}

// A record bigger than a chunk gets a chunk of its own, of its size.
TEST(CommandListChunks, GiveEachRecordRoomAndKeepTheirOrder) {
  test::FailingAllocator allocator;
  command_list list;
  command_list_init(list, callbacks_or(allocator.callbacks(), VK_SYSTEM_ALLOCATION_SCOPE_OBJECT,
                                       system_callbacks(VK_SYSTEM_ALLOCATION_SCOPE_OBJECT)));
  // Opens the first chunk. The large record then gets the second, and the small one after it a
  // third, which makes the three allocations counted below.
  void* small = command_list_alloc(list, 24);
  void* large = command_list_alloc(list, 3 * kCommandChunkSize);
  void* after = command_list_alloc(list, 8);
  ASSERT_NE(small, nullptr);
  ASSERT_NE(large, nullptr);
  // Records hold pointers and 64-bit values, so they must start on a multiple of eight.
  EXPECT_EQ(reinterpret_cast<uintptr_t>(small) % 8, 0u);
  EXPECT_EQ(allocator.allocations(), 3);  // The large record's chunk is full: the next one starts anew.
  EXPECT_NE(after, nullptr);
  command_list_free_chunks(list);
  EXPECT_EQ(allocator.live(), 0u);
}

// Without a back-end, recording keeps "not built" until the next begin; nothing of it is lost or leaked.
constexpr backend_operations kNoBackend{};
// The same fixture over an empty table of operations, so the entry points find no back-end
// functions to call.
class CommandBuffersWithoutBackEnd : public CommandBuffers {
 protected:
  CommandBuffersWithoutBackEnd() : CommandBuffers(&kNoBackend) {}
};

TEST_F(CommandBuffersWithoutBackEnd, KeepNotBuiltAsTheirError) {
  const VkCommandBuffer cb = make();
  // Beginning works without a back-end; the missing one is reported at the end of the recording.
  ASSERT_EQ(begin(cb), VK_SUCCESS);
  vkCmdEndTransformFeedbackEXT(cb, 0, 0, nullptr, nullptr);
  EXPECT_EQ(vkEndCommandBuffer(cb), kNotBuilt);
  // A second end returns the same error, so it is kept and not cleared by being reported.
  EXPECT_EQ(vkEndCommandBuffer(cb), kNotBuilt);
  ASSERT_EQ(begin(cb, VK_COMMAND_BUFFER_USAGE_SIMULTANEOUS_USE_BIT), VK_SUCCESS);
  vkCmdEndTransformFeedbackEXT(cb, 0, 0, nullptr, nullptr);
  // The new begin cleared the error, and a deferred recording needs no back-end, so it ends well.
  EXPECT_EQ(vkEndCommandBuffer(cb), VK_SUCCESS);
  command_buffer_state transient;
  command_buffer_init_transient(transient);
  ASSERT_EQ(command_buffer_instantiate(transient, state_of(cb), device.record()), VK_SUCCESS);
  // Instantiating returns success all the same: the missing back-end shows in the transient
  // state's own error, which the caller has to look at.
  EXPECT_EQ(transient.error, kNotBuilt);
  command_buffer_term(transient);
}

// Every allocation that fails leaves nothing behind: no command buffer, and no record in a deferred list.
TEST(CommandBufferMemory, EveryFailedAllocationIsReportedAndUndone) {
  use_backend_operations(&kRecordingBackend);
  // Lets the first allocation fail, then the second, and so on, until a turn goes through without
  // meeting its failure. In this way each allocation on the path fails once.
  for (int fail_at = 1;; ++fail_at) {
    test::FailingAllocator allocator(fail_at);
    test::DeviceRecord device;
    VkCommandPoolCreateInfo pool_info{VK_STRUCTURE_TYPE_COMMAND_POOL_CREATE_INFO};
    VkCommandPool pool = VK_NULL_HANDLE;
    VkResult result = vkCreateCommandPool(device.handle(), &pool_info, allocator.callbacks(), &pool);
    if (result != VK_SUCCESS) {
      EXPECT_EQ(result, VK_ERROR_OUT_OF_HOST_MEMORY);
      // The pool may have allocated something before the failure, and that has to be freed as
      // well.
      EXPECT_EQ(allocator.live(), 0u);
      continue;
    }
    std::array<VkCommandBuffer, 20> buffers;
    VkCommandBufferAllocateInfo info{VK_STRUCTURE_TYPE_COMMAND_BUFFER_ALLOCATE_INFO, nullptr, pool,
                                     VK_COMMAND_BUFFER_LEVEL_PRIMARY, uint32_t(buffers.size())};
    result = vkAllocateCommandBuffers(device.handle(), &info, buffers.data());
    if (result != VK_SUCCESS) {
      EXPECT_EQ(result, VK_ERROR_OUT_OF_HOST_MEMORY);
      // All handles must be null, including those of buffers that were made before the failure.
      for (VkCommandBuffer buffer : buffers) EXPECT_EQ(buffer, VK_NULL_HANDLE);
      vkDestroyCommandPool(device.handle(), pool, nullptr);
      EXPECT_EQ(allocator.live(), 0u);
      continue;
    }
    VkCommandBufferBeginInfo begin{VK_STRUCTURE_TYPE_COMMAND_BUFFER_BEGIN_INFO};
    begin.flags = VK_COMMAND_BUFFER_USAGE_SIMULTANEOUS_USE_BIT;
    result = vkBeginCommandBuffer(buffers[0], &begin);
    if (result == VK_SUCCESS) {
      // Each copy holds 300 regions of 24 bytes, 7200 in all, so eight of them make the deferred
      // list ask for memory while it records.
      std::vector<VkBufferCopy> regions(300);
      for (int command = 0; command < 8; ++command) {
        vkCmdCopyBuffer(buffers[0], VK_NULL_HANDLE, VK_NULL_HANDLE, uint32_t(regions.size()), regions.data());
      }
      // Recording commands return nothing, so an allocation that fails in one of them is reported
      // here.
      result = vkEndCommandBuffer(buffers[0]);
    }
    // Destroying the pool must free what a half-finished recording left, whether or not it
    // succeeded.
    vkDestroyCommandPool(device.handle(), pool, nullptr);
    EXPECT_EQ(allocator.live(), 0u);
    // Reached once the failing allocation lies beyond the last one that the sequence makes.
    if (result == VK_SUCCESS) break;
    EXPECT_EQ(result, VK_ERROR_OUT_OF_HOST_MEMORY);
  }
  use_backend_operations(nullptr);
}

}  // namespace
}  // namespace quor::vulkan
