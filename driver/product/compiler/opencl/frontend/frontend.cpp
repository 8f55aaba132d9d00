// Makes the C front end's objects for one source, for the device and the job's options, and runs it: the built-ins that
// a source may see, the language options, and the generation of the module.

#include "compiler/opencl/frontend/frontend.h"

#include <clang/AST/ASTContext.h>
#include <clang/Basic/CodeGenOptions.h>
#include <clang/Basic/DiagnosticIDs.h>
#include <clang/CodeGen/ModuleBuilder.h>
#include <clang/Frontend/MultiplexConsumer.h>
#include <clang/Lex/HeaderSearch.h>
#include <clang/Lex/HeaderSearchOptions.h>
#include <clang/Lex/Preprocessor.h>
#include <clang/Lex/PreprocessorOptions.h>
#include <clang/Parse/ParseAST.h>
#include <clang/Sema/Sema.h>
#include <llvm/IR/Module.h>
#include <llvm/Support/MemoryBuffer.h>
#include <llvm/Support/Path.h>

#include "compiler/opencl/clcc.h"
#include "compiler/opencl/diagnostics.h"
#include "compiler/opencl/frontend/builtin_lookup.h"
#include "compiler/opencl/frontend/extension_use.h"
#include "compiler/opencl/frontend/kernel_attributes.h"
#include "compiler/opencl/frontend/prelude.h"
#include "compiler/opencl/frontend/target_info.h"
#include "compiler/opencl/options.h"
#include "compiler/opencl/target_machine.h"

