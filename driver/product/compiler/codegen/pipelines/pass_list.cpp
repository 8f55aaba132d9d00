// Places each pass after the analyses that it gets, again where their results have been released, and works out which
// results are kept and which pass releases each.

#include "compiler/codegen/pipelines/pass_list.h"

#include <llvm/Analysis/TargetLibraryInfo.h>
#include <llvm/Analysis/TargetTransformInfo.h>
#include <llvm/CodeGen/MachineModuleInfo.h>
#include <llvm/CodeGen/TargetPassConfig.h>
#include <llvm/PassInfo.h>

#include <optional>

#include "compiler/target/registries.h"
#include "cutils/assert.h"

using namespace llvm;

namespace quor {
namespace {

// The passes that are made anew once released. LLVM's preparation for code generation keeps the branch probabilities
// of the last function that it ran on, and its release leaves them: they watch the blocks of that function through
// value handles, and a module may be destroyed on its own thread while the manager runs on another, where those
// handles would update an analysis in use. LLVM's global value numbering, analyses and passes of register allocation
// empty their tables when released but keep their capacity, which after a large function is hundreds of megabytes
// that the passes after them would otherwise add to, and that a cached pipeline would hold on to after the compile.
struct RenewedPass {
  StringLiteral argument;
  Renewal renewal;
};
constexpr RenewedPass kRenewedPasses[] = {
    {"codegenprepare", Renewal::Always},     {"gvn", Renewal::InLargeRuns},
    {"greedy", Renewal::InLargeRuns},        {"liveintervals", Renewal::InLargeRuns},
    {"liveregmatrix", Renewal::InLargeRuns}, {"livevars", Renewal::InLargeRuns},
    {"slotindexes", Renewal::InLargeRuns},   {"virtregmap", Renewal::InLargeRuns},
};

std::optional<Renewal> findRenewal(const QuorPassEntry& entry) {
  if (!entry.info || !entry.info->getNormalCtor()) return std::nullopt;
  for (const RenewedPass& row : kRenewedPasses) {
    if (row.argument == entry.info->getPassArgument()) return row.renewal;
  }
  return std::nullopt;
}

// The passes that settle: the removal of dead machine instructions, which stands several times in the machine lists,
// and finds nothing by the last of them unless some pass in between has made code dead.
constexpr StringLiteral kSettlingPasses[] = {"dead-mi-elimination"};

bool isSettling(const QuorPassEntry& entry) {
  return entry.info && is_contained(kSettlingPasses, entry.info->getPassArgument());
}

}  // namespace

struct PassListAssembly::PassObject {
  QuorPassEntry entry;
  AnalysisUsage usage;
  bool isValid = false;
  SmallVector<PassObject*, 4> refersTo;  // Results without which its own must not live on.

