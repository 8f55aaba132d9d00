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

// No memory is ever mapped there, so that reads give zero.
constexpr uint32_t kPoisonedHighWord = 0x88000000;

Function& createPilotFunction(Module& module, bool hasDescriptors) {
  LLVMContext& context = module.getContext();
  SmallVector<Type*, 1> parameters(hasDescriptors, Type::getInt64Ty(context));
  Function& pilot = *Function::Create(FunctionType::get(Type::getVoidTy(context), parameters, /*isVarArg=*/false),
                                      Function::ExternalLinkage, "__aux_pilot__", module);
  getOrCreateFunctionPayload(pilot).addShaderFlags(gpu::ShaderFlag::Pilot);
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
    : module_(module),
      switches_(switches),
      function_(createPilotFunction(module, switches.remapBuffers)),
      builder_(function_.getEntryBlock().getTerminator()) {
  switches.remapBuffers ? readDescriptors() : readOutputAddressUniform();
}

Value* QuorPilotBuilder::createNamedLoad(Type* type, Value* base, uint64_t offset, const Twine& name) {
  Value* address = builder_.CreateAdd(base, builder_.getInt64(offset));
  return builder_.CreateLoad(type, builder_.CreateIntToPtr(address, type->getPointerTo(AddressSpace::Global)), name);
}

void QuorPilotBuilder::readDescriptors() {
  Value* block = function_.getArg(0);
  Type* word = builder_.getInt64Ty();
  fauBufferAddress_ = createNamedLoad(word, block, kFauBufferOffset, "fau_buffer_addr");
  tableBase_ =
      createNamedLoad(word->getPointerTo(AddressSpace::Global), block, kUniformBuffersOffset, "uniform_remap_ptr");
  if (!switches_.robustBufferAccess) return;
  Value* state = createNamedLoad(word, block, kRendererStateOffset, "RSD_ptr");
  bufferCount_ =
      builder_.CreateZExt(createNamedLoad(builder_.getInt8Ty(), state, kBufferCountOffset, "number_uniform_buffers"),
                          builder_.getInt32Ty());
}

void QuorPilotBuilder::readOutputAddressUniform() {
  constexpr int32_t kNoTable = -1;
  Value* symbol = QuorSymbolBuilder::begin(module_)
                      .setName(("gl_quor_rmu_data_area_ptr_" + getStageSuffix(getStageIndex(module_))).str())
                      .setAddress(kNoSymbolAddress)
                      .setAddressSpace(AddressSpace::Uniform)
                      .setDataSize(sizeof(uint64_t))
                      .setDataAlignment(1)
                      .setScalarType(cmpbe_chunk_TPGE_scalar_type::Uint, cmpbe_chunk_TPGE_scalar_size::Bits64, 1)
                      .current()
                      .asValue();
  Value* buffer = builder_.createCall(Id::UniformBlockOf, symbol);
  Value* offset =
      builder_.createCall(Id::UniformOffsetOf, {symbol, builder_.getInt32(sizeof(uint64_t))}, builder_.getInt32Ty());
  fauBufferAddress_ = builder_.createCall(Id::LoadUniformSymbol, {buffer, offset, builder_.getInt32(kNoTable), symbol},
                                          builder_.getInt64Ty(), "fau_buffer_addr");
}

Value* QuorPilotBuilder::poisonAddress(Value* address, Value* condition) {
  Value* words = builder_.CreateBitCast(address, withLanes(builder_.getInt32Ty(), 2));
  Value* high =
      builder_.CreateSelect(condition, builder_.getInt32(kPoisonedHighWord), builder_.CreateExtractElement(words, 1));
  return builder_.CreateBitCast(builder_.CreateInsertElement(words, high, 1), address->getType());
}

QuorPilotBuilder::Buffer QuorPilotBuilder::resolveBuffer(Value* index) {
  Buffer& buffer = buffers_[index];
  if (buffer.base) return buffer;
  Value* isAbsent = bufferCount_ ? builder_.CreateICmpUGE(index, bufferCount_, "is_buffer_index_overflow") : nullptr;
  if (isAbsent) index = builder_.CreateSelect(isAbsent, builder_.getInt32(0), index);
  Type* word = builder_.getInt64Ty();
  Value* entry = builder_.CreateLoad(word, builder_.CreateGEP(word, tableBase_, index), "remap_table_entry");
  buffer.base = builder_.CreateAnd(builder_.CreateLShr(entry, kEntrySizeBits - kBufferUnitShift),
                                   maskTrailingZeros<uint64_t>(kBufferUnitShift), "buffer_base_ptr");
  if (!isAbsent) return buffer;
  Value* lastUnit = builder_.CreateAnd(builder_.CreateTrunc(entry, builder_.getInt32Ty()),
                                       maskTrailingOnes<uint32_t>(kEntrySizeBits));
  buffer.size =
      builder_.CreateShl(builder_.CreateAdd(lastUnit, builder_.getInt32(1)), kBufferUnitShift, "buffer_size_in_bytes");
  buffer.base = poisonAddress(buffer.base, isAbsent);
  return buffer;
}

Value* QuorPilotBuilder::loadFromBuffer(const CallInst& load) {
  auto [base, size] = resolveBuffer(load.getArgOperand(UniformOperand::Buffer));
  Value* offset = load.getArgOperand(UniformOperand::Offset);
  const DataLayout& layout = module_.getDataLayout();
  if (size) {
    // The sum may wrap, but only for an offset that is too large by itself.
    Value* end = builder_.CreateAdd(offset, builder_.getInt32(layout.getTypeStoreSize(load.getType())));
    base = poisonAddress(base, builder_.CreateOr(builder_.CreateICmpUGT(offset, size),
                                                 builder_.CreateICmpUGT(end, size), "is_buffer_overflow"));
  }
  Value* address = builder_.CreateAdd(base, builder_.CreateZExt(offset, base->getType()));
  return builder_.CreateAlignedLoad(
      load.getType(), builder_.CreateIntToPtr(address, load.getType()->getPointerTo(AddressSpace::Global)),
      layout.getABITypeAlign(load.getType()->getScalarType()));
}

// What the pilot computes in place of the literal copy, which is then left to the removal of dead code.
Value* QuorPilotBuilder::lower(Instruction& copy) {
  if (CallInst* load = asIntrinsicCall(&copy, kUniformLoads); load && switches_.remapBuffers)
    return loadFromBuffer(*load);
  CallInst* lookup = asIntrinsicCall(&copy, Id::TextureImplicitLod);
  if (!lookup) return &copy;
  SmallVector<Value*, 8> operands(lookup->args());
  operands.erase(operands.begin() + TextureOperand::Word);
  return builder_.createTextureCall(lookup->getType(),
                                    getTextureWord(*lookup).set(TextureWord::kLodMode, gpu::LodMode::Zero), operands,
                                    "modified_lod_lookup");
}

Value* QuorPilotBuilder::cloneInstruction(const Instruction& instruction) {
  Instruction* copy = instruction.clone();
  for (Use& operand : copy->operands()) {
    if (isa<Instruction>(operand)) operand.set(copies_.lookup(operand));
  }
  size_t hash = hash_combine_range(copy->value_op_begin(), copy->value_op_end());
  for (const auto& [key, known] : make_range(known_.equal_range(hash))) {
    if (!known.first->isIdenticalTo(copy)) continue;
    copy->deleteValue();
    return known.second;
  }
  Value* lowered = lower(*builder_.Insert(copy));
  known_.emplace(hash, std::pair(copy, lowered));
  return lowered;
}

Value* QuorPilotBuilder::materialize(Instruction& value) {
  SmallVector<Instruction*, 16> pending = {&value};
  while (!pending.empty()) {
    Instruction* next = pending.back();
    auto missing =
        find_if(next->operands(), [&](Value* operand) { return isa<Instruction>(operand) && !copies_.count(operand); });
    if (missing != next->op_end()) {
      pending.push_back(cast<Instruction>(*missing));
      continue;
    }
    Value* copy = cloneInstruction(*pending.pop_back_val());
    copies_[next] = copy;
  }
  return copies_.lookup(&value);
}

void QuorPilotBuilder::storeOutput(uint32_t offset, Value* copy) {
  builder_.createCall(Id::StorePilotOutput, {builder_.getInt32(offset), copy, fauBufferAddress_});
}

}  // namespace quor