namespace quor {
namespace {

using gpu::Feature;

// Set as the buffer's identifier in set_main_source, so it stands in messages where a file's path
// would.
constexpr llvm::StringLiteral kMainFileName = "<source>";
constexpr llvm::StringLiteral kCurrentDirectory = "./";
constexpr const char* kVerifyPrefix = "expected";
constexpr const char* kPointerArithmeticGroup = "pointer-arith";
constexpr const char* kAllWarningsGroup = "all";
// Clang keeps the optimisation level in two bits. Levels 0 to 3 pass the mask unchanged; a 4 would
// come out as 0.
constexpr unsigned kOptLevelMask = 3;
constexpr unsigned kStreamingInternalSpace = 5;
constexpr unsigned kStreamingExternalSpace = 6;

// The only Clang built-ins that a source sees.
constexpr llvm::StringLiteral kFrontEndBuiltins[] = {
    "__builtin_inff", "__builtin_nanf", "__builtin_uadd_overflow", "__builtin_usub_overflow", "__builtin_umul_overflow",
};

// What the built-in library's sources see besides: Clang's atomics and arithmetic.
constexpr llvm::StringLiteral kLibraryBuiltinPrefixes[] = {"__builtin_", "__opencl_atomic_", "__c11_atomic_",
                                                           "__atomic_"};

// The language built-ins of OpenCL C 2.0, which only the front end can check.
constexpr llvm::StringLiteral kLanguageBuiltins[] = {
    "enqueue_kernel",
    "get_kernel_work_group_size",
    "get_kernel_preferred_work_group_size_multiple",
    "get_kernel_max_sub_group_size_for_ndrange",
    "get_kernel_sub_group_count_for_ndrange",
    "to_local",
    "to_private",
    "to_global",
    "read_pipe",
    "commit_read_pipe",
    "reserve_read_pipe",
    "work_group_commit_read_pipe",
    "work_group_reserve_read_pipe",
    "sub_group_commit_read_pipe",
    "sub_group_reserve_read_pipe",
    "write_pipe",
    "commit_write_pipe",
    "reserve_write_pipe",
    "work_group_commit_write_pipe",
    "work_group_reserve_write_pipe",
    "sub_group_commit_write_pipe",
    "sub_group_reserve_write_pipe",
    "get_pipe_max_packets",
    "get_pipe_num_packets",
};

// Gives the name of a macro, not a number: for kOpenClC12, `__OPENCL_C_VERSION__` expands to
// `CL_VERSION_1_2`. A version without a case gives no text, which leaves `__OPENCL_C_VERSION__`
// defined but empty.
const char* version_macro(uint32_t version) {
  switch (version) {
    case kOpenClC11: return "CL_VERSION_1_1";
    case kOpenClC12: return "CL_VERSION_1_2";
    case kOpenClC20: return "CL_VERSION_2_0";
    default: return "";
  }
}

// Fills the options that the header search, the preprocessor and the AST context are then
// constructed with. The constructor therefore calls this before it makes any of them.
void set_language(clang::LangOptions& language, const clcc_options& options) {
  bool version20 = options.opencl_c_version == kOpenClC20;
  language.OpenCL = 1;
  language.OpenCLVersion = options.opencl_c_version;
  language.C99 = 1;
  language.LineComment = 1;
  language.Bool = 1;
  language.Half = 1;
  language.NativeHalfType = 1;
  // Vectors of equal size but different element types do not convert implicitly; a source has to
  // use `as_` or `convert_` functions.
  language.setLaxVectorConversions(clang::LangOptions::LaxVectorConversionKind::None);
  // Mangled names carry the target's address space number, as in `AS1`, instead of the language's
  // name for the space, as in `CLglobal`.
  language.setAddressSpaceMapMangling(clang::LangOptions::ASMM_On);
  // Blocks, the generic address space and pipes come with OpenCL C 2.0 alone; for an earlier
  // version they stay off.
  language.Blocks = version20;
  language.OpenCLGenericAddressSpace = version20;
  language.OpenCLPipes = version20;
  // Functions are taken to be convergent unless shown otherwise, which keeps LLVM from making a
  // call such as a barrier depend on additional control flow.
  language.ConvergentFunctions = 1;
  language.MathErrno = 0;  // OpenCL C has no errno, so math built-ins are operations, never calls.
  // Clang neither declares the OpenCL built-ins from its own table nor includes its default
  // header. Their declarations come from the resolver that run() adds to Sema.
  language.DeclareOpenCLBuiltins = 0;
  language.IncludeDefaultHeader = 0;
  language.SinglePrecisionConstants = options.single_precision_constant;
  language.FastMath = options.fast_relaxed_math;
  language.FastRelaxedMath = options.fast_relaxed_math;
  // Fast relaxed math implies finite math, so either option alone sets all four of the flags
  // below.
  bool finite = options.finite_math_only || options.fast_relaxed_math;
  language.FiniteMathOnly = finite;
  language.CLFiniteMathOnly = finite;
  language.NoHonorInfs = finite;
  language.NoHonorNaNs = finite;
}

clang::CodeGenOptions make_codegen_options(const clcc_options& options) {
  clang::CodeGenOptions codegen;
  // With kNoOptLevel the field keeps Clang's default.
  if (options.opt_level != kNoOptLevel) codegen.OptimizationLevel = unsigned(options.opt_level) & kOptLevelMask;
  codegen.EmitOpenCLArgMetadata = 1;
  // Only single precision is flushed, with the sign of zero kept; the mode for other types stays
  // at its default.
  if (options.denorms_are_zero) codegen.FP32DenormalMode = llvm::DenormalMode::getPreserveSign();
  // Without this, Clang marks functions `optnone` at level 0, and later passes would skip them.
  codegen.DisableO0ImplyOptNone = 1;
  // Calls are marked `nobuiltin`, so LLVM does not treat a function that shares its name with a C
  // library function as that function.
  codegen.SimplifyLibCalls = 0;
  codegen.StackRealignment = 1;
  // Loads and stores of three-element vectors keep their type; by default Clang widens them to
  // four elements.
  codegen.PreserveVec3Type = 1;
  return codegen;
}

// Where the names of vendor extensions, which the front end does not know, can be enabled by a pragma.
void accept_vendor_pragmas(clang::Sema& sema, const clcc_extension_table& extensions, uint32_t version) {
  clang::OpenCLOptions& known = sema.getOpenCLOptions();
  for (const auto& entry : extensions.entries()) {
    llvm::StringRef name = entry.first();
    if (known.isKnown(name) || !extensions.is_supported(name, version)) continue;
    known.support(name);
    known.acceptsPragma(name);
  }
}

}  // namespace

// The objects are made in order of dependence: each takes references to ones made before it, and
// the members are declared in the same order. `options` is kept by reference and its diagnostics
// object by address, so both must outlive the context.
clcc_frontend_context::clcc_frontend_context(clcc_options& options)
    : options_(options), target_options_(std::make_shared<clang::TargetOptions>()) {
  const clcc_target_desc& device = options.target;
  uint32_t version = options.opencl_c_version;
  clcc_set_device_extensions(extensions_, device, version);
  target_options_->Triple = clcc_frontend_triple(device.address_bits);
  diagnostic_options_ = llvm::makeIntrusiveRefCnt<clang::DiagnosticOptions>();
  set_language(language_, options);
  diagnostic_ids_ = llvm::makeIntrusiveRefCnt<clang::DiagnosticIDs>();
  // The final `false` leaves the diagnostics client with the job's options; the engine does not
  // delete it.
  diagnostics_ =
      std::make_unique<clang::DiagnosticsEngine>(diagnostic_ids_, diagnostic_options_, &options.diagnostics, false);
  target_ = clcc_create_target_info(*diagnostics_, target_options_, device.address_bits);
  file_system_options_.WorkingDir = "";
  file_manager_ = llvm::makeIntrusiveRefCnt<clang::FileManager>(file_system_options_);
  source_manager_ = llvm::makeIntrusiveRefCnt<clang::SourceManager>(*diagnostics_, *file_manager_, false);
  header_search_options_ = std::make_shared<clang::HeaderSearchOptions>();
  header_search_ = std::make_unique<clang::HeaderSearch>(header_search_options_, *source_manager_, *diagnostics_,
                                                         language_, target_.get());
  preprocessor_options_ = std::make_shared<clang::PreprocessorOptions>();
  // `*this` is the module loader, whose overrides load nothing. The `false` leaves the header
  // search to its own unique_ptr; otherwise it would be deleted twice.
  preprocessor_ =
      std::make_unique<clang::Preprocessor>(preprocessor_options_, *diagnostics_, language_, *source_manager_,
                                            *header_search_, *this, nullptr, false, clang::TU_Complete);
  selectors_ = std::make_unique<clang::SelectorTable>();
  builtins_ = std::make_unique<clang::Builtin::Context>();
  ast_ = std::make_unique<clang::ASTContext>(language_, *source_manager_, preprocessor_->getIdentifierTable(),
                                             *selectors_, *builtins_, clang::TU_Complete);
  // The target is completed first, with the language's adjustments and the supported extensions.
  // The preprocessor, the AST's built-in types and the built-in table are then initialised from
  // it.
  target_->adjust(*diagnostics_, language_);
  target_->getSupportedOpenCLOpts() = extensions_.supported_map();
  preprocessor_->Initialize(*target_);
  ast_->InitBuiltinTypes(*target_);
  builtins_->InitializeTarget(*target_, nullptr);
  diagnostic_options_->ShowPresumedLoc = true;
  diagnostic_options_->VerifyPrefixes.push_back(kVerifyPrefix);
  register_builtins();
  // Arithmetic on `void*` and on function pointers, which Clang accepts as an extension, becomes
  // an error.
  diagnostics_->setSeverityForGroup(clang::diag::Flavor::WarningOrError, kPointerArithmeticGroup,
                                    clang::diag::Severity::Error);
}

// The AST refers to the source manager, the identifier table, the selectors and the built-ins, so
// it goes while they still exist, and the resolver goes before it. The destructor is defined here
// because the header only forward-declares several of the owned types.
clcc_frontend_context::~clcc_frontend_context() {
  resolver_.reset();
  ast_.reset();
}

// A name acts as a Clang built-in only once its identifier carries the built-in's ID. The step
// with which Clang marks its whole table is not called here, so what this method marks is what a
// source can reach.
void clcc_frontend_context::register_builtins() {
  clang::IdentifierTable& identifiers = preprocessor_->getIdentifierTable();
  auto mark = [&](llvm::StringRef name) {
    // Searches the target-independent IDs, which end before FirstTSBuiltin. A name that is not
    // found changes nothing.
    for (unsigned id = clang::Builtin::NotBuiltin + 1; id < clang::Builtin::FirstTSBuiltin; ++id) {
      if (name != builtins_->getName(id)) continue;
      identifiers.get(name).setBuiltinID(id);
      return;
    }
  };
  for (llvm::StringRef name : kFrontEndBuiltins) mark(name);
  // For the library's own sources, a prefix is enough: `__opencl_atomic_load` is marked through
  // `__opencl_atomic_`.
  if (options_.builtin_library) {
    for (unsigned id = clang::Builtin::NotBuiltin + 1; id < clang::Builtin::FirstTSBuiltin; ++id) {
      llvm::StringRef name = builtins_->getName(id);
      for (llvm::StringRef prefix : kLibraryBuiltinPrefixes) {
        if (name.startswith(prefix)) identifiers.get(name).setBuiltinID(id);
      }
    }
  }
  // In earlier versions names such as `read_pipe` get no built-in ID and stay ordinary
  // identifiers.
  if (options_.opencl_c_version == kOpenClC20) {
    for (llvm::StringRef name : kLanguageBuiltins) mark(name);
  }
}

void clcc_frontend_context::apply_warning_switches() {
  // Warnings that are ignored are never made errors.
  diagnostics_->setIgnoreAllWarnings(options_.suppress_warnings);
  // This is applied when a diagnostic is reported, so the warnings that -Wall turns on below
  // become errors too. The switches have to be set before run() parses.
  diagnostics_->setWarningsAsErrors(options_.warnings_are_errors);
  if (options_.all_warnings) {
    diagnostics_->setSeverityForGroup(clang::diag::Flavor::WarningOrError, kAllWarningsGroup,
                                      clang::diag::Severity::Warning);
  }
}

void clcc_frontend_context::define_macros() {
  std::string text;
  for (llvm::StringRef definition : options_.define_list) {
    // Splits at the first `=`. `A` gives `#define A 1`, `A=` defines A as empty, and `A=B=C`
    // defines A as `B=C`. The sizes are compared because an empty value alone cannot tell `A` from
    // `A=`.
    auto [name, value] = definition.split('=');
    if (name.size() == definition.size()) {
      text += ("#define " + name + " 1\n").str();
    } else {
      text += ("#define " + name + " " + value + "\n").str();
    }
  }
  text += clcc_extension_macros(extensions_, options_.opencl_c_version);
  // Replaces the predefined text. run_predefines() reads it back and appends to it, so this must
  // be called before run().
  preprocessor_->setPredefines(text);
}

// Stops at the first directory that cannot be opened, leaving both the header search and
// search_directories_ as they were.
int32_t clcc_frontend_context::set_include_dirs() {
  std::vector<clang::DirectoryLookup> directories;
  for (const std::string& directory : options_.include_dirs) {
    llvm::Expected<clang::DirectoryEntryRef> entry = file_manager_->getDirectoryRef(directory, true);
    if (!entry) {
      // An llvm::Expected that holds an error must have it consumed, or a build of LLVM with its
      // checks on aborts.
      llvm::consumeError(entry.takeError());
      clcc_diag_error(options_.diagnostics) << "Failed to open directory '" << directory << "'";
      return clcc_options_invalid_status(options_.mode);
    }
    directories.emplace_back(*entry, clang::SrcMgr::C_User, false);
  }
  // Kept because the header search is given a whole list each time; add_current_directory() builds
  // its longer list from this copy.
  search_directories_ = directories;
  // Angled includes start at index 0, so quoted and angled includes search the same directories.
  // The system directories start at the end of the list, so there are none.
  header_search_->SetSearchPaths(directories, 0, directories.size(), false, llvm::DenseMap<unsigned, unsigned>());
  return CLCC_SUCCESS;
}

// Must come after set_include_dirs(), which would otherwise replace the list made here with one
// without "./".
bool clcc_frontend_context::add_current_directory() {
  llvm::Expected<clang::DirectoryEntryRef> entry = file_manager_->getDirectoryRef(kCurrentDirectory, true);
  if (!entry) {
    llvm::consumeError(entry.takeError());
    return false;
  }
  // Once in front of the quoted includes' list and once in front of the angled ones'.
  std::vector<clang::DirectoryLookup> directories;
  directories.emplace_back(*entry, clang::SrcMgr::C_User, false);
  directories.emplace_back(*entry, clang::SrcMgr::C_User, false);
  directories.insert(directories.end(), search_directories_.begin(), search_directories_.end());
  // With -I directories a and b the list is `./ ./ a b`. A quoted include starts at index 0 and an
  // angled one at index 1, so both try "./" first among these directories. The size, 4, as the
  // system start again means no system directories.
  header_search_->SetSearchPaths(directories, 1, directories.size(), false, llvm::DenseMap<unsigned, unsigned>());
  return true;
}

int32_t clcc_frontend_context::add_input_header(llvm::StringRef name, llvm::StringRef contents) {
  // `inc/a.h` becomes `./inc/a.h`, the path that a search in the directory added by
  // add_current_directory() looks up. An absolute name is kept as it is.
  std::string path = llvm::sys::path::is_absolute(name) ? name.str() : (kCurrentDirectory + name).str();
  // A file already known by this path is left alone and counts as success, so of two input headers
  // with one name the first stays.
  if (auto known = file_manager_->getFileRef(path, false, false))
    return CLCC_SUCCESS;
  else
    llvm::consumeError(known.takeError());
  clang::FileEntryRef entry = file_manager_->getVirtualFileRef(path, contents.size(), 0);
  // The buffer points into `contents` without a copy, so the text must live until the run is over.
  // The `true` requires a zero byte just past its end.
  source_manager_->overrideFileContents(entry, llvm::MemoryBuffer::getMemBuffer(contents, "", true));
  if (source_manager_->createFileID(entry, {}, clang::SrcMgr::C_User).isInvalid()) return CLCC_COMPILE_PROGRAM_FAILURE;
  return CLCC_SUCCESS;
}

// Must be called before run(), where parsing starts at the main file. Since the text is copied,
// the caller may release `source` afterwards.
void clcc_frontend_context::set_main_source(llvm::StringRef source) {
  auto buffer = llvm::MemoryBuffer::getMemBufferCopy(source, kMainFileName);
  source_manager_->setMainFileID(source_manager_->createFileID(std::move(buffer)));
}

std::string clcc_frontend_context::run_predefines() const {
  const clcc_target_desc& device = options_.target;
  std::string text = preprocessor_->getPredefines();
  // This macro is fixed at 2.0, whatever version the source is compiled for; only
  // `__OPENCL_C_VERSION__` below follows the options.
  text += "#define __OPENCL_VERSION__ CL_VERSION_2_0\n";
  text += std::string("#define __OPENCL_C_VERSION__ ") + version_macro(options_.opencl_c_version) + "\n";
  if (device.address_bits == 64) {
    text += "typedef unsigned long size_t;typedef signed long intptr_t;typedef unsigned long uintptr_t;\n";
  } else {
    text += "typedef unsigned int size_t;typedef signed int intptr_t;typedef unsigned int uintptr_t;\n";
  }
  // The largest value of the address width: 4294967295 for 32 bits, 18446744073709551615 for 64.
  llvm::APInt size_max = llvm::APInt::getMaxValue(device.address_bits);
  text += "#define __SIZE_MAX__ " + llvm::toString(size_max, 10, false) + "u\n";
  if (options_.svm) text += "#define __CLCC_ENABLE_CL20_ATOMICS__\n";
  text += kClccPreludeText;
  text += kThreadLimitHintMacro;
  // For whole numbers this is the same as at least kOpenClC12.
  if (options_.opencl_c_version > kOpenClC12 - 1) text += "#pragma OPENCL EXTENSION cl_oxu_printf : enable\n";
  if (device.features.has(Feature::Family_kelmarr)) {
    // The `#ifdef` is evaluated when the text is preprocessed, so the two qualifiers exist only if
    // the extension's macro was defined further up.
    text += "#ifdef cl_oxu_streaming\n#define cl_oxu_streaming_internal __attribute__((address_space(" +
            std::to_string(kStreamingInternalSpace) +
            ")))\n#define cl_oxu_streaming_external __attribute__((address_space(" +
            std::to_string(kStreamingExternalSpace) + " )))\n#endif\n";
  }
  return text;
}

// Connects the parser to two consumers, the code generator and the kernel attribute collector, and
// parses once. The module is then taken from the generator and completed with what the collector
// gathered.
clcc_frontend_result clcc_frontend_context::run(llvm::StringRef module_name, llvm::LLVMContext& context) {
  const clcc_target_desc& device = options_.target;
  resolver_ = clcc_builtin_lookup_create(device.kind, device.address_bits, extensions_);
  // run_predefines() appends to the current text, so a second call would repeat all of it.
  preprocessor_->setPredefines(run_predefines());

  // Diagnostics reported from here to EndSourceFile() can use the language options and the
  // preprocessor.
  options_.diagnostics.BeginSourceFile(language_, preprocessor_.get());
  clang::CodeGenOptions codegen_options = make_codegen_options(options_);
  clang::HeaderSearchOptions header_options;
  clang::PreprocessorOptions preprocessor_options;
  std::unique_ptr<clang::CodeGenerator> owned_generator(clang::CreateLLVMCodeGen(
      *diagnostics_, module_name, header_options, preprocessor_options, codegen_options, context));
  // Raw pointers to both consumers are kept, because the multiplex consumer takes ownership and
  // they are needed again after parsing.
  clang::CodeGenerator* generator = owned_generator.get();
  auto owned_collector = std::make_unique<clcc_kernel_attribute_collector>();
  clcc_kernel_attribute_collector* collector = owned_collector.get();
  std::vector<std::unique_ptr<clang::ASTConsumer>> consumers;
  consumers.push_back(std::move(owned_generator));
  consumers.push_back(std::move(owned_collector));
  clang::MultiplexConsumer consumer(std::move(consumers));
  ast_->setASTMutationListener(consumer.GetASTMutationListener());
  auto sema = std::make_unique<clang::Sema>(*preprocessor_, *ast_, consumer, clang::TU_Complete);
  // Needed before parsing: without a Sema the collector skips its check of the thread limit hints.
  collector->set_sema(*sema);
  consumer.Initialize(*ast_);
  // Attaches the resolver, so that Sema can ask it about names that it does not find itself.
  sema->addExternalSource(resolver_.get());
  resolver_->InitializeSema(*sema);
  accept_vendor_pragmas(*sema, extensions_, options_.opencl_c_version);
  auto pragmas = std::make_unique<clcc_extension_pragmas>();
  // The preprocessor takes ownership of the callbacks and outlives this function, so the reference
  // stays valid for the check after parsing.
  const clcc_extension_pragmas& pragma_log = *pragmas;
  preprocessor_->addPPCallbacks(std::move(pragmas));
  clang::ParseAST(*sema, false, false);
  clcc_check_extension_use(*ast_, pragma_log, extensions_);

  clcc_frontend_result result{CLCC_SUCCESS, std::unique_ptr<llvm::Module>(generator->ReleaseModule())};
  // The generator gives no module after errors that it saw while parsing; this also covers those
  // reported since.
  if (result.module && diagnostics_->hasErrorOccurred()) result.module.reset();
  if (result.module) {
    clcc_finish_frontend_module(*result.module, collector->kernels(), clcc_target_triple(device));
  } else {
    result.status = CLCC_COMPILE_PROGRAM_FAILURE;
  }
  options_.diagnostics.EndSourceFile();
  // Sema refers to the consumer and the AST, so it goes first. The listener belongs to the
  // consumer, a local, while ast_ lives on; clearing it avoids a dangling pointer.
  sema.reset();
  ast_->setASTMutationListener(nullptr);
  return result;
}

// Prepares everything that is the same for each job; adding headers, setting the main source and
// running are left to the caller. The context keeps a reference to `options`, which must outlive
// it. `status` is written on success too.
std::unique_ptr<clcc_frontend_context> clcc_apply_define_include_options(clcc_options& options, int32_t& status) {
  auto context = std::make_unique<clcc_frontend_context>(options);
  context->apply_warning_switches();
  context->define_macros();
  status = context->set_include_dirs();
  if (status != CLCC_SUCCESS) {
    clcc_diag_error(options.diagnostics) << "Failed to handle include build options";
    return nullptr;
  }
  return context;
}

}  // namespace quor
