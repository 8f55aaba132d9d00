// The optimisation sequence of a program: the default sequences, the passes named by the build options or a file, and
// the names that this version of LLVM gives some of them.

#include "compiler/opencl/optimisation.h"

#include <llvm/Analysis/TargetLibraryInfo.h>
#include <llvm/Analysis/TargetTransformInfo.h>
#include <llvm/IR/LegacyPassManager.h>
#include <llvm/IR/Module.h>
#include <llvm/InitializePasses.h>
#include <llvm/Support/MemoryBuffer.h>

#include <cstdlib>
#include <mutex>
#include <span>

#include "compiler/opencl/clcc.h"
#include "compiler/opencl/job.h"
#include "compiler/opencl/kernels/kernel_module.h"
#include "compiler/opencl/passes/kernel_stats.h"
#include "compiler/opencl/passes/passes.h"
#include "compiler/opencl/passes/program_scope.h"
#include "compiler/opencl/passes/transform_legality.h"
#include "compiler/opencl/passes/uniform_variables.h"
#include "compiler/opencl/target_machine.h"

namespace quor {
namespace {

// This environment variable names a file of passes, and it is consulted only after the options
// have given no sequence.
constexpr const char* kPassSequenceFileVariable = "CLCC_PASS_SEQUENCE_FILE";
constexpr const char* kWhitespace = " \t\n\v\f\r";

struct DefaultPass {
  const char* argument;
  // A pass joins the sequence when the kEnableBit of its mask is set. kEnabled is -1, which has
  // every bit set; a mask of 0 would leave the pass out.
  int32_t enable_mask;
};

constexpr int32_t kEnabled = -1;
constexpr int32_t kEnableBit = 1;

constexpr DefaultPass kLevel0[] = {
    {"mem2reg", kEnabled},   {"adce", kEnabled},        {"simplifycfg", kEnabled},
    {"constprop", kEnabled}, {"instcombine", kEnabled},
};

// The order is the order of running, and analyses are listed beside the transformations. A name
// may occur repeatedly, as instcombine and simplifycfg do, and each entry becomes a pass object of
// its own.
constexpr DefaultPass kLevel1[] = {
    {"tbaa", kEnabled},
    {"basicaa", kEnabled},
    {"simplifycfg", kEnabled},
    {"sroa", kEnabled},
    {"early-cse", kEnabled},
    {"lower-expect", kEnabled},
    {"targetlibinfo", kEnabled},
    {"globalopt", kEnabled},
    {"ipsccp", kEnabled},
    {"deadargelim", kEnabled},
    {"instcombine", kEnabled},
    {"simplifycfg", kEnabled},
    {"basiccg", kEnabled},
    {"always-inline", kEnabled},
    {"functionattrs", kEnabled},
    {"sroa", kEnabled},
    {"early-cse", kEnabled},
    {"lazy-value-info", kEnabled},
    {"jump-threading", kEnabled},
    {"correlated-propagation", kEnabled},
    {"simplifycfg", kEnabled},
    {"instcombine", kEnabled},
    {"tailcallelim", kEnabled},
    {"simplifycfg", kEnabled},
    {"reassociate", kEnabled},
    {"loops", kEnabled},
    {"loop-simplify", kEnabled},
    {"lcssa", kEnabled},
    {"loop-rotate", kEnabled},
    {"loop-vectorize", kEnabled},
    {"licm", kEnabled},
    {"lcssa", kEnabled},
    {"loop-unswitch", kEnabled},
    {"instcombine", kEnabled},
    {"scalar-evolution", kEnabled},
    {"slp-vectorizer", kEnabled},
    {"loop-simplify", kEnabled},
    {"lcssa", kEnabled},
    {"indvars", kEnabled},
    {"loop-idiom", kEnabled},
    {"loop-deletion", kEnabled},
    {"loop-unroll", kEnabled},
    {"slsr", kEnabled},
    {"memdep", kEnabled},
    {"memcpyopt", kEnabled},
    {"sccp", kEnabled},
    {"instcombine", kEnabled},
    {"lazy-value-info", kEnabled},
    {"jump-threading", kEnabled},
    {"correlated-propagation", kEnabled},
    {"memdep", kEnabled},
    {"dse", kEnabled},
    {"adce", kEnabled},
    {"simplifycfg", kEnabled},
    {"instcombine", kEnabled},
    {"strip-dead-prototypes", kEnabled},
    {"nary-reassociate", kEnabled},
};

// The sequence of level 0, and the one of every higher level.
constexpr std::span<const DefaultPass> clcc_default_pass_sequences[] = {kLevel0, kLevel1};

// Names that this version of LLVM gives passes of the sequences under other names.
struct PassAlias {
  // The name as the sequences write it, followed by the argument under which LLVM's registry knows
  // the pass.
  llvm::StringLiteral name;
  llvm::StringLiteral registered;
};

constexpr PassAlias kPassAliases[] = {
    {"constprop", "instsimplify"},
    {"basicaa", "basic-aa"},
    {"functionattrs", "function-attrs"},
};

// Neither default sequence contains this pass, so it runs only when an option or a file names it.
constexpr llvm::StringLiteral kValueNumbering = "gvn";

// Names without an alias come back unchanged. Since build() sends every entry through here, the
// old names also work in options and files: basicaa finds basic-aa.
llvm::StringRef registered_name(llvm::StringRef name) {
  for (const PassAlias& alias : kPassAliases) {
    if (alias.name == name) return alias.registered;
  }
  return name;
}

void initialize_pass_groups() {
  static std::once_flag once;
  // The pass registry belongs to the whole process, so the groups are entered once, however many
  // compiles run and on whichever threads.
  std::call_once(once, [] {
    llvm::PassRegistry& registry = *llvm::PassRegistry::getPassRegistry();
    llvm::initializeCore(registry);
    llvm::initializeScalarOpts(registry);
    llvm::initializeIPO(registry);
    llvm::initializeVectorization(registry);
    llvm::initializeAnalysis(registry);
    llvm::initializeTransformUtils(registry);
    llvm::initializeInstCombine(registry);
    llvm::initializeTarget(registry);
    initializeHandleProgramScopeVariablesLegacyPassPass(registry);
    initializeGASLdStRewriterLegacyPassPass(registry);
    initializereorder_truncPass(registry);
    initializeeliminate_loads_legacyPass(registry);
    initializekernel_transformation_analysis_legacyPass(registry);
    initializeContainsThreadDependentLegacyPass(registry);
    initializeUniformVariableAnalysisLegacyPass(registry);
    initializekernel_stats_legacyPass(registry);
  });
}

}  // namespace

void clcc_initialize_passes() { initialize_pass_groups(); }

// LLVM calls this back for each registered pass during enumeratePasses(). A pass without an
// argument could not be named in a sequence, so it is left out.
void clcc_pass_sequence::passEnumerate(const llvm::PassInfo* info) {
  if (info->getPassArgument().empty()) return;
  registry_[info->getPassArgument().str()] = info;
}

// Filling the registry has to come before the enumeration, which sees only what is registered by
// then. A map that already has entries is kept.
void clcc_pass_sequence::register_passes() {
  if (!registry_.empty()) return;
  initialize_pass_groups();
  enumeratePasses();
}

// Appends to the sequence without clearing it. Levels from 1 up share the second table, and a
// negative level adds nothing and returns false.
bool clcc_pass_sequence::use_default(int32_t level) {
  if (level < 0) return false;
  for (const DefaultPass& pass : clcc_default_pass_sequences[level == 0 ? 0 : 1]) {
    if (pass.enable_mask & kEnableBit) sequence_.push_back(pass.argument);
  }
  return true;
}

bool clcc_pass_sequence::from_option() {
  llvm::StringRef value = options_.pass_sequence;
  if (value.empty()) return false;
  llvm::SmallVector<llvm::StringRef, 16> pieces;
  value.split(pieces, ',');
  // A trailing comma would leave an empty last piece: "sroa,adce," splits into three, of which two
  // are kept.
  if (value.endswith(",")) pieces.pop_back();
  for (llvm::StringRef piece : pieces) sequence_.push_back(piece.str());
  return true;
}

// False means that the file gave no sequence, and the caller then tries its next source. The old
// entries are dropped only once the file has been read.
bool clcc_pass_sequence::read_file(const std::string& path) {
  if (path.empty()) return false;
  llvm::ErrorOr<std::unique_ptr<llvm::MemoryBuffer>> file = llvm::MemoryBuffer::getFile(path);
  if (!file) {
    clcc_diag_warning(options_.diagnostics) << "Failed to open file '" << path << "' - using default pass sequence";
    return false;
  }
  sequence_.clear();
  llvm::StringRef text = (*file)->getBuffer();
  while (!text.empty()) {
    text = text.ltrim(kWhitespace);
    // Without further whitespace the search returns npos, and the minimum makes the word run to
    // the end of the text. A length of 0 means that only whitespace was left, so " sroa\nadce "
    // gives two entries and the loop ends.
    size_t end = std::min(text.find_first_of(kWhitespace), text.size());
    if (end) sequence_.push_back(text.substr(0, end).str());
    text = text.drop_front(end);
  }
  return true;
}

bool clcc_pass_sequence::from_environment() {
  const char* path = std::getenv(kPassSequenceFileVariable);
  // The variable may be unset, and a null pointer must not reach the std::string parameter.
  return path && read_file(path);
}

// Owns `pass` before the list grows, which may fail.
void clcc_pass_sequence::add(llvm::Pass* pass) {
  std::unique_ptr<llvm::Pass> owned(pass);
  passes_.push_back(std::move(owned));
}

int32_t clcc_pass_sequence::build() {
  // Two passes come before the named ones whatever the sequence holds, so they run even when it is
  // empty. The library information is built for the target's triple.
  add(new llvm::TargetLibraryInfoWrapperPass(llvm::Triple(clcc_target_triple(options_.target))));
  add(createRewriteTrivialBuiltinsPass(&options_, false));
  int32_t status = CLCC_SUCCESS;
  for (std::string& entry : sequence_) {
    auto found = registry_.find(registered_name(entry).str());
    if (found == registry_.end()) {
      clcc_diag_warning(options_.diagnostics) << "ignoring pass '" << entry << "' (pass not registered)";
      // The entry is only blanked here, because erasing it would invalidate the loop over the
      // vector. The blanks are removed after the loop.
      entry.clear();
      continue;
    }
    // The framework's GVN would follow the process-wide options, which the code generator sets for its own needs.
    llvm::Pass* pass = nullptr;
    if (found->first == kValueNumbering) {
      pass = createClccGvnPass();
    } else if (found->second->getNormalCtor()) {
      pass = found->second->createPass();
    }
    if (!pass) {
      clcc_diag_error(options_.diagnostics)
          << "Internal error: pass '" << entry << "' not initialized properly (out of memory error)";
      status = CLCC_OUT_OF_HOST_MEMORY;
      break;
    }
    add(pass);
  }
  std::erase_if(sequence_, [](const std::string& entry) { return entry.empty(); });
  // This pass goes last, after all named ones, and only for a GPU target.
  if (status == CLCC_SUCCESS && options_.target.kind == CLCC_DEVICE_KIND_GPU)
    add(createReplaceBuiltinsWithIntrinsicsPass(&options_));
  return status;
}

// The first source that applies wins: disabled optimisation, an explicit level, the pass list in
// the options, the file in the options, the environment, then level 1. A file that cannot be read
// therefore falls through to the next source. An empty sequence still goes through build(), which
// adds its fixed passes.
int32_t clcc_pass_sequence::prepare() {
  // build() looks names up in this map, so it has to be filled first.
  register_passes();
  if (options_.opt_disable) {
    sequence_.clear();
  } else if (options_.opt_level >= 0) {
    use_default(options_.opt_level);
  } else if (!from_option() && !read_file(options_.pass_sequence_file) && !from_environment()) {
    use_default(1);
  }
  return build();
}

int32_t clcc_optimize_module(clcc_compiler& job) {
  clcc_options& options = *job.options;
  if (!job.module) {
    clcc_diag_error(options.diagnostics) << "invalid source module.";
    return CLCC_OUT_OF_RESOURCES;
  }
  clcc_pass_sequence sequence(options);
  if (int32_t status = sequence.prepare(); status != CLCC_SUCCESS) {
    clcc_diag_error(options.diagnostics) << "Optimizations failed.";
    return status;
  }
  llvm::TargetMachine* machine = nullptr;
  if (int32_t status = clcc_create_target_machine(job, machine); status != CLCC_SUCCESS) {
    clcc_diag_error(options.diagnostics) << "Optimizations failed.";
    return status;
  }
  llvm::legacy::PassManager manager;
  // Added ahead of the sequence so that passes which ask for costs get the target's answers
  // instead of LLVM's generic ones.
  manager.add(llvm::createTargetTransformInfoWrapperPass(machine->getTargetIRAnalysis()));
  // The pass manager deletes the passes it is given, so each one is released from its owner here.
  // The sequence cannot be used for a second run afterwards.
  for (std::unique_ptr<llvm::Pass>& pass : sequence.passes()) manager.add(pass.release());
  manager.run(*job.module);
  clcc_erase_named_md(*job.module, "kernel");
  return CLCC_SUCCESS;
}

}  // namespace quor
