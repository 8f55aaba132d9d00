// The last step of every shader compile: from an LLVM module with its program description to a QBS2 object.
#include "compiler/codegen/codegen.h"

#include <llvm/ADT/StringExtras.h>
#include <llvm/CodeGen/SelectionDAGNodes.h>
#include <llvm/Target/TargetMachine.h>

#include <pthread.h>

#include <atomic>
#include <map>
#include <mutex>
#include <ranges>
#include <set>
#include <utility>

#include "compiler/codegen/code_dumps.h"
#include "compiler/codegen/fatal_errors.h"
#include "compiler/codegen/passes.h"
#include "compiler/codegen/passes/feature_detectors.h"
#include "compiler/codegen/pipelines/pipeline.h"
#include "compiler/program/payload.h"
#include "cutils/library_exit.h"

using namespace llvm;

namespace quor {
namespace {

// A target machine and the passes that were made for it. The members are destroyed from the last to the first.
struct cmpbep_codegen_pipeline {
  SmallVector<char, 0> object;
  raw_svector_ostream stream{object};
  std::unique_ptr<LLVMTargetMachine> machine;
  QuorPassManager manager;
};

// The pipelines of one variant, by everything else that a target machine depends on.
struct cmpbep_codegen_slot {
  std::mutex mutex;
  std::map<std::string, std::unique_ptr<cmpbep_codegen_pipeline>> pipelines;
  std::set<std::string> everRun;  // The keys of the pipelines that have run at least once in the process.
};

// Ends a slot when the process exits or the library is unloaded: once the compile in flight on it has finished, its
// pipelines go. A thread that compiles while the process exits thus never finds its pipeline freed under it. The mutex
// is given back, so that the compiles that wait for it are refused rather than left waiting for ever with what they
// hold taken, such as the compiler's worker, which a later exit handler stops.
void cmpbep_codegen_slot_destroy(cmpbep_codegen_slot& slot) {
  std::scoped_lock lock(slot.mutex);
  slot.pipelines.clear();
}

class SlotTable {
 public:
  // What every compile reads is made before the table, so that at exit it is destroyed after the table has waited for
  // the compiles in flight, even for one that was still in the first run of its pipeline and had registered no end of
  // the slots yet.
  SlotTable() {
    Vestrel::initializeBackEnd();
    static_cast<void>(getFeatureDetectors());
  }
  ~SlotTable() { end(); }

  // Ends every slot, once.
  void end() {
    if (ended_.exchange(true)) return;
    for (cmpbep_codegen_slot& slot : slots_) cmpbep_codegen_slot_destroy(slot);
  }

  // Once the slots have ended, every compile is refused, also one that was waiting for its slot.
  bool hasEnded() const { return ended_; }
  std::span<cmpbep_codegen_slot> slots() { return slots_; }

