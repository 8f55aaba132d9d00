// Copies expressions into the pilot function, with the buffer reads among them resolved through the draw's descriptors
// or by index, and guarded when accesses must be robust.

#include "compiler/codegen/variants/pilot_builder.h"

using namespace llvm;

namespace quor {
namespace {

using Id = VestrelIntrinsic;
using gpu::TextureWord;

// In the draw's descriptor block, and in the renderer state that it points to.
constexpr uint64_t kUniformBuffersOffset = 24;
constexpr uint64_t kFauBufferOffset = 48;
constexpr uint64_t kRendererStateOffset = 56;
constexpr uint64_t kBufferCountOffset = 16;

// An entry of the table of uniform buffers: the size minus one, then the address, both in units of 16 bytes.
constexpr unsigned kEntrySizeBits = 12;
constexpr unsigned kBufferUnitShift = 4;

// An address seen as its two words, low first. No memory is ever mapped at the poisoned high word, so that reads give
// zero.
constexpr unsigned kAddressWords = 2;
constexpr unsigned kHighWord = 1;
constexpr uint32_t kPoisonedHighWord = 0x88000000;

Function& createPilotFunction(Module& module, bool hasDescriptors) {
  LLVMContext& context = module.getContext();
  // The count is 0 or 1: the pilot has a parameter, the address of the descriptor block, only when
  // buffers are resolved through descriptors.
  SmallVector<Type*, 1> parameters(hasDescriptors, Type::getInt64Ty(context));
  Function& pilot = *Function::Create(FunctionType::get(Type::getVoidTy(context), parameters, /*isVarArg=*/false),
                                      Function::ExternalLinkage, "__aux_pilot__", module);
  getOrCreateFunctionPayload(pilot).addShaderFlags(gpu::ShaderFlag::Pilot);
  // The return goes in at once, so that the builder can be placed before it and all later code
  // lands in this one block, in the order in which it is built.
  ReturnInst::Create(context, BasicBlock::Create(context, "entry", &pilot));
  return pilot;
}

StringRef getStageSuffix(Stage stage) {
  switch (stage) {
    case Stage::Vertex: return "vert";
    case Stage::Fragment: return "frag";
    case Stage::Compute: return "comp";
    case Stage::TessControl: return "tesc";
    case Stage::Geometry: return "geom";
    default: return "tese";
  }
}

}  // namespace

QuorPilotBuilder::QuorPilotBuilder(Module& module, QuorPilotSwitches switches)
    : module(module),
      switches(switches),
      pilot(createPilotFunction(module, switches.remapBuffers)),
      builder(pilot.getEntryBlock().getTerminator()) {
  // Either way fauBufferAddress is computed at the head of the block, ahead of every store that
  // uses it.
  switches.remapBuffers ? readDescriptors() : readOutputAddressUniform();
}

Value* QuorPilotBuilder::createNamedLoad(Type* type, Value* base, uint64_t offset, const Twine& name) {
  Value* address = builder.CreateAdd(base, builder.getInt64(offset));
  return builder.CreateLoad(type, builder.CreateIntToPtr(address, type->getPointerTo(AddressSpace::Global)), name);
}

void QuorPilotBuilder::readDescriptors() {
  Value* block = pilot.getArg(0);
  Type* word = builder.getInt64Ty();
  fauBufferAddress = createNamedLoad(word, block, kFauBufferOffset, "fau_buffer_addr");
  tableBase =
      createNamedLoad(word->getPointerTo(AddressSpace::Global), block, kUniformBuffersOffset, "uniform_remap_ptr");
  // Without robust access bufferCount stays unset. resolveBuffer then leaves the size unset too,
  // and loadFromBuffer omits its checks.
  if (!switches.robustBufferAccess) return;
  Value* state = createNamedLoad(word, block, kRendererStateOffset, "RSD_ptr");
  bufferCount = builder.CreateZExt(
      createNamedLoad(builder.getInt8Ty(), state, kBufferCountOffset, "number_uniform_buffers"), builder.getInt32Ty());
}

// Without descriptors the pilot has no parameter, so the output address comes from a 64-bit
// uniform that is declared here under a name for the stage.
void QuorPilotBuilder::readOutputAddressUniform() {
  constexpr int32_t kNoTable = -1;
  Value* symbol = QuorSymbolBuilder::begin(module)
                      .setName(("gl_quor_rmu_data_area_ptr_" + getStageSuffix(getStageIndex(module))).str())
                      .setAddress(kNoSymbolAddress)
                      .setAddressSpace(AddressSpace::Uniform)
                      .setDataSize(sizeof(uint64_t))
                      .setDataAlignment(1)
                      .setScalarType(cmpbe_chunk_TPGE_scalar_type::Uint, cmpbe_chunk_TPGE_scalar_size::Bits64, 1)
                      .current()
                      .asValue();
  Value* buffer = builder.createCall(Id::UniformBlockOf, symbol);
  Value* offset =
      builder.createCall(Id::UniformOffsetOf, {symbol, builder.getInt32(sizeof(uint64_t))}, builder.getInt32Ty());
  fauBufferAddress = builder.createCall(Id::LoadUniformSymbol, {buffer, offset, builder.getInt32(kNoTable), symbol},
                                        builder.getInt64Ty(), "fau_buffer_addr");
}

Value* QuorPilotBuilder::poisonAddress(Value* address, Value* condition) {
  Value* words = builder.CreateBitCast(address, withLanes(builder.getInt32Ty(), kAddressWords));
  // A select instead of a branch keeps the pilot in one block. Where the condition holds,
  // 0x0000000100002000 becomes 0x8800000000002000; the low word is never changed.
  Value* high = builder.CreateSelect(condition, builder.getInt32(kPoisonedHighWord),
                                     builder.CreateExtractElement(words, kHighWord));
  return builder.CreateBitCast(builder.CreateInsertElement(words, high, kHighWord), address->getType());
}

QuorPilotBuilder::Buffer QuorPilotBuilder::resolveBuffer(Value* index) {
  // Each index value is resolved once. Later loads can reuse the result, since the code is
  // straight-line and the earlier instructions come before them.
  Buffer& buffer = buffers[index];
  if (buffer.base) return buffer;
  Value* isAbsent = bufferCount ? builder.CreateICmpUGE(index, bufferCount, "is_buffer_index_overflow") : nullptr;
  // An index beyond the count reads entry 0 in its place, so the table is not read at that index.
  // The base found there belongs to another buffer and is poisoned below.
  if (isAbsent) index = builder.CreateSelect(isAbsent, builder.getInt32(0), index);
  Type* word = builder.getInt64Ty();
  Value* entry = builder.CreateLoad(word, builder.CreateGEP(word, tableBase, index), "remap_table_entry");
  // Shifting by 12 - 4 = 8 turns the address into bytes but leaves the top four size bits at the
  // bottom, which the mask clears. Entry 0x1234103 gives 0x12341, then 0x12340; its size field
  // 0x103 gives (0x103 + 1) * 16 = 4160 bytes.
  buffer.base = builder.CreateAnd(builder.CreateLShr(entry, kEntrySizeBits - kBufferUnitShift),
                                  maskTrailingZeros<uint64_t>(kBufferUnitShift), "buffer_base_ptr");
  if (!isAbsent) return buffer;
  Value* lastUnit =
      builder.CreateAnd(builder.CreateTrunc(entry, builder.getInt32Ty()), maskTrailingOnes<uint32_t>(kEntrySizeBits));
  buffer.size =
      builder.CreateShl(builder.CreateAdd(lastUnit, builder.getInt32(1)), kBufferUnitShift, "buffer_size_in_bytes");
  buffer.base = poisonAddress(buffer.base, isAbsent);
  return buffer;
}

Value* QuorPilotBuilder::loadFromBuffer(const CallInst& load) {
  auto [base, size] = resolveBuffer(load.getArgOperand(UniformOperand::Buffer));
  Value* offset = load.getArgOperand(UniformOperand::Offset);
  const DataLayout& layout = module.getDataLayout();
  if (size) {
    // The sum may wrap, but only for an offset that is too large by itself.
    Value* end = builder.CreateAdd(offset, builder.getInt32(layout.getTypeStoreSize(load.getType())));
    // With a size of 64, an 8-byte load at 56 ends at 64 and passes, while one at 60 ends at 68
    // and is poisoned. At 0xFFFFFFFC the end wraps to 4, and only the test of the offset catches
    // it. The poisoned base is local to this load, so the cached buffer keeps its own.
    base = poisonAddress(base, builder.CreateOr(builder.CreateICmpUGT(offset, size), builder.CreateICmpUGT(end, size),
                                                "is_buffer_overflow"));
  }
  Value* address = builder.CreateAdd(base, builder.CreateZExt(offset, base->getType()));
  // The alignment is that of one scalar, so a vector load does not claim the larger alignment of
  // its whole type.
  return builder.CreateAlignedLoad(load.getType(),
                                   builder.CreateIntToPtr(address, load.getType()->getPointerTo(AddressSpace::Global)),
                                   layout.getABITypeAlign(load.getType()->getScalarType()));
}

// What the pilot computes in place of the literal copy, which is then left to the removal of dead code.
Value* QuorPilotBuilder::lower(Instruction& copy) {
  if (CallInst* load = asIntrinsicCall(&copy, kUniformLoads); load && switches.remapBuffers)
    return loadFromBuffer(*load);
  CallInst* lookup = asIntrinsicCall(&copy, Id::TextureImplicitLod);
  if (!lookup) return &copy;
  SmallVector<Value*, 8> operands(lookup->args());
  // The word is passed separately with its new mode, so it must not remain among the operands.
  operands.erase(operands.begin() + TextureOperand::Word);
  return builder.createTextureCall(lookup->getType(),
                                   getTextureWord(*lookup).set(TextureWord::kLodMode, gpu::LodMode::Zero), operands,
                                   "modified_lod_lookup");
}

Value* QuorPilotBuilder::cloneInstruction(const Instruction& instruction) {
  Instruction* copy = instruction.clone();
  for (Use& operand : copy->operands()) {
    // Every operand that is an instruction must have its copy by now, which materialize sees to.
    // Other operands are used as they stand.
    if (isa<Instruction>(operand)) operand.set(copies.lookup(operand));
  }
  // The hash covers the operands but not the opcode, so isIdenticalTo has the final say. It
  // compares literal copies, not lowered ones, so the literal copies must stay alive as long as
  // this table is used.
  size_t hash = hash_combine_range(copy->value_op_begin(), copy->value_op_end());
  for (const auto& [key, known] : make_range(knownCopies.equal_range(hash))) {
    if (!known.first->isIdenticalTo(copy)) continue;
    // The duplicate was never inserted into a block, so it is deleted directly.
    copy->deleteValue();
    return known.second;
  }
  Value* lowered = lower(*builder.Insert(copy));
  knownCopies.emplace(hash, std::pair(copy, lowered));
  return lowered;
}

Value* QuorPilotBuilder::materialize(Instruction& value) {
  SmallVector<Instruction*, 16> pending = {&value};
  while (!pending.empty()) {
    Instruction* next = pending.back();
    // An instruction stays on the stack until all its operands are copied, and is looked at again
    // after each one. The operands must form no cycle, or the stack would grow without end.
    auto missing =
        find_if(next->operands(), [&](Value* operand) { return isa<Instruction>(operand) && !copies.count(operand); });
    if (missing != next->op_end()) {
      pending.push_back(cast<Instruction>(*missing));
      continue;
    }
    // A value that was materialized before comes here again, but its new clone matches the known
    // one and the same copy is returned.
    Value* copy = cloneInstruction(*pending.pop_back_val());
    copies[next] = copy;
  }
  return copies.lookup(&value);
}

// `copy` has to be usable in the pilot: a constant or what materialize returned, not an
// instruction of the source function.
void QuorPilotBuilder::storeOutput(uint32_t offset, Value* copy) {
  builder.createCall(Id::StorePilotOutput, {builder.getInt32(offset), copy, fauBufferAddress});
}

}  // namespace quor
