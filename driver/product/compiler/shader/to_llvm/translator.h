// The state of one translation, and what its visitors share.

#pragma once

#include <array>
#include <optional>
#include <vector>

#include <llvm/ADT/SetVector.h>

#include "compiler/program/access_metadata.h"
#include "compiler/program/intrinsic_builder.h"
#include "compiler/program/payload.h"
#include "compiler/program/symbols.h"
#include "compiler/program/vector_lanes.h"
#include "compiler/shader/lir/constant.h"
#include "compiler/shader/lir/context.h"
#include "compiler/shader/lir/metadata_keys.h"
#include "gpu/products/products.h"

namespace quor::to_llvm {

using Id = VestrelIntrinsic;
using Node = const cmpbep_node;

// The `table` operand of an intrinsic on a GPU without resource tables.
inline constexpr int32_t kNoTable = -1;
// The table whose entries are the descriptors of the other tables.
inline constexpr int32_t kDescriptorTable = 62;

// The LLVM address space of pointers into, and symbols of, a space.
unsigned getAddressSpace(lir::Space space);

// The alias scopes of an access, and those that it cannot alias.
struct AliasTuples {
  llvm::MDNode* scope = nullptr;
  llvm::MDNode* noalias = nullptr;
};

// What fills the program description of the module, and the per-function records that follow from it.
struct program_description_builder {
  explicit program_description_builder(llvm::Module& module)
      : pool(getMetadataPool(module)), program(createModulePayload(module)), data(getOrCreateModuleData(module)) {}

  LinearMemoryPool& pool;  // Of the module's LLVM context; the records live as long as it.
  QuorModulePayload& program;
  cmpbe_chunk_MOMD& data;
  // The scalar type of each render target that the fragment shader writes, for its entry function's record.
  llvm::SmallVector<RenderTargetOutput, kMaxRenderTargets> renderTargets;
};

// Positions in the type table: the shapes of booleans, of integers and of floats, each by lane count and width; then
// void in the last place of the float shapes, which no float takes.
inline constexpr unsigned kTypeFamilies = 3;
inline constexpr unsigned kTypesPerFamily = 32;
inline constexpr unsigned kTypeTableSize = kTypeFamilies * kTypesPerFamily;
inline constexpr unsigned kVoidTypeIndex = kTypeTableSize - 1;

struct lir2llvm_translator {
  lir2llvm_translator(cmpbep_context& context, llvm::Module& module)
      : context(context), module(module), builder(module.getContext()), description(module) {}

  cmpbep_context& context;
  llvm::Module& module;
  QuorIntrinsicBuilder builder;
  std::string error;  // Why the translation failed; empty while it has not.

  llvm::DenseMap<const cmpbep_symbol*, SymbolRef> records;
  llvm::DenseMap<const cmpbep_symbol*, llvm::GlobalVariable*> globals;
  program_description_builder description;
  // The LLVM type of each LIR type that `getTypeIndex` places; null where the GPU has no registers of that shape.
  std::array<llvm::Type*, kTypeTableSize> type_table{};

  // The alias scopes of shared memory (a) and private memory (b), each with the scopes that it cannot alias.
  llvm::MDNode* scope_a_list = nullptr;
  llvm::MDNode* scope_a_noalias = nullptr;
  llvm::MDNode* scope_b_list = nullptr;
  llvm::MDNode* scope_b_noalias = nullptr;
  // A buffer access whose buffer is unknown may alias any buffer, but neither shared nor private memory.
  llvm::MDNode* restrict_scopes = nullptr;
  llvm::MDNode* fixed_scopes = nullptr;
  // The scopes of each buffer, and those that it cannot alias.
  llvm::DenseMap<const cmpbep_symbol*, llvm::MDNode*> symbol_scope_map;
  llvm::DenseMap<const cmpbep_symbol*, llvm::MDNode*> symbol_noalias_map;