 private:
  std::atomic<bool> ended_ = false;
  cmpbep_codegen_slot slots_[static_cast<size_t>(CodeGenVariant::Kernel) + 1];
};

SlotTable& getSlotTable() {
  static SlotTable table;
  return table;
}

// Has the slots end at exit, or when the library is unloaded, before what a pipeline's first run has made on first use
// is destroyed: the tables of the passes and of the target, which a compile in flight still reads. Exit handlers run
// from the last registered, so every new pipeline registers this again once it has run.
void endSlotsAtExit() {
  at_library_exit([](void*) { getSlotTable().end(); });
}

// Fork handling. A compile holds its slot's mutex for as long as it runs, and leaves the slot's pipeline half-run until
// then. Before a fork the forking thread waits for the compiles in flight by taking every slot's mutex, so that the
// child inherits them free and the pipelines whole; both processes then let them go. Nothing is taken under a slot's
// mutex, so these come last. Once the slots have ended, a compile is refused before it takes its slot, and a fork,
// which may come from a later exit handler, leaves them as they are: the child refuses to compile as well.
thread_local bool forkHoldsSlots = false;

void before_fork() {
  SlotTable& slots = getSlotTable();
  if (slots.hasEnded()) return;
  for (cmpbep_codegen_slot& slot : slots.slots()) slot.mutex.lock();
  forkHoldsSlots = true;
}

void after_fork() {
  if (!std::exchange(forkHoldsSlots, false)) return;
  for (cmpbep_codegen_slot& slot : getSlotTable().slots() | std::views::reverse) slot.mutex.unlock();
}

// LLVM's options hold for the whole process, so the first compile decides.
void setOptionDefaults(const CodeGenRequest& request) {
  static constexpr std::pair<StringLiteral, StringLiteral> kDefaults[] = {
      {"join-splitedges", "true"},
      {"enable-pre", "false"},
      {"machine-sink-split", "false"},
      {"simplifycfg-sink-common", "false"},
      {"enable-load-pre", "false"},
      // The scheduler's graph builder merges its lists of memory operations sooner, which bounds its time.
      {"dag-maps-huge-region", "16"},
      {"consthoist-with-block-frequency", "false"},
      // Blocks are placed in SSA form, where these two would leave phis in the middle of a block.
      {"tail-dup-placement", "false"},
      {"branch-fold-placement", "false"}};
  for (auto [name, value] : kDefaults) setCodeGenOption(name, value);

  auto hasIssue = [&](gpu::HwIssue issue) { return gpu::cmpbep_hw_has_issue(request.gpuId, issue); };
  if (!hasIssue(gpu::HwIssue::CostlyBranchFolding) ||
      (request.features.has(gpu::Feature::Arch_WarpWidth4) && hasIssue(gpu::HwIssue::ExplicitCoverageDiscard))) {
    setCodeGenOption("phi-node-folding-threshold", "10");
  }
}

// LLVM makes its one table of simple value types on first use, behind an atomic pointer that only its own library
// reads, while the type of a node is read from that table in inline code here. Making the table before two compiles
// can run at once puts its making, for the thread checker too, before every read.
struct ValueTypeTable : SDNode {
  static void create() { getSDVTList(MVT::Other); }
};

void startUp(const CodeGenRequest& request) {
  static std::once_flag once;
  std::call_once(once, [&] {
    setOptionDefaults(request);
    cmpbep_codegen_init();
    ValueTypeTable::create();
  });
}

std::string getFeatureString(const Module& module, const CodeGenRequest& request) {
  SmallVector<StringRef, 3> features;
  if (getStageLanguage(module) == cmpbe_chunk_VELA_lang::Essl100) features.push_back("+suppress-inf-and-nan");
  if (request.keepAllRegisters) features.push_back("-numregsvsnumthreads");
  if (request.extraFeatures && *request.extraFeatures) features.push_back(request.extraFeatures);
  return StringRef(join(features, ",")).lower();
}

std::unique_ptr<cmpbep_codegen_pipeline> createPipeline(const Vestrel::TargetRequest& target, std::string& error) {
  auto pipeline = std::make_unique<cmpbep_codegen_pipeline>();
  pipeline->machine = Vestrel::createVestrelTargetMachine(target, error);
  if (!pipeline->machine) return nullptr;
  if (Error failure = cmpbep_build_pipeline(pipeline->manager, *pipeline->machine, pipeline->stream)) {
    error = toString(std::move(failure));
    return nullptr;
  }
  return pipeline;
}

CodeGenResult runPipeline(Module& module, const Vestrel::TargetRequest& target) {
  constexpr const char* kShutDown = "The code generator has shut down for the exit of the process";
  SlotTable& slots = getSlotTable();
  if (slots.hasEnded()) return {.error = kShutDown};
  cmpbep_codegen_slot& slot = slots.slots()[static_cast<size_t>(target.Variant)];
  std::scoped_lock lock(slot.mutex);
  // The exit may have ended the slot while this waited for it.
  if (slots.hasEnded()) return {.error = kShutDown};
  CodeGenResult result;
  const std::string key = join_items(' ', target.Triple, target.GPU, target.Features);
  std::unique_ptr<cmpbep_codegen_pipeline>& pipeline = slot.pipelines[key];
  if (!pipeline) pipeline = createPipeline(target, result.error);
  if (!pipeline) return result;

  module.setDataLayout(pipeline->machine->createDataLayout());
  std::optional<std::string> fatal;
  try {
    fatal = runCatchingFatalErrors([&] { pipeline->manager.run(module); });
  } catch (...) {
    // A pass found no memory in the middle of its work on this module; the caller reports the exception.
    pipeline.reset();
    throw;
  }
  // A pipeline made again, after a shutdown or an error, makes nothing new.
  if (slot.everRun.insert(key).second) endSlotsAtExit();
  if (fatal) {
    result.error = "Internal compiler error: " + *fatal;
    // The passes stopped in the middle of their work on this module.
    pipeline.reset();
    return result;
  }
  if (const std::optional<std::string>& error = pipeline->manager.getErrorState()) {
    result.error = *error;
    // The passes were stopped half-way, and still refer to this module.
    pipeline.reset();
    return result;
  }
  result.object.assign(pipeline->object.begin(), pipeline->object.end());
  pipeline->object.clear();
  return result;
}

}  // namespace

CodeGenResult generateCode(Module& module, const CodeGenRequest& request) {
  StringRef gpuName = gpu::cmpbep_hw_get_revision_name(request.gpuId);
  if (gpuName.empty()) return {.error = "0x" + utohexstr(request.gpuId, /*LowerCase=*/true) + ": invalid GPU"};
  if (request.features.has(gpu::Feature::Family_kelmarr)) return {.error = "No code generator for " + gpuName.str()};

  if (!cmpbep_codegen_handle_fork()) return {.error = "No fork handler for the code generator"};
  startUp(request);
  if (request.collectStatistics) requestStatistics(module, request.features);
  std::string features = getFeatureString(module, request);
  CodeGenResult result = runPipeline(module, {.Triple = module.getTargetTriple(),
                                              .GPU = gpuName,
                                              .Features = features,
                                              .Variant = request.variant,
                                              .FlushDenormals = true});
  if (result.error.empty()) result.error = writeCodeDumps(result.object);
  if (result.error.empty() && request.collectStatistics) {
    result.statistics =
        gatherStatistics(module, request.gpuId, request.features, request.printStatistics ? stdout : nullptr);
  }
  return result;
}

bool cmpbep_codegen_handle_fork() {
  static const bool registered = pthread_atfork(before_fork, after_fork, after_fork) == 0;
  return registered;
}

void cmpbep_shutdown_llvm() {
  SlotTable& slots = getSlotTable();
  if (slots.hasEnded()) return;
  for (cmpbep_codegen_slot& slot : slots.slots()) {
    std::scoped_lock lock(slot.mutex);
    slot.pipelines.clear();
  }
}

}  // namespace quor
