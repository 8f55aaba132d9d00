/*
 * Builds small SPIR-V modules word by word and checks what creating a shader module makes of them:
 * the stored words, the digest and whether input attachments are read. A helper owns the input
 * bytes, the module and the counting allocator behind it, and checks on destruction that nothing
 * stays allocated. The cases cover leading capabilities, swapped byte order, truncated code and
 * failed allocations.
 */
#include "vulkan/src/resources/shader_module.h"

#include <gtest/gtest.h>

#include <cstring>
#include <memory>
#include <vector>

#include "vulkan/tests/failing_allocator.h"

namespace quor::vulkan {
namespace {

using Words = std::vector<uint32_t>;

constexpr uint32_t kVersion10 = 0x00010000;
constexpr uint32_t kVersion16 = 0x00010600;
// An instruction's first word has its opcode in the low 16 bits and its length in words, this one
// included, in the high 16: opcode 17 with one operand is 0x00020011.
constexpr uint32_t kOpCapability = 17 | (2 << 16);
constexpr uint32_t kOpExtInstImport = 11 | (6 << 16);
constexpr uint32_t kShader = 1, kInputAttachment = 40, kInputAttachmentArrayDynamicIndexing = 5303;

Words module_of(uint32_t version, Words body) {
  // The five header words are magic, version, generator, id bound and schema, so the body starts
  // at word 5.
  Words words = {kSpirvMagic, version, 0, 16, 0};
  words.insert(words.end(), body.begin(), body.end());
  return words;
}

struct Module {
  // `words` is copied into a block of exactly `size` bytes, so that a read past it is a fault under the sanitizers.
  Module(const Words& words, size_t size) : bytes(new uint8_t[size]) {
    // The smaller size bounds the copy on both sides: a truncated module takes only its first
    // bytes, and a size of 0 copies nothing.
    std::memcpy(bytes.get(), words.data(), std::min(size, words.size() * 4));
    VkShaderModuleCreateInfo info{VK_STRUCTURE_TYPE_SHADER_MODULE_CREATE_INFO};
    info.codeSize = size;
    info.pCode = reinterpret_cast<const uint32_t*>(bytes.get());
    result =
        shader_module_create(callbacks_or(memory.callbacks(), VK_SYSTEM_ALLOCATION_SCOPE_OBJECT, {}), info, module);
  }
  explicit Module(const Words& words) : Module(words, words.size() * 4) {}
  ~Module() {
    shader_module_destroy(module);
    EXPECT_EQ(memory.live(), 0u);
  }

  test::FailingAllocator memory;
  std::unique_ptr<uint8_t[]> bytes;
  VkResult result;
  shader_module* module = nullptr;
};

TEST(ShaderModule, ReadsInputAttachmentsFromTheLeadingCapabilities) {
  struct Case {
    const char* name;
    Words words;
    bool reads_input_attachments;
  };
  // The scan ends at the first instruction that is not a capability, so the one after the six-word
  // import does not count. Version 1.6 gives true with no such capability declared.
  const Case cases[] = {
      {"no capability", module_of(kVersion10, {kOpCapability, kShader}), false},
      {"input attachments", module_of(kVersion10, {kOpCapability, kShader, kOpCapability, kInputAttachment}), true},
      {"arrays of them", module_of(kVersion10, {kOpCapability, kInputAttachmentArrayDynamicIndexing}), true},
      {"behind another instruction",
       module_of(kVersion10,
                 {kOpCapability, kShader, kOpExtInstImport, 1, 0, 0, 0, 0, kOpCapability, kInputAttachment}),
       false},
      {"SPIR-V 1.6 without it", module_of(kVersion16, {kOpCapability, kShader}), true},
      {"six words, not scanned", module_of(kVersion10, {kInputAttachment}), false},
  };
  for (const Case& test : cases) {
    SCOPED_TRACE(test.name);
    Module module(test.words);
    ASSERT_EQ(module.result, VK_SUCCESS);
    EXPECT_EQ(module.module->reads_input_attachments, test.reads_input_attachments);
    EXPECT_EQ(module.module->words().size(), test.words.size());
  }
}

// A module in the other byte order is kept in the host's, and is the same module by its digest.
TEST(ShaderModule, ASwappedModuleIsStoredInHostOrder) {
  Words words = module_of(kVersion10, {kOpCapability, kInputAttachment});
  Words swapped = words;
  // The magic is swapped along with the rest, and it is by the magic that a reader can tell the
  // byte order.
  for (uint32_t& word : swapped) word = __builtin_bswap32(word);
  Module host(words), other(swapped);
  ASSERT_EQ(other.result, VK_SUCCESS);
  EXPECT_EQ(Words(other.module->words().begin(), other.module->words().end()), words);
  EXPECT_EQ(other.module->digest, host.module->digest);
  EXPECT_TRUE(other.module->reads_input_attachments);
  // The unnamed module lives until the end of this statement, so its digest is still valid when
  // compared.
  EXPECT_NE(Module(module_of(kVersion10, {kOpCapability, kShader})).module->digest, host.module->digest);
}

// Shorter than a SPIR-V header: nothing past the given bytes is read, and the module is made; compiling it fails.
TEST(ShaderModule, AShortModuleReadsOnlyWhatWasGiven) {
  Words words = module_of(kVersion16, {kOpCapability, kInputAttachment});
  for (size_t size : {0, 4, 6, 8, 20, 24}) {
    SCOPED_TRACE(size);
    Module module(words, size);
    ASSERT_EQ(module.result, VK_SUCCESS);
    EXPECT_EQ(module.module->code_size, size);
    // The version is the second word, complete from 8 bytes on, and 1.6 alone gives true. At 6
    // bytes only half of it is there, so the answer is false.
    EXPECT_EQ(module.module->reads_input_attachments, size >= 8);
  }
}

TEST(ShaderModule, RunningOutOfMemoryLeavesNothing) {
  Words words = module_of(kVersion10, {});
  // Creation allocates at least twice. Failing the first request leaves nothing to undo; failing
  // the second means the first block must be freed, or the live count would be 1.
  for (int fail_at : {1, 2}) {
    test::FailingAllocator memory(fail_at);
    VkShaderModuleCreateInfo info{VK_STRUCTURE_TYPE_SHADER_MODULE_CREATE_INFO};
    info.codeSize = words.size() * 4;
    info.pCode = words.data();
    shader_module* module = nullptr;
    EXPECT_EQ(
        shader_module_create(callbacks_or(memory.callbacks(), VK_SYSTEM_ALLOCATION_SCOPE_OBJECT, {}), info, module),
        VK_ERROR_OUT_OF_HOST_MEMORY);
    EXPECT_EQ(module, nullptr);
    EXPECT_EQ(memory.live(), 0u);
  }
}

}  // namespace
}  // namespace quor::vulkan
