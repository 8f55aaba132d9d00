// The words of 2/pi that the precise sine and cosine multiply a large argument by. They depend on the argument's
// exponent, so the code reads them from a table of the module, a row of four words for each exponent field, the rows
// one after the other:
//
//   sin(x)   =>   sin(x, load(@two_over_pi_words + 16 * max(field(x) - first field, 0)))
//
// The custom inserter reads the row's words in the block that only the lanes with large arguments take.

#include <llvm/IR/Constants.h>
#include <llvm/IR/Module.h>
#include <llvm/Transforms/Utils/ModuleUtils.h>

#include "compiler/program/address_spaces.h"
#include "compiler/target/lowering/lowering.h"
#include "gpu/arith/math_functions.h"

namespace llvm::Vestrel {
namespace {

using quor::gpu::kTwoOverPiFirstField;
using quor::gpu::TwoOverPiWords;

constexpr unsigned RowWords = std::tuple_size_v<TwoOverPiWords>;
constexpr unsigned RowBytes = sizeof(TwoOverPiWords);
// No shading language or OpenCL C names a variable with a dot.
constexpr StringLiteral TableName = "vestrel.two_over_pi_words";
// A module read from SPIR-V may still name a variable of its own so, and the table then takes another name: the
// metadata of this kind marks the table whatever its name.
constexpr StringLiteral TableMark = TableName;

// The rows as one array of words: one constant to make, where a row each cost far more on every module with a sine.
ArrayType* getTableType(LLVMContext& Context) {
  return ArrayType::get(Type::getInt32Ty(Context), quor::gpu::gpualu_two_over_pi_rows().size() * RowWords);
}

// Whether `Found` is the table: of the table's type `Type`, and marked with metadata of kind `Mark`.
bool isTable(const GlobalVariable& Found, const ArrayType* Type, unsigned Mark) {
  return Found.getValueType() == Type && Found.getMetadata(Mark) && Found.isConstant() && Found.hasInternalLinkage() &&
         Found.getAddressSpace() == quor::AddressSpace::Constant;
}

// The table is made once for each module that has a precise sine or cosine. Nothing in the IR reads it, so it is
// kept as used for the object writer to emit.
GlobalVariable& getTable(Module& M) {
  ArrayType* Type = getTableType(M.getContext());
  const unsigned Mark = M.getContext().getMDKindID(TableMark);
  if (GlobalVariable* Found = M.getNamedGlobal(TableName); Found && isTable(*Found, Type, Mark)) return *Found;
  for (GlobalVariable& Found : M.globals()) {
    if (isTable(Found, Type, Mark)) return Found;
  }
  SmallVector<uint32_t, 512> Words;
  for (const TwoOverPiWords& Row : quor::gpu::gpualu_two_over_pi_rows()) append_range(Words, Row);
  auto* Table = new GlobalVariable(M, Type, /*isConstant=*/true, GlobalValue::InternalLinkage,
                                   ConstantDataArray::get(M.getContext(), Words), TableName, nullptr,
                                   GlobalValue::NotThreadLocal, quor::AddressSpace::Constant);
  Table->setAlignment(Align(RowBytes));
  Table->setMetadata(Mark, MDNode::get(M.getContext(), {}));
  appendToCompilerUsed(M, {Table});
  return *Table;
}

// The row of `X`'s exponent field, as a v4i32. Below the first field, whose lanes do not take the far reduction, the
// first row stands in, so that no lane reads outside the table.
SDValue loadWordsOfTwoOverPi(const NodeBuilder& B, SDValue X) {
  constexpr unsigned FractionBits = 23, FieldBits = 8;
  constexpr unsigned RowShift = std::countr_zero(RowBytes);
  constexpr uint32_t FieldOffsetMask = ((1u << FieldBits) - 1) << RowShift;
  constexpr uint32_t FirstRowOffset = kTwoOverPiFirstField * RowBytes;
  SelectionDAG& DAG = B.DAG;
  SDValue Bits = B.retypeIfNeeded(MVT::i32, X);
  SDValue FieldOffset = B.binary(ISD::AND, B.binary(ISD::SRL, Bits, FractionBits - RowShift), FieldOffsetMask);
  SDValue RowOffset = B.binary(ISD::USUBSAT, FieldOffset, FirstRowOffset);

  // Constant memory never crosses a 4 GiB boundary, so the offset changes the low word of the address alone.
  EVT Pointer = DAG.getTargetLoweringInfo().getPointerTy(DAG.getDataLayout(), quor::AddressSpace::Constant);
  WordPair Table = B.split(lowerGlobalAddress(
      B, DAG.getGlobalAddress(&getTable(*DAG.getMachineFunction().getFunction().getParent()), B.DL, Pointer)));
  SDValue Address = B.joinRegisterWords(Pointer, {B.binary(ISD::ADD, Table.Low, RowOffset), Table.High});
  auto Flags = MachineMemOperand::MOLoad | MachineMemOperand::MOInvariant | MachineMemOperand::MODereferenceable;
  return DAG.getLoad(MVT::v4i32, B.DL, DAG.getEntryNode(), Address, MachinePointerInfo(quor::AddressSpace::Constant),
                     Align(RowBytes), Flags);
}

}  // namespace

bool readsWordsOfTwoOverPi(Intr Which) { return Which == Intr::Sin || Which == Intr::Cos; }

SDValue addWordsOfTwoOverPi(const NodeBuilder& B, SDValue Op) {
  if (!readsWordsOfTwoOverPi(getIntrinsic(Op.getNode())) || Op.getValueType() != MVT::f32) return {};
  auto Values = getValueOperands(Op.getNode());
  if (Values.size() != 1) return {};
  SmallVector<SDValue, 3> Operands(Op->op_begin(), Op->op_end());
  Operands.push_back(loadWordsOfTwoOverPi(B, Values.front()));
  return B.node(Op.getOpcode(), MVT::f32, Operands, Op->getFlags());
}

SDValue getWordsOfTwoOverPi(const NodeBuilder& B, SDValue Op) {
  auto Values = getValueOperands(Op.getNode());
  return Values.size() > 1 ? Values[1] : loadWordsOfTwoOverPi(B, Values.front());
}

}  // namespace llvm::Vestrel
