// Writes the attributes of each kernel as metadata on its function, and its attribute text, from the declaration's
// attributes and annotations.

#include "compiler/opencl/frontend/kernel_attributes.h"

#include <clang/AST/ASTContext.h>
#include <clang/AST/Attr.h>
#include <clang/AST/Decl.h>
#include <clang/AST/Expr.h>
#include <clang/Basic/DiagnosticSema.h>
#include <clang/Lex/Preprocessor.h>
#include <clang/Sema/Sema.h>
#include <llvm/IR/Constants.h>
#include <llvm/IR/InstIterator.h>
#include <llvm/IR/Instructions.h>
#include <llvm/IR/Metadata.h>
#include <llvm/IR/Module.h>

namespace quor {
namespace {

constexpr llvm::StringLiteral kThreadLimitExtension = "cl_oxu_thread_limit_hint";
// Clang prints a GNU-style attribute with this leading blank, so the blank is part of what
// printed_attribute() strips.
constexpr llvm::StringLiteral kPrintedPrefix = " __attribute__((";
constexpr llvm::StringLiteral kPrintedSuffix = "))";
constexpr llvm::StringLiteral kGlobalAnnotations = "llvm.global.annotations";
constexpr llvm::StringLiteral kMetadataSection = "llvm.metadata";
constexpr llvm::StringLiteral kBlockLiteralName = "block_literal";
constexpr llvm::StringLiteral kLocalArgumentPrefix = "local_arg";
constexpr unsigned kHintBits = 32;

// The hint is kept as an annotation on the declaration, whose one argument is the value.
const clang::AnnotateAttr* find_hint(const clang::Decl& decl) {
  // The first hint in the list wins when a declaration carries several.
  for (const auto* annotation : decl.specific_attrs<clang::AnnotateAttr>()) {
    if (annotation->getAnnotation() == kThreadLimitHintName) return annotation;
  }
  return nullptr;
}

// Gives nothing unless there is exactly one argument and it is an integer constant. The cast keeps
// the low 32 bits; a wider value has already been reported as an error by check_hint().
std::optional<uint32_t> hint_value(const clang::AnnotateAttr& annotation, const clang::ASTContext& context) {
  if (annotation.args_size() != 1) return std::nullopt;
  llvm::Optional<llvm::APSInt> value = (*annotation.args_begin())->getIntegerConstantExpr(context);
  if (!value) return std::nullopt;
  return static_cast<uint32_t>(value->getZExtValue());
}

clang::IdentifierInfo* hint_identifier(clang::Sema& sema) {
  return sema.getPreprocessor().getIdentifierInfo(kThreadLimitHintName);
}

// `__attribute__((oxu_thread_limit_hint(N)))`: the largest number of threads a work-group of the kernel is meant to
// run, as a hint. Only where the source enabled cl_oxu_thread_limit_hint. The predefined macro has already made it an
// annotation; this checks what the annotation holds, as the declaration that carries it is read.
void check_hint(clang::Sema& sema, const clang::Decl& decl, const clang::AnnotateAttr& annotation) {
  clang::DiagnosticsEngine& diagnostics = sema.getDiagnostics();
  clang::SourceLocation location = annotation.getLocation();
  if (sema.getLangOpts().OpenCL &&
      !sema.getOpenCLOptions().isAvailableOption(kThreadLimitExtension, sema.getLangOpts())) {
    unsigned id =
        diagnostics.getCustomDiagID(clang::DiagnosticsEngine::Error, "%0 attribute is not supported for this target");
    sema.Diag(location, id) << hint_identifier(sema);
    return;
  }
  // A wrong number of arguments leaves this null and ends in the same error as an argument that is
  // not a constant.
  clang::Expr* argument = annotation.args_size() == 1 ? *annotation.args_begin() : nullptr;
  llvm::Optional<llvm::APSInt> value;
  if (argument) value = argument->getIntegerConstantExpr(sema.getASTContext());
  if (!value) {
    sema.Diag(location, clang::diag::err_attribute_argument_type)
        << hint_identifier(sema) << clang::AANT_ArgumentIntegerConstant;
    return;
  }
  // Has to come before the width check: -1 as an `int` has 32 active bits and would pass there as
  // 4294967295.
  if (value->isSigned() && value->isNegative()) {
    sema.Diag(argument->getExprLoc(), clang::diag::err_attribute_requires_positive_integer)
        << hint_identifier(sema) << 0;
    return;
  }
  // 4294967295 needs 32 bits and is accepted; 4294967296 needs 33 and is refused. The value is
  // later written as an i32.
  if (value->getActiveBits() > kHintBits) {
    sema.Diag(argument->getExprLoc(), clang::diag::err_ice_too_large) << toString(*value, 10) << kHintBits << 0;
    return;
  }
  // Compares only with hints that come before this one, so a differing pair is reported once, at
  // the later hint. Hints of 4 and then 8 give one warning at the 8, and find_hint() still takes
  // the 4; equal hints give none.
  for (const auto* earlier : decl.specific_attrs<clang::AnnotateAttr>()) {
    if (earlier == &annotation) break;
    if (earlier->getAnnotation() != kThreadLimitHintName) continue;
    std::optional<uint32_t> earlier_value = hint_value(*earlier, sema.getASTContext());
    if (earlier_value && *earlier_value != value->getZExtValue()) {
      unsigned id = diagnostics.getCustomDiagID(clang::DiagnosticsEngine::Warning,
                                                "attribute %0 is already applied with different parameters");
      sema.Diag(location, id) << hint_identifier(sema);
    }
  }
}

void check_hints(clang::Sema& sema, const clang::Decl& decl) {
  for (const auto* annotation : decl.specific_attrs<clang::AnnotateAttr>()) {
    if (annotation->getAnnotation() == kThreadLimitHintName) check_hint(sema, decl, *annotation);
  }
}

// A hint is written under its own name with its value, because Clang would print the annotation
// that carries it. Other attributes use Clang's printer without the wrapper: `
// __attribute__((reqd_work_group_size(8, 1, 1)))` gives `reqd_work_group_size(8, 1, 1)`.
std::string printed_attribute(const clang::Attr& attribute, const clang::ASTContext& context) {
  if (const auto* annotation = llvm::dyn_cast<clang::AnnotateAttr>(&attribute)) {
    if (annotation->getAnnotation() == kThreadLimitHintName) {
      std::optional<uint32_t> value = hint_value(*annotation, context);
      return (kThreadLimitHintName + "(" + llvm::Twine(value.value_or(0)) + ")").str();
    }
  }
  std::string text;
  llvm::raw_string_ostream stream(text);
  attribute.printPretty(stream, context.getPrintingPolicy());
  stream.flush();
  llvm::StringRef printed(text);
  if (printed.consume_front(kPrintedPrefix) && printed.consume_back(kPrintedSuffix)) return printed.str();
  // An attribute in another spelling is kept whole. It is taken from `text` because `printed` may
  // already have lost its prefix.
  return llvm::StringRef(text).trim().str();
}

clcc_kernel_attributes collect(const clang::FunctionDecl& kernel) {
  const clang::ASTContext& context = kernel.getASTContext();
  clcc_kernel_attributes result;
  for (const clang::Attr* attribute : kernel.attrs()) {
    // Leaves out what Clang added by itself and the kernel qualifier, which says nothing more
    // about a kernel.
    if (attribute->isImplicit() || llvm::isa<clang::OpenCLKernelAttr>(attribute)) continue;
    if (!result.text.empty()) result.text += ' ';
    result.text += printed_attribute(*attribute, context);
  }
  if (const clang::AnnotateAttr* hint = find_hint(kernel)) result.thread_limit_hint = hint_value(*hint, context);
  return result;
}

// Holds only until use_c_convention() has run on the function.
bool is_kernel(const llvm::Function& function) { return function.getCallingConv() == llvm::CallingConv::SPIR_KERNEL; }

// Names the arguments of a kernel that arrives without names, such as one made from an enqueued
// block. Three arguments become `block_literal`, `local_arg1` and `local_arg2`.
void attach_block_argument_names(llvm::Function& kernel) {
  llvm::LLVMContext& context = kernel.getContext();
  llvm::SmallVector<llvm::Metadata*, 4> names;
  for (unsigned index = 0; index < kernel.arg_size(); ++index) {
    std::string name = index == 0 ? kBlockLiteralName.str() : (kLocalArgumentPrefix + llvm::Twine(index)).str();
    names.push_back(llvm::MDString::get(context, name));
  }
  kernel.setMetadata(kKernelArgNameName, llvm::MDNode::get(context, names));
}

// `attributes` is null for a kernel that the collector did not see as a declaration. Such a kernel
// still gets the attribute text node, with an empty string, so a reader finds the node on each
// kernel described here.
void describe_kernel(llvm::Function& kernel, const clcc_kernel_attributes* attributes) {
  llvm::LLVMContext& context = kernel.getContext();
  auto* i32 = llvm::Type::getInt32Ty(context);
  if (attributes && attributes->thread_limit_hint) {
    llvm::Metadata* value = llvm::ConstantAsMetadata::get(llvm::ConstantInt::get(i32, *attributes->thread_limit_hint));
    kernel.setMetadata(kThreadLimitHintName, llvm::MDNode::get(context, value));
  }
  llvm::StringRef text = attributes ? llvm::StringRef(attributes->text) : llvm::StringRef();
  kernel.setMetadata(kKernelAttributesName, llvm::MDNode::get(context, llvm::MDString::get(context, text)));
  // Kernels from the source normally have their names already, since make_codegen_options() asks
  // for argument metadata.
  if (!kernel.getMetadata(kKernelArgNameName)) attach_block_argument_names(kernel);
  // This list still identifies the kernels once their calling convention has been replaced.
  kernel.getParent()
      ->getOrInsertNamedMetadata(kOpenClKernelsName)
      ->addOperand(llvm::MDNode::get(context, llvm::ValueAsMetadata::get(&kernel)));
}

// The annotations served only to carry the hints, which are metadata by now or about to be. The
// array goes first because it uses the strings in the metadata section, which can be erased only
// when nothing uses them.
void remove_annotations(llvm::Module& module) {
  if (llvm::GlobalVariable* annotations = module.getGlobalVariable(kGlobalAnnotations)) annotations->eraseFromParent();
  // The iterator moves on before the body runs, so the current global can be erased.
  for (llvm::GlobalVariable& global : llvm::make_early_inc_range(module.globals())) {
    // Constant expressions left over from the erased array would still count as uses and keep the
    // string alive.
    global.removeDeadConstantUsers();
    if (global.getSection() == kMetadataSection && global.use_empty()) global.eraseFromParent();
  }
}

// Function and calls change together, because in LLVM a call whose convention differs from its
// callee's is undefined behaviour. A declaration has no instructions, so only its own convention
// is set.
void use_c_convention(llvm::Function& function) {
  function.setCallingConv(llvm::CallingConv::C);
  for (llvm::Instruction& instruction : llvm::instructions(function)) {
    if (auto* call = llvm::dyn_cast<llvm::CallBase>(&instruction)) call->setCallingConv(llvm::CallingConv::C);
  }
}

}  // namespace

bool clcc_kernel_attribute_collector::HandleTopLevelDecl(clang::DeclGroupRef group) {
  for (clang::Decl* decl : group) {
    if (sema_) check_hints(*sema_, *decl);
    auto* function = llvm::dyn_cast<clang::FunctionDecl>(decl);
    // Only a definition is recorded; a prototype alone makes no entry.
    if (!function || !function->hasAttr<clang::OpenCLKernelAttr>() || !function->doesThisDeclarationHaveABody())
      continue;
    // The text and the value are extracted now, while the tree is at hand. The function's name is
    // the key under which clcc_finish_frontend_module() finds them again.
    kernels_[function->getName()] = collect(*function);
  }
  // False would make the parser stop.
  return true;
}

void clcc_finish_frontend_module(llvm::Module& module, const llvm::StringMap<clcc_kernel_attributes>& kernels,
                                 const char* triple) {
  remove_annotations(module);
  for (llvm::Function& function : module) {
    if (is_kernel(function) && !function.isDeclaration()) {
      // A kernel generated from a block has no entry here and is described with null.
      auto found = kernels.find(function.getName());
      describe_kernel(function, found == kernels.end() ? nullptr : &found->second);
    }
    // Must follow the test above, since it overwrites the convention that is_kernel() reads.
    use_c_convention(function);
  }
  // Replaces the triple that the module was generated with by the one the caller passes for the
  // device.
  module.setTargetTriple(triple);
}

}  // namespace quor