  PassKind kind() const { return entry.pass->getPassKind(); }
  bool isAnalysis() const { return entry.info && entry.info->isAnalysis(); }
  bool isImmutable() const { return entry.pass->getAsImmutablePass(); }
  bool preserves(const PassObject& other) const {
    return usage.getPreservesAll() || is_contained(usage.getPreservedSet(), other.entry.pass->getPassID());
  }
};

PassListAssembly::PassListAssembly(QuorPassManager& manager) : manager_(manager) {
  for (AnalysisID id : {&TargetTransformInfoWrapperPass::ID, &TargetLibraryInfoWrapperPass::ID, &TargetPassConfig::ID,
                        &MachineModuleInfoWrapperPass::ID}) {
    targetPasses_.insert(id);
  }
}

PassListAssembly::~PassListAssembly() = default;

void PassListAssembly::add(Pass* pass) {
  QuorPassEntry entry = QuorPassEntry::adopt(pass);
  if (targetPasses_.contains(pass->getPassID())) return;
  place(getObject(pass->getPassID(), [&] { return std::move(entry); }));
}

void PassListAssembly::finish() {
  for (PassObject* immutable : immutables_) manager_.add(immutable->entry);
  SmallVector<QuorPassEntry, 32> functionPasses;
  SmallVector<QuorPassEntry, 8> loopPasses;
  auto closeLoopPasses = [&] {
    if (loopPasses.empty()) return;
    functionPasses.push_back(manager_.createLoopPassManager(loopPasses));
    loopPasses.clear();
  };
  auto closeFunctionPasses = [&] {
    closeLoopPasses();
    if (functionPasses.empty()) return;
    manager_.add(manager_.createFunctionPassManager(functionPasses));
    functionPasses.clear();
  };
  for (PassObject* object : sequence_) {
    switch (object->kind()) {
      case PT_Loop: loopPasses.push_back(object->entry); break;
      case PT_Module:
        closeFunctionPasses();
        manager_.add(object->entry);
        break;
      case PT_Function:
        closeLoopPasses();
        functionPasses.push_back(object->entry);
        break;
      default: QUOR_UNREACHABLE("only module, function, loop and immutable passes can be run");
    }
  }
  closeFunctionPasses();
  manager_.setReleaseAfter(std::move(releaseAfter_));
  manager_.setKeptPasses(std::move(keptPasses_));
  manager_.setRenewedPasses(std::move(renewedPasses_));
  manager_.setSettlingPasses(std::move(settlingPasses_));
}

PassListAssembly::PassObject& PassListAssembly::getObject(AnalysisID id, function_ref<QuorPassEntry()> create) {
  if (PassObject* known = objectById_.lookup(id)) return *known;
  PassObject& object = objects_.emplace_back(PassObject{.entry = create()});
  object.entry.pass->getAnalysisUsage(object.usage);
  objectById_[id] = &object;
  if (std::optional<Renewal> renewal = findRenewal(object.entry)) renewedPasses_[object.entry.pass] = *renewal;
  if (isSettling(object.entry)) settlingPasses_.insert(id);
  return object;
}

PassListAssembly::PassObject& PassListAssembly::getAnalysis(AnalysisID id) {
  return getObject(id, [&] {
    const PassInfo* info = Vestrel::findPassInfo(id);
    QUOR_ASSERT(info && "a required analysis is not registered");
    return QuorPassEntry::adopt(info->createPass(), info);
  });
}

void PassListAssembly::place(PassObject& object) {
  if (object.isImmutable()) return placeImmutable(object);
  placeRequirements(object);
  if (object.kind() == PT_Module) endFunctionResults();
  sequence_.push_back(&object);
  if (!object.isAnalysis()) releaseNotPreserved(object);
  // A loop manager releases what its passes computed after each loop.
  if (object.kind() != PT_Loop) markValid(object);
}

// Immutable passes are available from the start of a run, wherever they stand; they go first.
void PassListAssembly::placeImmutable(PassObject& object) {
  if (object.isValid) return;
  object.isValid = true;
  immutables_.push_back(&object);
}

// Places what is missing until all is there: placing one requirement can release another.
void PassListAssembly::placeRequirements(PassObject& object) {
  for (bool placed = true; placed;) {
    placed = false;
    for (AnalysisID id : object.usage.getRequiredSet()) {
      if (targetPasses_.contains(id)) continue;
      PassObject& required = getAnalysis(id);
      QUOR_ASSERT((required.kind() == PT_Module || object.kind() != PT_Module) &&
                  "a module pass requires an analysis of functions");
      keep(required);
      if (required.isValid) continue;
      place(required);
      placed = true;
    }
  }
  for (AnalysisID id : object.usage.getUsedSet()) {
    if (PassObject* used = objectById_.lookup(id)) keep(*used);
  }
}

void PassListAssembly::keep(PassObject& object) {
  if (!object.isImmutable()) keptPasses_.insert(object.entry.pass);
}

void PassListAssembly::markValid(PassObject& object) {
  object.refersTo.clear();
  if (object.isAnalysis()) {
    keep(object);
    for (AnalysisID id : concat<const AnalysisID>(object.usage.getRequiredSet(), object.usage.getUsedSet())) {
      PassObject* other = objectById_.lookup(id);
      if (other && other->isValid && other->isAnalysis() && !other->isImmutable()) object.refersTo.push_back(other);
    }
  }
  if (!object.isValid) valid_.push_back(&object);
  object.isValid = true;
}

// Ends the results that `isStale` picks, and those that refer to one; returns them the newest first.
SmallVector<PassListAssembly::PassObject*, 16> PassListAssembly::invalidate(
    function_ref<bool(const PassObject&)> isStale) {
  SmallVector<PassObject*, 16> released;
  erase_if(valid_, [&](PassObject* result) {
    auto isReleased = [&](PassObject* other) { return is_contained(released, other); };
    if (!isStale(*result) && none_of(result->refersTo, isReleased)) return false;
    released.push_back(result);
    result->isValid = false;
    return true;
  });
  std::reverse(released.begin(), released.end());
  return released;
}

void PassListAssembly::releaseNotPreserved(PassObject& object) {
  SmallVector<PassObject*, 16> released =
      invalidate([&](const PassObject& result) { return &result != &object && !object.preserves(result); });
  if (released.empty()) return;
  SmallVector<Pass*, 8>& row = releaseAfter_[object.entry.pass];
  for (PassObject* result : released) {
    if (!is_contained(row, result->entry.pass)) row.push_back(result->entry.pass);
  }
}

void PassListAssembly::endFunctionResults() {
  invalidate([](const PassObject& result) { return result.kind() != PT_Module; });
}

}  // namespace quor