  // Of the function that is being translated.
  const cmpbep_function* cur_lir_function = nullptr;
  llvm::Function* function = nullptr;
  llvm::BasicBlock* entry_block = nullptr;  // Takes the allocations; never the target of a branch.
  // The value of each node of the function that has been translated, by the node's number, which is unique in the
  // module. A block's nodes were numbered in the order of their making, so the values of neighbours lie side by side,
  // where a table by address would scatter them over memory and miss the cache at each lookup in a long block.
  std::vector<llvm::Value*> values;
  std::vector<uint32_t> valued;                   // The numbers that have a value in `values`.
  llvm::DenseMap<Node*, llvm::Value*> cubeFaces;  // The face word that belongs to each cube coordinate.
  // The block that is being translated.
  const cmpbep_block* lir_block = nullptr;
  // The latest call of each query in the function, by intrinsic, result type and operands, with the block that made
  // it: the blocks that this block dominates may take the same call, as `call` says.
  using MadeHere = std::pair<llvm::Instruction*, const cmpbep_block*>;
  using Query = std::tuple<unsigned, llvm::Type*, llvm::Value*, llvm::Value*, llvm::Value*, llvm::Value*>;
  // A query is looked up at every call of a query: its words are mixed in one pass, where LLVM's hash of a tuple
  // combines them pairwise at several times the cost.
  struct QueryInfo {
    static constexpr unsigned kNoIntrinsic = ~0u;
    static Query getEmptyKey() { return {kNoIntrinsic, nullptr, nullptr, nullptr, nullptr, nullptr}; }
    static Query getTombstoneKey() { return {kNoIntrinsic - 1, nullptr, nullptr, nullptr, nullptr, nullptr}; }
    static unsigned getHashValue(const Query& key);
    static bool isEqual(const Query& a, const Query& b) { return a == b; }
  };
  llvm::DenseMap<Query, MadeHere, QueryInfo> queries;
  // Likewise the latest sum of each two integers, by its addends in either order: the address of each element of an
  // array of uniforms is the array's offset plus a constant, and an unrolled loop that indexes the array modulo its
  // length reads some elements again. A sum is taken in its own block only, as a call of variable operands.
  llvm::DenseMap<std::pair<llvm::Value*, llvm::Value*>, MadeHere> sums;
  // Likewise the latest extraction of each lane of a vector, and the latest square of each value: a vector's lanes are
  // read again, and squared again, by each length and normalisation of it or of a swizzle of it. And the latest zero
  // extension of each value to each type: a texture call takes a combined texture and sampler, one node, as two words.
  llvm::DenseMap<std::pair<llvm::Value*, unsigned>, MadeHere> extractions;
  llvm::DenseMap<llvm::Value*, MadeHere> squares;
  llvm::DenseMap<std::pair<llvm::Value*, llvm::Type*>, MadeHere> extensions;
  // The float constants of the module, by type and bits. LLVM finds a float constant by a hash of its value, which
  // costs many times a lookup here, and a shader names the same constant in lane after lane and block after block.
  // Constants live as long as the module's context.
  llvm::DenseMap<std::pair<llvm::Type*, uint64_t>, llvm::Constant*> floatConstants;
  // The declarations of LLVM's own intrinsics in the module, by intrinsic and the one type they are overloaded on.
  // The translator serves one module, from which nothing removes a declaration while it translates.
  llvm::DenseMap<std::pair<unsigned, llvm::Type*>, llvm::Function*> llvmIntrinsics;
  // The declarations of our intrinsics in the module, by intrinsic and the types T and U, as `llvmIntrinsics`.
  llvm::SmallDenseMap<std::tuple<unsigned, llvm::Type*, llvm::Type*>, llvm::Function*, 8> declarations;
  // Of the function that is being translated: the truncations and negations whose use a combined form took, which
  // are dead once nothing else uses them. The combiner would count their erasure as a change.
  llvm::SmallSetVector<llvm::Instruction*, 8> foldedAway;
  // The position stores of the block that is being translated, which end its code once its nodes are translated, in
  // the stages where code generation moves each there: a store made in its final place leaves the function as the
  // combiner found it.
  llvm::SmallVector<llvm::Instruction*, 1> positionStores;

  // A boolean has one bit. A pointer is a pointer to bytes where it addresses memory, and otherwise an integer index.
  llvm::Type* typeOf(cmpbep_type type);
  llvm::Type* typeOf(Node* node) { return typeOf(node->type); }
  // In memory a boolean is an integer of its size.
  llvm::Type* memoryTypeOf(cmpbep_type type) {
    return typeOf(type.is_bool() ? cmpbep_type_with_kind(type, lir::Kind::Int) : type);
  }

  // Null while the node has none.
  llvm::Value* valueOf(Node* node) const { return node->number < values.size() ? values[node->number] : nullptr; }
  void setValue(Node* node, llvm::Value* value);
  // Forgets the values of the last function, and makes room for every node of the module.
  void clearValues();

  llvm::Value* operand(Node* node, unsigned index);
  // An integer operand as an i32.
  llvm::Value* wordOperand(Node* node, unsigned index) {
    llvm::Value* value = operand(node, index);
    if (value->getType()->getScalarSizeInBits() < 32) return zeroExtend(value, builder.getInt32Ty());
    return builder.CreateZExtOrTrunc(value, builder.getInt32Ty());
  }
  // A lane of `vector`, without a new instruction where it is at hand or where a dominating block extracted it.
  llvm::Value* lane(llvm::Value* vector, unsigned index);
  // x * x, made once where a dominating block made it with the same fast-math flags.
  llvm::Value* square(llvm::Value* x);
  // The zero extension of an integer `value` to the wider `type`, and the sum of two floats, each in the form that
  // LLVM's combiner would give it: the combiner then finds nothing to rewrite in them, and can finish with a function
  // in its first walk. Each is the combiner's own rewrite, made only where the combiner would reach it directly.
  // A zero extension that a dominating block made is taken again.
  llvm::Value* zeroExtend(llvm::Value* value, llvm::Type* type);
  llvm::Value* addFloats(llvm::Value* x, llvm::Value* y);
  // x + y of integers, which an earlier sum of the same addends in the block gives where there is one.
  llvm::Value* addIntegers(llvm::Value* x, llvm::Value* y);
  // A commutative operation on floats with its operands in the combiner's order: the more complex first. Integer
  // operations keep the LIR's order, which reaches the machine code.
  llvm::Value* commutative(llvm::Instruction::BinaryOps opcode, llvm::Value* x, llvm::Value* y);
  // Erases the instructions that a combined form left without a use. Run when the function's phis are filled, the last
  // readers of `values`.
  void eraseFoldedAway();
  // `value`, which the GPU delivers in a form of its own, as a value of `type`: with fewer or repeated lanes, of
  // another width, or as a boolean.
  llvm::Value* conform(llvm::Value* value, llvm::Type* type);

