// The C front end for one OpenCL C source: every object it needs, made here for the device and the job's options, and
// the run that parses the source and generates its module. A context serves one run.
#pragma once

#include <clang/Basic/Builtins.h>
#include <clang/Basic/Diagnostic.h>
#include <clang/Basic/DiagnosticOptions.h>
#include <clang/Basic/FileManager.h>
#include <clang/Basic/LangOptions.h>
#include <clang/Basic/SourceManager.h>
#include <clang/Basic/TargetInfo.h>
#include <clang/Basic/TargetOptions.h>
#include <clang/Lex/DirectoryLookup.h>
#include <clang/Lex/ModuleLoader.h>

#include <cstdint>
#include <memory>
#include <string>

#include "compiler/opencl/frontend/extensions.h"

namespace clang {
class ASTContext;
class HeaderSearch;
class HeaderSearchOptions;
class Preprocessor;
class PreprocessorOptions;
class SelectorTable;
}  // namespace clang

namespace llvm {
class LLVMContext;
class Module;
}  // namespace llvm

namespace quor {

struct clcc_options;
class clcc_builtin_resolver;

struct clcc_frontend_result {
  int32_t status;  // 0, or 60 when code generation gave no module.
  std::unique_ptr<llvm::Module> module;
};

class clcc_frontend_context : public clang::ModuleLoader {
 public:
  // Throws std::bad_alloc; nothing else can fail.
  explicit clcc_frontend_context(clcc_options& options);
  ~clcc_frontend_context() override;

  clang::ModuleLoadResult loadModule(clang::SourceLocation, clang::ModuleIdPath, clang::Module::NameVisibilityKind,
                                     bool) override {
    return {};
  }
  void createModuleFromSource(clang::SourceLocation, llvm::StringRef, llvm::StringRef) override {}
  void makeModuleVisible(clang::Module*, clang::Module::NameVisibilityKind, clang::SourceLocation) override {}
  clang::GlobalModuleIndex* loadGlobalModuleIndex(clang::SourceLocation) override { return nullptr; }
  bool lookupMissingImports(llvm::StringRef, clang::SourceLocation) override { return false; }

  // -w, -Werror and -Wall.
  void apply_warning_switches();
  // The -D definitions, then the macros of the supported extensions, as the front of the predefined text.
  void define_macros();
  // The -I directories become the header search's. The invalid-options status of the job's mode when one cannot be
  // opened, with the reason in the log.
  int32_t set_include_dirs();
  // `contents` can be included as `name` (relative to "./"), unless a file of that path exists. 0, or 60.
  int32_t add_input_header(llvm::StringRef name, llvm::StringRef contents);
  // Adds "./" in front of the quoted and the angled search. False when it cannot be opened.
  bool add_current_directory();
  // A copy of `source` becomes the main file, "<source>".
  void set_main_source(llvm::StringRef source);

  // Parses the main file and generates its module in `context`.
  clcc_frontend_result run(llvm::StringRef module_name, llvm::LLVMContext& context);

  clang::SourceManager& source_manager() { return *source_manager_; }

 private:
  std::string run_predefines() const;
  void register_builtins();

  clcc_options& options_;
  clcc_extension_table extensions_;
  std::shared_ptr<clang::TargetOptions> target_options_;
  llvm::IntrusiveRefCntPtr<clang::DiagnosticOptions> diagnostic_options_;
  clang::LangOptions language_;
  llvm::IntrusiveRefCntPtr<clang::DiagnosticIDs> diagnostic_ids_;
  std::unique_ptr<clang::DiagnosticsEngine> diagnostics_;
  llvm::IntrusiveRefCntPtr<clang::TargetInfo> target_;
  clang::FileSystemOptions file_system_options_;
  llvm::IntrusiveRefCntPtr<clang::FileManager> file_manager_;
  llvm::IntrusiveRefCntPtr<clang::SourceManager> source_manager_;
  std::shared_ptr<clang::HeaderSearchOptions> header_search_options_;
  std::unique_ptr<clang::HeaderSearch> header_search_;
  std::shared_ptr<clang::PreprocessorOptions> preprocessor_options_;
  std::unique_ptr<clang::Preprocessor> preprocessor_;
  std::unique_ptr<clang::SelectorTable> selectors_;
  std::unique_ptr<clang::Builtin::Context> builtins_;
  std::unique_ptr<clang::ASTContext> ast_;
  std::unique_ptr<clcc_builtin_resolver> resolver_;
  std::vector<clang::DirectoryLookup> search_directories_;
};

// A front end for the job's options, with its definitions, warning switches and include directories. Null, with the
// failing status, when an include directory cannot be opened.
std::unique_ptr<clcc_frontend_context> clcc_apply_define_include_options(clcc_options& options, int32_t& status);

}  // namespace quor
