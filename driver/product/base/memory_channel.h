/*
 * Numbers the purposes that driver memory is accounted under, and declares the lookups from such a
 * number to its report label and its kernel memory group. The numbers serve directly as array
 * indexes, here and in the device context's channel array, so they run from 0 without gaps up to
 * the count.
 */
#pragma once

#include <cstdint>

namespace quor {

// What a piece of memory is for, as the memory-usage report shows it.
enum class MemChannel : uint8_t {
  Unnamed = 0,
  DefaultHeap = 1,
  FramePool = 2,
  FrameInternal = 3,
  GpuProgram = 4,
  EglColorPlane = 5,
  GlesVertexArrayObject = 6,
  ImageDescriptor = 7,
  Texture = 8,
  Buffer = 9,
  CrcBuffer = 10,
  CpomHost = 11,
  CpomRenderState = 12,
  CpomComputeShader = 13,
  CpomStaticData = 14,
  CframeHost = 15,
  CframeSamplePosition = 16,
  CframeDiscardableFbd = 17,
  CframeTessellationGeometry = 18,
  CobjHost = 19,
  CmarHost = 20,
  CmarProfiling = 21,
  CblendHost = 22,
  GlesHost = 23,
  GlesQueryXfbUnroll = 24,
  GlesMultiview = 25,
  CdepsHost = 26,
  CmemSuballocators = 27,
  CmemHoard = 28,
  CmemRegistry = 29,
  ClCommandPayloads = 30,
  ClWorkgroupThread = 31,
  ClHost = 32,
  ClSharedVirtual = 33,
  Cinstr = 34,
  GfxDeviceUncached = 35,
  GfxDeviceCached = 36,
  GfxDeviceTransient = 37,
  GfxDeviceProtected = 38,
  GfxExternal = 39,
  GfxExternalSwapchain = 40,
  GfxInternal = 41,
  GfxInternalHost = 42,
  GfxInternalProtected = 43,
  GfxDescriptorPool = 44,
  GfxCommandAllocator = 45,
  GfxCommandAllocatorHost = 46,
  GfxCommandAllocatorProtected = 47,
  VulkanBoundBuffer = 48,
  VulkanBoundImage = 49,
  CmarSignal = 50,
  CmarFlushChain = 51,
  CmarMetadataList = 52,

  // Stands for no channel. It lies beyond 53 and 54, which the two extra memory group entries
  // take.
  None = 55,
};

// One more than the last real channel, CmarMetadataList at 52; a new channel moves this and the
// entries after it.
inline constexpr unsigned kMemChannelCount = 53;

const char* memory_channel_name(MemChannel channel);

// The kernel memory groups of this build: one for each channel, then these two.
inline constexpr unsigned kJitMemoryGroupEntry = 53;
inline constexpr unsigned kContextMemoryGroupEntry = 54;
uint8_t cctx_build_config(unsigned entry);

}  // namespace quor
