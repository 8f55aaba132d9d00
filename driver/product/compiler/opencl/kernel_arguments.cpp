// Reads the argument metadata of a kernel: address and access qualifiers, type names and qualifiers, and argument
// names.

#include "compiler/opencl/kernel_arguments.h"

#include <llvm/IR/Constants.h>
#include <llvm/IR/Function.h>
#include <llvm/IR/Metadata.h>
#include <llvm/IR/Module.h>

namespace quor {
namespace {

// A word of the type qualifier text and the bit it sets. With `pointers_only` the word counts just
// for arguments whose type is a pointer.
struct QualifierWord {
  llvm::StringLiteral word;
  uint32_t bit;
  bool pointers_only;
};

constexpr QualifierWord kQualifierWords[] = {
    {"const", CLCC_TYPE_CONST, true},
    {"restrict", CLCC_TYPE_RESTRICT, true},
    {"volatile", CLCC_TYPE_VOLATILE, true},
    {"pipe", CLCC_TYPE_PIPE, false},
};

// Words are compared whole; a word that is not in the table leaves the access at CLCC_ACCESS_NONE.
struct AccessWord {
  llvm::StringLiteral word;
  uint32_t access;
};

constexpr AccessWord kAccessWords[] = {
    {"read_only", CLCC_ACCESS_READ_ONLY},
    {"write_only", CLCC_ACCESS_WRITE_ONLY},
    {"read_write", CLCC_ACCESS_READ_WRITE},
    {"none", CLCC_ACCESS_NONE},
};

// Operand `index` of the kernel's metadata `name`, or null.
const llvm::MDOperand* argument_item(const llvm::Function& kernel, llvm::StringRef name, uint32_t index) {
  const llvm::MDNode* node = kernel.getMetadata(name);
  // A kernel without this metadata and an index past its last argument look the same to the
  // caller. The index has to be checked here, as getOperand does not report a bad one.
  if (!node || index >= node->getNumOperands()) return nullptr;
  return &node->getOperand(index);
}

// Null as well when the operand is empty or holds something other than a string.
const llvm::MDString* string_item(const llvm::Function& kernel, llvm::StringRef name, uint32_t index) {
  const llvm::MDOperand* item = argument_item(kernel, name, index);
  return item ? llvm::dyn_cast_or_null<llvm::MDString>(item->get()) : nullptr;
}

// Gathers the bits of the space-separated words. "restrict const" gives both bits for a pointer
// and 0 for a plain value, while "pipe" counts for either. Unknown words are ignored, and a
// repeated word sets its bit again without effect.
uint32_t type_qualifiers(llvm::StringRef text, bool pointer) {
  llvm::SmallVector<llvm::StringRef, 4> words;
  text.split(words, ' ');
  uint32_t qualifiers = 0;
  for (llvm::StringRef word : words) {
    for (const QualifierWord& known : kQualifierWords) {
      if (word == known.word && (pointer || !known.pointers_only)) qualifiers |= known.bit;
    }
  }
  return qualifiers;
}

}  // namespace

void clcc_read_kernel_arg_info(const llvm::Module& module, const char* name, uint32_t index,
                               clcc_kernel_arg_info& info) {
  // Cleared first, so that each early return below leaves the record marked as not valid.
  info.valid = 0;
  const llvm::Function* kernel = module.getFunction(name);
  if (!kernel) return;
  const llvm::MDString* argument_name = string_item(*kernel, "kernel_arg_name", index);
  const llvm::MDString* type = string_item(*kernel, "kernel_arg_type", index);
  const llvm::MDString* access = string_item(*kernel, "kernel_arg_access_qual", index);
  const llvm::MDOperand* space = argument_item(*kernel, "kernel_arg_addr_space", index);
  const llvm::MDString* qualifiers = string_item(*kernel, "kernel_arg_type_qual", index);
  auto* space_value = space ? llvm::mdconst::dyn_extract_or_null<llvm::ConstantInt>(*space) : nullptr;
  // All five items are needed before the first field is written, so a record is never partly
  // filled by this call.
  if (!argument_name || !type || !access || !space_value || !qualifiers) return;
  // Only the start of the string is handed over, without its length. LLVM keeps metadata strings
  // in a table of the context, where each ends in a zero byte, so they can be read as C strings
  // while the context lives.
  info.name = argument_name->getString().data();
  info.type_name = type->getString().data();
  info.access = CLCC_ACCESS_NONE;
  for (const AccessWord& known : kAccessWords) {
    if (access->getString() == known.word) info.access = known.access;
  }
  info.address_space = static_cast<uint32_t>(space_value->getZExtValue());
  // The type's name decides what is a pointer: "float*" is one, "float4" is not.
  info.type_qualifier = type_qualifiers(qualifiers->getString(), type->getString().endswith("*"));
  // Set last, once every other field holds its value.
  info.valid = 1;
}

}  // namespace quor
