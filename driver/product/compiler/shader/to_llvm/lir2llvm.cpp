// The last pass over LIR: it builds the LLVM module that code generation compiles.
#include "compiler/shader/to_llvm/lir2llvm.h"

#include <llvm/IR/DIBuilder.h>
#include <llvm/IR/MDBuilder.h>

#include "compiler/shader/to_llvm/code_weight.h"
#include "compiler/shader/to_llvm/llvm_context_pool.h"
#include "compiler/shader/to_llvm/translator.h"

using namespace llvm;

namespace quor {
namespace {

using namespace to_llvm;

FastMathFlags getFastMathFlags(const cmpbep_context& context) {
  FastMathFlags flags;
  // Contraction hangs on the metadata alone, not on unsafe_math. Ignoring the sign of zeros takes
  // both options: unsafe_math together with signed_zeros sets no-NaNs but leaves signed zeros in
  // force.
  flags.setAllowContract(!cmpbep_metadata_get_bool(context.metadata(), lir::key::kDisallowContract));
  flags.setNoNaNs(context.options.unsafe_math);
  flags.setNoSignedZeros(context.options.unsafe_math && !context.options.signed_zeros);
  return flags;
}

GlobalVariable* addGlobal(Translator& translator, const cmpbep_symbol& symbol, Constant* initialiser) {
  bool isConstant = symbol.space == lir::Space::Constant;
  auto* variable = new GlobalVariable(translator.module, initialiser->getType(), isConstant,
                                      GlobalValue::InternalLinkage, initialiser, StringRef(symbol.name), nullptr,
                                      GlobalValue::NotThreadLocal, getAddressSpace(symbol.space));
  // Align takes powers of two only, so an alignment of 12 becomes 16; the symbol's alignment must
  // not be 0.
  variable->setAlignment(Align(PowerOf2Ceil(symbol.alignment)));
  // Declares that the address of a constant does not matter, which lets LLVM merge equal ones.
  if (isConstant) variable->setUnnamedAddr(GlobalValue::UnnamedAddr::Global);
  return translator.globals[&symbol] = variable;
}

// All lanes of all values, one behind the other.
Constant* getInitialiser(Translator& translator, const cmpbep_symbol& symbol) {
  SmallVector<Constant*, 32> lanes;
  for (Node* value : symbol.values) {
    Type* type = translator.memoryTypeOf(cmpbep_type_with_lanes(value->type, 1));
    for (unsigned lane = 0; lane < value->type.lanes; ++lane)
      lanes.push_back(getConstantLane(translator, value, lane, type));
  }
  // Lanes of one type become an array: a value of 3 float lanes and one of 2 give [5 x float].
  // Mixed types need a struct, packed so that no padding comes between the lanes. The test for no
  // lanes goes first, as front() needs at least one.
  if (lanes.empty() || any_of(lanes, [&](Constant* lane) { return lane->getType() != lanes.front()->getType(); })) {
    return ConstantStruct::getAnon(translator.module.getContext(), lanes, /*Packed=*/true);
  }
  return ConstantArray::get(ArrayType::get(lanes.front()->getType(), lanes.size()), lanes);
}

void addGlobals(Translator& translator) {
  cmpbep_module& source = *translator.context.module;
  for (const cmpbep_symbol* symbol : source.symbols(lir::Space::Shared)) {
    // Shared memory starts without defined content, so a byte array of the symbol's size is all it
    // needs.
    addGlobal(translator, *symbol, UndefValue::get(ArrayType::get(translator.builder.getInt8Ty(), symbol->size)));
  }
  for (const cmpbep_symbol* symbol : source.symbols(lir::Space::Constant)) {
    addGlobal(translator, *symbol, getInitialiser(translator, *symbol));
  }
}

// Shared memory, private memory and each `restrict` buffer get an alias scope of their own; all other buffers share
// one.
void lir2llvm_build_restrict_scopes(Translator& translator) {
  LLVMContext& context = translator.module.getContext();
  MDBuilder builder(context);
  SmallVector<Metadata*, 8> scopes;
  auto addScope = [&] {
    return scopes.emplace_back(builder.createAnonymousAliasScope(builder.createAnonymousAliasScopeDomain()));
  };

  Metadata* shared = addScope();
  Metadata* local = addScope();
  size_t fixedCount = scopes.size();
  const auto& buffers = translator.context.module->symbols(lir::Space::Global);
  DenseMap<const cmpbep_symbol*, Metadata*> ownScopes;
  for (const cmpbep_symbol* buffer : buffers) {
    if (cmpbep_metadata_get_bool(buffer->metadata, lir::key::kSymRestrict)) ownScopes[buffer] = addScope();
  }
  Metadata* common = addScope();

  auto getNoAlias = [&](Metadata* scope) {
    // Takes all scopes but the given one, so it must not be called before the last addScope. With
    // one restrict buffer R, the scopes are shared, local, R and common, and R's list is shared,
    // local and common. The other buffers carry common, which their own list leaves out, so they
    // may still alias each other.
    SmallVector<Metadata*, 8> others = scopes;
    erase_value(others, scope);
    return MDNode::get(context, others);
  };
  translator.scope_a_list = MDNode::get(context, shared);
  translator.scope_a_noalias = getNoAlias(shared);
  translator.scope_b_list = MDNode::get(context, local);
  translator.scope_b_noalias = getNoAlias(local);
  // Leaves out the two fixed scopes at the front and keeps those of the buffers, the common one
  // included.
  translator.restrict_scopes = MDNode::get(context, makeArrayRef(scopes).drop_front(fixedCount));
  translator.fixed_scopes = MDNode::get(context, {shared, local});
  for (const cmpbep_symbol* buffer : buffers) {
    Metadata* scope = ownScopes.count(buffer) ? ownScopes[buffer] : common;
    translator.symbol_scope_map[buffer] = MDNode::get(context, scope);
    translator.symbol_noalias_map[buffer] = getNoAlias(scope);
  }
}

void addDebugUnit(Module& module, ShaderKind kind) {
  // LLVM treats debug info without a matching version flag as invalid and strips it.
  module.addModuleFlag(Module::Warning, "Debug Info Version", DEBUG_METADATA_VERSION);
  DIBuilder builder(module);
  builder.createCompileUnit(dwarf::DW_LANG_C, builder.createFile(cmpbep_shader_kind_short_name(kind), "-"), "quorsc",
                            /*isOptimized=*/false, /*Flags=*/"", /*RV=*/0);
  builder.finalize();
}

// Destroys a module whose context lives on. A constant that names one of its globals or functions would outlive it in
// the context's tables, to be found again for a global that a later module makes at the same address: such constants
// go first. The declarations of intrinsics then stay in the context, for later modules.
void destroyModule(std::unique_ptr<Module> module) {
  if (!module) return;
  // Once the function bodies have let go of their operands, constants that only instructions used
  // are dead, and removeDeadConstantUsers can delete them. In the other order they would still
  // count as used.
  module->dropAllReferences();
  for (GlobalValue& value : module->global_values()) value.removeDeadConstantUsers();
  // Has to happen before this function ends, as the module is destroyed there.
  keepIntrinsicDeclarations(*module);
}

Module& createModule(cmpbep_context& context) {
  context.hooks.release_llvm_module = cmpbep_release_llvm_module;
  // A context that this compile already has is kept, and a module made in it earlier is destroyed
  // below before the new one is built.
  if (!context.llvm_context) context.llvm_context = cmpbep_llvm_context_take();
  // Whether the context may serve another compile is known only once this module's code generation has run whole.
  context.llvm_context_reusable = false;
  // llvm_module is a plain pointer that owns its module; the exchange clears it so that the module
  // is not freed twice.
  destroyModule(std::unique_ptr<Module>(std::exchange(context.llvm_module, nullptr)));
  context.llvm_module = new Module(context.is_spirv() ? "SPIR-V shader" : "GLES shader", *context.llvm_context);
  context.llvm_module->setTargetTriple("vestrel---qbs2");
  return *context.llvm_module;
}

}  // namespace

bool lir2llvm_run(cmpbep_pass_context& pass) {
  cmpbep_context& context = pass.context;
  // Refused here, before LLVM holds any of it.
  if (const std::optional<uint64_t> weight = cmpbep_module_code_weight_over(context, kMaxCodeWeight)) {
    // Weights count quarters of an instruction, so both are divided for the message: a weight of
    // 3,200,000 is reported as 800,000, against a limit of 720,000.
    _essl_error(context.log, ErrorCode::InternalError, 0,
                "Internal compiler error: the shader would take as much to compile as about %llu machine instructions, "
                "more than %llu\n",
                static_cast<unsigned long long>(*weight / kWeightPerInstruction),
                static_cast<unsigned long long>(kMaxCodeWeight / kWeightPerInstruction));
    return false;
  }
  Translator translator(context, createModule(context));
  translator.builder.setFastMathFlags(getFastMathFlags(context));
  lir2llvm_init_type_table(translator);

  // The order matters: describing the functions needs the program's render targets, and the
  // globals and alias scopes are entered in the translator's maps before any body is translated.
  cmpbep_describe_program(translator);
  buildSymbolRecords(translator);
  addGlobals(translator);
  lir2llvm_build_restrict_scopes(translator);
  addDebugUnit(translator.module, context.kind());
  addFeatureList(translator.module, context.options.features);
  for (cmpbep_function* function : context.module->functions) lir2llvm_translate_function(translator, *function);

  // An error does not end the loop above, so the remaining functions are still translated. On
  // failure the module stays with the context until cmpbep_release_llvm_module or the next
  // createModule destroys it.
  if (translator.error.empty()) return true;
  _essl_error(context.log, ErrorCode::InternalError, 0, "%s\n", translator.error.c_str());
  return false;
}

void cmpbep_release_llvm_module(cmpbep_context& context) {
  std::unique_ptr<Module> module(std::exchange(context.llvm_module, nullptr));
  // Settled while the module still exists, as its instructions are counted. The exchange resets
  // the flag whatever the rest gives; a context without a module depends on the flag alone.
  const bool reusable = std::exchange(context.llvm_context_reusable, false) &&
                        (!module || module->getInstructionCount() < kLargeModuleInstructions);
  destroyModule(std::move(module));
  // Follows the module's destruction, since a module must not outlive its LLVM context.
  cmpbep_llvm_context_give_back(static_cast<QuorContext*>(std::exchange(context.llvm_context, nullptr)), reusable);
}

}  // namespace quor