  // An intrinsic that depends on its operands alone, or that reads what cannot change while the invocation runs, such
  // as the buffer or the offset of a symbol and the load of a uniform, is called once with the same operands and
  // fast-math flags: each LIR node of such a query has a call of its own, which global value numbering would otherwise
  // have to find equal to the first, in a walk of the function that another walk must follow. A pure call of constant
  // operands is taken in every block that the block that made it dominates; any other in its own block only. The
  // passes before value numbering weigh blocks and compare them: the simplification of the CFG would find a block
  // that took another block's call small enough to be run on both paths, and the sinking of the code in which blocks
  // end alike would find two blocks that took a third's call more alike than with calls of their own. A call of more
  // operands than a query holds is made each time.
  llvm::CallInst* call(Id id, llvm::ArrayRef<llvm::Value*> operands = {}, llvm::Type* resultType = nullptr);
  // A call of LLVM's intrinsic `id` overloaded on `overload`, as the builder's Create...Intrinsic makes it, with the
  // declaration found once in the module rather than by its mangled name at each call.
  llvm::CallInst* callLlvm(llvm::Intrinsic::ID id, llvm::Type* overload, llvm::ArrayRef<llvm::Value*> operands);

  bool hasTables() const { return context.has_feature(gpu::Feature::ShaderResourceTables); }

  // The constant of the floating-point `type` whose bits are `bits`.
  llvm::Constant* floatConstant(llvm::Type* type, uint64_t bits);

  // Fails the translation, and gives a value to go on with.
  llvm::Value* fail(Node* node, const llvm::Twine& why);

 private:
  llvm::Value* makeZeroExtension(llvm::Value* value, llvm::Type* type);
  // The instruction of `key` in `table` where the insertion point, at the end of its block, may take it and `fits`
  // accepts it; or else what `make` makes there, which takes its place in the table.
  template <typename Table>
  llvm::Value* takeOrMake(Table& table, const typename Table::key_type& key, llvm::function_ref<llvm::Value*()> make,
                          llvm::function_ref<bool(const llvm::Instruction&)> fits = nullptr);
};

using Translator = lir2llvm_translator;

// Where a type that is not a pointer has its place in the type table, if it has one.
std::optional<unsigned> getTypeIndex(cmpbep_type type);
// Enters the LLVM type of every LIR shape of register in the translator's type table.
void lir2llvm_init_type_table(Translator& translator);

// description.cpp
void cmpbep_describe_program(Translator& translator);
// The record of the LLVM function of the LIR function that is being translated.
void describeFunction(Translator& translator);

// symbol_records.cpp
void buildSymbolRecords(Translator& translator);
// The record of one of the driver's uniforms, which is made on first use.
SymbolRef getInternalUniform(Translator& translator, BuiltinId builtin);
// Whether the GPU supplies the built-in's value, so that it has no index.
bool isSuppliedByGpu(BuiltinId builtin);

// feature_list.cpp
// Adds to the module, which is of a QuorContext, the list of the names of `features`, as nodes of its context.
void addFeatureList(llvm::Module& module, const gpu::cmpbep_hw_features& features);

// functions.cpp
void lir2llvm_translate_function(Translator& translator, cmpbep_function& source);

// switches.cpp
// Replaces each chain of two or more branches on equality tests of one integer against distinct constants by one
// switch, where the tests after the first hold nothing but what their own case uses.
void formSwitches(llvm::Function& function);

// visitors/. Each gives the value of the node, or null for an operation that is not its own.
llvm::Value* translateInteger(Translator& translator, Node* node);
llvm::Value* translateFloat(Translator& translator, Node* node);
llvm::Value* translateConversion(Translator& translator, Node* node);
llvm::Value* translateLanes(Translator& translator, Node* node);
llvm::Value* translateMemory(Translator& translator, Node* node);
llvm::Value* translateStageAccess(Translator& translator, Node* node);
llvm::Value* translateStageOperation(Translator& translator, Node* node);
llvm::Value* translateTexture(Translator& translator, Node* node);

llvm::Constant* getConstantLane(Translator& translator, Node* constant, unsigned lane, llvm::Type* type);
llvm::Value* createIntegerClamp(llvm::IRBuilderBase& builder, llvm::Value* x, llvm::Value* low, llvm::Value* high,
                                bool isSigned);
// The resource table that the symbol beneath a handle names, or `fallback`.
int32_t getSymbolTable(Node* handle, int32_t fallback);

}  // namespace quor::to_llvm
