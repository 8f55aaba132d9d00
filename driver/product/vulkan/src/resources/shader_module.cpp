/*
 * Keeps a private copy of the SPIR-V an application passes in, brought to the host's byte order.
 * From that copy it derives whether the shader may read input attachments, and a SHA-1 digest. The
 * byte swap has to come first, as both results depend on it.
 */
#include "vulkan/src/resources/shader_module.h"

#include <cstring>

namespace quor::vulkan {
namespace {

// How the magic number reads when the module was written in the other byte order.
constexpr uint32_t kSwappedSpirvMagic = __builtin_bswap32(kSpirvMagic);
// Of the module header: magic, version, generator, bound, schema.
constexpr size_t kVersionWord = 1;
constexpr size_t kHeaderWords = 5;
// SPIR-V 1.5. Later modules may read input attachments without declaring a capability for it.
constexpr uint32_t kLastVersionNeedingCapability = 0x00010500;

// The low 16 bits of an instruction's first word are its opcode and the high 16 its length in
// words. A capability takes two words: 0x00020011, then the capability's number.
constexpr uint32_t kOpCapability = 17;
constexpr uint32_t kOpcodeMask = 0xFFFF;
constexpr uint32_t kCapabilityInstructionWords = 2;
constexpr uint32_t kInputAttachmentCapabilities[] = {
    40,    // InputAttachment
    5303,  // InputAttachmentArrayDynamicIndexing
    5310,  // InputAttachmentArrayNonUniformIndexing
};

bool is_input_attachment_capability(uint32_t capability) {
  for (uint32_t known : kInputAttachmentCapabilities) {
    if (capability == known) return true;
  }
  return false;
}

// Only the capabilities at the start of the module are looked at, which is where SPIR-V puts them.
bool declares_input_attachments(std::span<const uint32_t> words) {
  // Room for the header and one whole capability instruction is needed, so fewer than seven words
  // declare nothing.
  if (words.size() <= kHeaderWords + 1) return false;
  for (size_t i = kHeaderWords; i + 1 < words.size(); i += kCapabilityInstructionWords) {
    // The first instruction of another kind ends the list. With 0x00020011 and 40 in words 5 and
    // 6, the first pass returns true.
    if ((words[i] & kOpcodeMask) != kOpCapability) return false;
    if (is_input_attachment_capability(words[i + 1])) return true;
  }
  return false;
}

}  // namespace

shader_module::~shader_module() { release(callbacks, code); }

Result shader_module::init(const void* source, uint64_t size) {
  // An empty module is valid here: a null result counts as a failure only when bytes were asked
  // for.
  code = static_cast<uint32_t*>(allocate(callbacks, size));
  if (!code && size != 0) return Result::OutOfMemory;
  if (size != 0) std::memcpy(code, source, size);
  code_size = size;

  // Bytes beyond the last whole word are copied and hashed, but neither swapped nor scanned.
  std::span<uint32_t> copy(code, size / sizeof(uint32_t));
  if (!copy.empty() && copy[0] == kSwappedSpirvMagic) {
    for (uint32_t& word : copy) word = __builtin_bswap32(word);
  }
  // Errs towards true: a module later than 1.5 counts as reading input attachments whatever it
  // declares. The size check comes first because a short module has no version word.
  reads_input_attachments = (copy.size() > kVersionWord && copy[kVersionWord] > kLastVersionNeedingCapability) ||
                            declares_input_attachments(copy);

  // Hashing the swapped copy gives a module of whole words the same digest in either byte order.
  cutils_sha1 sha1;
  cutils_sha1_init(sha1);
  cutils_sha1_update(sha1, code, size);
  digest = cutils_sha1_final(sha1);
  return Result::Ok;
}

VkResult shader_module_create(const allocation_callbacks& callbacks, const VkShaderModuleCreateInfo& info,
                              shader_module*& module) {
  auto* created = create<shader_module>(callbacks, callbacks);
  if (!created) return VK_ERROR_OUT_OF_HOST_MEMORY;
  // Allocation is the one thing that can fail in init, hence the fixed error code. `module` is
  // written only on success.
  if (failed(created->init(info.pCode, info.codeSize))) {
    shader_module_destroy(created);
    return VK_ERROR_OUT_OF_HOST_MEMORY;
  }
  module = created;
  return VK_SUCCESS;
}

void shader_module_destroy(shader_module* module) {
  if (!module) return;
  // Copied out because the module holds the callbacks that are needed to free the module itself.
  allocation_callbacks callbacks = module->callbacks;
  destroy(callbacks, module);
}

}  // namespace quor::vulkan
