// Checks that each built-in overload that a source calls has its extension enabled where it is called.

#include "compiler/opencl/frontend/extension_use.h"

#include <clang/AST/ASTContext.h>
#include <clang/AST/Attr.h>
#include <clang/AST/Expr.h>
#include <clang/AST/Stmt.h>

namespace quor {
namespace {

constexpr llvm::StringLiteral kAllExtensions = "all";
constexpr llvm::StringLiteral kInvalid = "invalid";
// The extension pragma's states, as the preprocessor reports them.
constexpr unsigned kPragmaDisable = 0;
constexpr unsigned kPragmaEnable = 1;
// The "declaration" choice of the message's select.
constexpr unsigned kDeclarationChoice = 1;

std::optional<llvm::StringRef> required_extension(const clang::FunctionDecl& function) {
  for (const auto* annotation : function.specific_attrs<clang::AnnotateAttr>()) {
    llvm::StringRef text = annotation->getAnnotation();
    // consume_front removes the marker on a match, so the bare extension name is returned;
    // annotations without the marker are passed over.
    if (text.consume_front(kClccExtensionMarker)) return text;
  }
  return std::nullopt;
}

class use_checker {
 public:
  use_checker(clang::ASTContext& context, const clcc_extension_pragmas& pragmas, const clcc_extension_table& extensions)
      : context_(context), pragmas_(pragmas), extensions_(extensions) {
    clang::DiagnosticsEngine& diagnostics = context.getDiagnostics();
    bitwidth_ = diagnostics.getCustomDiagID(clang::DiagnosticsEngine::Error,
                                            "Argument and result of function %0 must have the same bitwidth");
    requires_ = diagnostics.getCustomDiagID(clang::DiagnosticsEngine::Error,
                                            "use of %select{type|declaration}0 %1 requires %2 extension to be enabled");
  }

  // Every statement below `statement`, block literals included.
  void check(const clang::Stmt* statement) {
    // Null is normal here: a prototype has no body, a variable may have no initializer, and a for
    // statement's absent parts are null children.
    if (!statement) return;
    if (const auto* call = llvm::dyn_cast<clang::CallExpr>(statement)) check_call(*call);
    // Clang lists no children for a block literal, so its body has to be entered explicitly.
    if (const auto* block = llvm::dyn_cast<clang::BlockExpr>(statement)) check(block->getBody());
    for (const clang::Stmt* child : statement->children()) check(child);
  }

 private:
  void check_call(const clang::CallExpr& call) {
    const clang::FunctionDecl* callee = call.getDirectCallee();
    // A call through a block or pointer has no direct callee, and functions written in the source
    // are not implicit; neither carries a requirement.
    if (!callee || !callee->isImplicit()) return;
    std::optional<llvm::StringRef> extension = required_extension(*callee);
    if (!extension || enabled_at(*extension, call.getBeginLoc())) return;
    clang::DiagnosticsEngine& diagnostics = context_.getDiagnostics();
    if (*extension == kInvalid) {
      diagnostics.Report(call.getBeginLoc(), bitwidth_) << callee;
    } else {
      diagnostics.Report(call.getBeginLoc(), requires_) << kDeclarationChoice << callee << *extension;
    }
  }

  bool enabled_at(llvm::StringRef extension, clang::SourceLocation location) const {
    auto entry = extensions_.entries().find(extension);
    if (entry == extensions_.entries().end()) return false;
    uint32_t version = context_.getLangOpts().OpenCLVersion;
    if (!extensions_.is_supported(extension, version)) return false;
    if (entry->second.core_from <= version) return true;
    bool enabled = false;
    const clang::SourceManager& sources = context_.getSourceManager();
    for (const clcc_extension_pragmas::pragma& pragma : pragmas_.pragmas()) {
      if (!sources.isBeforeInTranslationUnit(pragma.location, location)) break;
      if (pragma.name == extension || pragma.name == kAllExtensions) enabled = pragma.enable;
    }
    return enabled;
  }

  clang::ASTContext& context_;
  const clcc_extension_pragmas& pragmas_;
  const clcc_extension_table& extensions_;
  unsigned bitwidth_ = 0;
  unsigned requires_ = 0;
};

}  // namespace

void clcc_extension_pragmas::PragmaOpenCLExtension(clang::SourceLocation name_location,
                                                   const clang::IdentifierInfo* name, clang::SourceLocation,
                                                   unsigned state) {
  // Clang also reports begin and end states, which neither enable nor disable anything here and
  // are not recorded.
  if (!name || (state != kPragmaEnable && state != kPragmaDisable)) return;
  pragmas_.push_back({name_location, name->getName().str(), state == kPragmaEnable});
}

void clcc_check_extension_use(clang::ASTContext& context, const clcc_extension_pragmas& pragmas,
                              const clcc_extension_table& extensions) {
  use_checker checker(context, pragmas, extensions);
  for (const clang::Decl* decl : context.getTranslationUnitDecl()->decls()) {
    if (const auto* function = llvm::dyn_cast<clang::FunctionDecl>(decl)) checker.check(function->getBody());
    if (const auto* variable = llvm::dyn_cast<clang::VarDecl>(decl)) checker.check(variable->getInit());
  }
}

}  // namespace quor
