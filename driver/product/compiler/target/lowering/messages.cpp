// The intrinsics that are messages to the attribute, varying and tile units.

#include "compiler/target/lowering/lowering.h"
#include "compiler/target/lowering/machine_nodes.h"
#include "compiler/target/machine/prebuilt_code.h"
#include "compiler/target/machine/subtarget.h"
#include "gpu/descriptors/shader_words.h"

namespace llvm::Vestrel {
namespace {

using quor::gpu::InterpolationWord;

// The `table` operands that name one of a draw's two tables of attribute descriptors.
constexpr int64_t AttributeTableSlot = 60;
// Compared with the last operand of an intrinsic by table(), which turns the two slots into the
// modifiers below. Any other slot selects the default of the caller.
constexpr int64_t VaryingTableSlot = 61;
constexpr Mod AttributeTable = Mod::low;
constexpr Mod VaryingTable = Mod::high;

constexpr unsigned AddressWords = 3;  // a pointer and a conversion descriptor
// A blend message is staged for four components whatever the lane count of its colour.
constexpr unsigned ColourComponents = 4;

enum Signedness { Signed, Unsigned };

// Lowers one intrinsic node. The object lives for a single call and holds only views of the node,
// and its helpers build on each other: the cases arrange sources, load() and store() add the size
// and format modifiers, and send() builds the message and hands back results in the shape of the
// node's own.
class MessageLowering {
 public:
  MessageLowering(const NodeBuilder& B, SDValue Op)
      : B(B), N(Op.getNode()), Operands(getValueOperands(N)), Which(getIntrinsic(N)) {}

  // An empty result means that the intrinsic belongs to another routine, so a new message
  // intrinsic needs a case here to be handled at all.
  SDValue lower() const {
    using enum Intr;
    switch (Which) {
      case LoadUniform:
      case LoadUniformSymbol: return lowerUniformLoad(B, SDValue(N, 0), bitsOf(N->getValueType(0)));
      case StorePilotOutput:
        return lowerFlatStore(B, SDValue(N, 0), Operands[1], bitsOf(Operands[1].getValueType()), Operands[2],
                              constant(0));

      case LoadAttribute: return loadAttribute(Signed);
      case LoadAttributeUnsigned: return loadAttribute(Unsigned);
      // The same source order as loadAttribute, with the index last, but always in the general
      // form and without a table modifier.
      case LoadIndexAttribute: return load(LD_ATTR, {Operands[1], Operands[2], Operands[0]}, Unsigned);
      case LoadImage:
        return load(LD_ATTR_TEX, {Operands[0], Operands[1], Operands[2]}, Signed, {table(AttributeTable)});
      case LoadImageUnsigned:
        return load(LD_ATTR_TEX, {Operands[0], Operands[1], Operands[2]}, Unsigned, {table(AttributeTable)});
      case AttributeAddressF16: return attributeAddress(Mod::f16);
      case AttributeAddressF32: return attributeAddress(Mod::f32);
      case AttributeAddressS32: return attributeAddress(Mod::s32);
      case AttributeAddressU32: return attributeAddress(Mod::u32);
      case ImageAddressF16: return imageAddress(Mod::f16);
      case ImageAddressF32: return imageAddress(Mod::f32);
      case ImageAddressS32: return imageAddress(Mod::s32);
      case ImageAddressU32: return imageAddress(Mod::u32);
      case LoadConverted: return load(LD_CVT, {Operands[0], Operands[1], Operands[2]}, Signed);
      case LoadConvertedUnsigned: return load(LD_CVT, {Operands[0], Operands[1], Operands[2]}, Unsigned);
      case StoreConverted: return storeConverted(Operands[0], Operands[1], Signed);
      case StoreConvertedUnsigned: return storeConverted(Operands[0], Operands[1], Unsigned);
      // An empty value from storePrebuilt selects the ordinary sequence, so it must decide before
      // it builds anything with an effect.
      case StorePosition: return storePrebuilt(/*AtPreloadedAddress=*/false) ?: storePosition();
      case StorePositionDirect:
        return storePrebuilt(/*AtPreloadedAddress=*/true)
                   ?: storeAtPositionAddress(buildViewportTransform(B, Operands[0]));
      // Unlike a direct position store, the value is written as it is, without the viewport
      // transform.
      case StoreOutputDirect: return storeAtPositionAddress(Operands[0]);

      case LoadVarying: return loadVarying(B.immediate(0), Operands[1]);
      case LoadVaryingAt: return loadVarying(Operands[1], Operands[2]);
      case LoadVaryingFlat: return loadFlatVarying(Signed);
      case LoadVaryingFlatUnsigned: return loadFlatVarying(Unsigned);
      case LoadSpecialVarying: return loadSpecialVarying(B.immediate(0));
      case LoadSpecialVaryingAt: return loadSpecialVarying(Operands[1]);

      case Discard: return discard();
      case AlphaTest: return alphaTest();
      // Depth is the first source and stencil the second. An output that is not written is a zero
      // source, and its modifier is left out, as the next two cases show from the other side.
      case EmitDepth: return send(ZS_EMIT, MVT::i32, {Operands[0], B.immediate(0), Operands[1]}, {Mod::z});
      case EmitStencil: return send(ZS_EMIT, MVT::i32, {B.immediate(0), stencil(0), Operands[1]}, {Mod::stencil});
      case EmitDepthStencil:
        return send(ZS_EMIT, MVT::i32, {Operands[0], stencil(1), Operands[2]}, {Mod::z, Mod::stencil});
      case Blend: return lowerBlendIntrinsic(Signed);
      case BlendUnsigned: return lowerBlendIntrinsic(Unsigned);
      case StoreBlended: return store(ST_BLENDED, Operands[0], {Operands[1], Operands[2], Operands[3]}, Unsigned);
      case LoadTile:
      case LoadTileUnwritten: return loadTile(Mod::none);
      case LoadTileDepth: return loadTile(Mod::z);
      case LoadTileStencil: return loadTile(Mod::stencil);
      case StoreTile: return store(ST_TILE, Operands[0], {Operands[1], Operands[2], Operands[3]}, Unsigned);

      // There are no sources and no value; only the chain, which send() takes from the node, keeps
      // the barrier in its place.
      case Barrier: return send(BARRIER, MVT::Other, {});
      case CycleCounter: return send(LD_GCLK, MVT::i64, {}, {Mod::cycle_counter});
      case SystemTimestamp: return send(LD_GCLK, MVT::i64, {}, {Mod::system_timestamp});
      default: return {};
    }
  }

 private:
  using Sources = SmallVector<NodeSource, 4>;

  // The cast requires the operand to be a constant already; it does not test for one.
  uint64_t constant(unsigned Operand) const { return cast<ConstantSDNode>(Operands[Operand])->getZExtValue(); }

  static unsigned lanesOf(EVT VT) { return VT.isVector() ? VT.getVectorNumElements() : 1; }
  // Counts the bits of the lanes alone, so a v3f16 has 48 and stagingType gives it two words, a
  // v2i32.
  static unsigned bitsOf(EVT VT) { return lanesOf(VT) * VT.getScalarSizeInBits(); }
  MVT stagingType(EVT VT) const { return getVectorTypeWithCount(MVT::i32, divideCeil(bitsOf(VT), WordBits)); }

  // A scalar has no size modifier. The clamp keeps the index inside the array: a v3 reads entry 2,
  // and more than four lanes count as four.
  Mod sizeOf(EVT VT) const {
    constexpr Mod Sizes[] = {Mod::none, Mod::v2, Mod::v3, Mod::v4};
    return Sizes[std::min<size_t>(lanesOf(VT), std::size(Sizes)) - 1];
  }

  // The sign matters for integers only. Any scalar width other than 16 bits takes a 32-bit format.
  static Mod formatOf(EVT VT, Signedness Sign) {
    bool IsNarrow = VT.getScalarSizeInBits() == 16;
    if (VT.isFloatingPoint()) return IsNarrow ? Mod::f16 : Mod::f32;
    if (Sign == Signed) return IsNarrow ? Mod::s16 : Mod::s32;
    return IsNarrow ? Mod::u16 : Mod::u32;
  }

  // The last operand must be a constant. The default differs by caller: attribute and image loads
  // fall back to the attribute table, address computations to the varying table.
  Mod table(Mod Default) const {
    int64_t Slot = cast<ConstantSDNode>(Operands.back())->getSExtValue();
    return Slot == AttributeTableSlot ? AttributeTable : Slot == VaryingTableSlot ? VaryingTable : Default;
  }

  // Takes the form of an instruction that holds its last source, an index, when that is a small constant.
  unsigned chooseIndexForm(Sources& All, unsigned General, unsigned WithImmediate) const {
    // The index must be the last of `All`, since only that source is examined and replaced.
    // Callers choose the opcode in a statement of its own, before they pass `All` on, because this
    // call may rewrite it.
    const auto* Index = dyn_cast<ConstantSDNode>(All.back().Value);
    // The limit is exclusive: with a limit of 16, index 15 would be held in the instruction and 16
    // would take the general form.
    if (!Index || Index->getZExtValue() >= getOpcodeRecord(WithImmediate)->sources().back().immediateLimit)
      return General;
    All.back() = B.immediate(Index->getZExtValue());
    return WithImmediate;
  }

  // `VT` is the type that the message itself returns. It may differ from the node's type, because
  // takeResults converts it.
  SDValue send(unsigned Opcode, EVT VT, const Sources& All, Modifiers List = {}) const {
    return takeResults(B, N, buildMessage(B, N, Opcode, VT, All, List));
  }

  // For a v3f16 result this adds v3 and f16 and stages two words. The caller's modifiers, such as
  // a table or a location, are kept beside them.
  SDValue load(unsigned Opcode, const Sources& All, Signedness Sign, Modifiers List = {}) const {
    EVT VT = N->getValueType(0);
    return send(Opcode, getStagedResultType(B, VT, stagingType(VT)), All, List.add(sizeOf(VT)).add(formatOf(VT, Sign)));
  }

  // `All` is taken by value because the data is inserted in front of the caller's sources. Callers
  // pass only the address operands, which then follow the data.
  SDValue store(unsigned Opcode, SDValue Value, Sources All, Signedness Sign) const {
    EVT VT = Value.getValueType();
    All.insert(All.begin(), B.resize(stagingType(VT), Value));
    return send(Opcode, MVT::Other, All, {sizeOf(VT), formatOf(VT, Sign)});
  }

  // The intrinsic has its index first and the instruction has it last, where chooseIndexForm looks
  // for it.
  SDValue loadAttribute(Signedness Sign) const {
    Sources All = {Operands[1], Operands[2], Operands[0]};
    unsigned Opcode = chooseIndexForm(All, LD_ATTR, LD_ATTR_IMM);
    return load(Opcode, All, Sign, {table(AttributeTable)});
  }

  // Returns the pointer and the conversion descriptor as three words. The instruction is built
  // without a chain, as it only computes an address, so storePosition can use it for an address
  // that no intrinsic asked for.
  SDValue buildElementAddress(SDValue Index, SDValue Vertex, SDValue Instance, Modifiers List) const {
    Sources All = {Vertex, Instance, Index};
    unsigned Opcode = chooseIndexForm(All, LEA_ATTR, LEA_ATTR_IMM);
    return buildValue(B, Opcode, getVectorTypeWithCount(MVT::i32, AddressWords), All, List);
  }

  // buildValue knows nothing of the node's result type, so the three words are resized to it here.
  SDValue attributeAddress(Mod Format) const {
    return B.resize(N->getValueType(0),
                    buildElementAddress(Operands[0], Operands[1], Operands[2], {Format, table(VaryingTable)}));
  }

  SDValue imageAddress(Mod Format) const {
    return send(LEA_ATTR_TEX, getVectorTypeWithCount(MVT::i32, AddressWords), {Operands[0], Operands[1], Operands[2]},
                {Format, table(VaryingTable)});
  }

  // Splits the three words of an address into the sources of the store: the two of the pointer,
  // then the conversion descriptor. A shorter address would not fill them.
  SDValue storeConverted(SDValue Value, SDValue Address, Signedness Sign) const {
    NodeBuilder::Words Parts = B.splitIntoRegisterWords(Address);
    return store(ST_CVT, Value, {Parts[0], Parts[1], Parts[2]}, Sign);
  }

  // Finds the element of output `Operands[2]` for the current vertex and instance in the varying
  // table, then stores the transformed position there. The format is f32 in the address; the store
  // takes its own from the value.
  SDValue storePosition() const {
    SDValue Address =
        buildElementAddress(Operands[2], lowerSpecialInputRead(B, SpecialPurposeRegs::VertexId),
                            lowerSpecialInputRead(B, SpecialPurposeRegs::InstanceId), {Mod::f32, VaryingTable});
    return storeConverted(buildViewportTransform(B, Operands[0]), Address, Signed);
  }

  // The finished code of a position store, where the GPU has it and it can name the output. It takes the clip
  // coordinates from R0 on, and its addresses from the registers that the GPU fills.
  SDValue storePrebuilt(bool AtPreloadedAddress) const {
    // The opcode depends on both the addressing and the number of coordinates, so the loop that
    // fills the registers must use the same count.
    unsigned Opcode = getPositionStoreOpcode(AtPreloadedAddress, countClipCoordinates(Operands[0]));
    // Empty code means that this GPU has none for the opcode, and the caller falls back.
    if (getPrebuiltCode(Opcode, getSubtarget(B.DAG.getMachineFunction())).empty()) return {};
    SmallVector<SDValue, 3> All;
    if (!AtPreloadedAddress) {
      // The output number is part of the instruction, so it must be a constant below the limit. A
      // target constant keeps it from being moved to a register.
      const auto* Index = dyn_cast<ConstantSDNode>(Operands[2]);
      if (!Index || Index->getZExtValue() >= PrebuiltOutputLimit) return {};
      All.push_back(B.DAG.getTargetConstant(Index->getZExtValue(), B.DL, MVT::i32));
    }

    SDValue Chain = N->getOperand(0), Glue;
    // The glue ties each copy to the next and the last one to the machine node, so that nothing is
    // scheduled between them that could overwrite a fixed register already filled. The first copy
    // has no glue to take.
    auto CopyTo = [&](MCRegister Reg, SDValue Value) {
      Chain = B.DAG.getCopyToReg(Chain, B.DL, Reg, Value, Glue);
      Glue = Chain.getValue(1);
    };
    // With two coordinates only R0 and R1 are written; the finished code supplies the constant
    // ones itself.
    for (unsigned Lane = 0; Lane < countClipCoordinates(Operands[0]); ++Lane)
      CopyTo(getGeneralReg(Lane), B.node(ISD::EXTRACT_VECTOR_ELT, MVT::f32, {Operands[0], B.word(Lane)}));
    using enum SpecialPurposeRegs;
    // The value of each input is copied to the very register in which the GPU delivers it, so it
    // is there for the finished code even if the register was reused in between.
    for (SpecialPurposeRegs Input :
         AtPreloadedAddress ? std::array{PositionAddressLow, PositionAddressHigh} : std::array{VertexId, InstanceId})
      CopyTo(getSpecialPurposeReg(Input), lowerSpecialInputRead(B, Input));
    // The chain and then the glue must be the last operands, after the output number if there is
    // one.
    All.append({Chain, Glue});
    return SDValue(B.DAG.getMachineNode(Opcode, B.DL, MVT::Other, All), 0);
  }

  // 2 for (x, y, 0, 1), 3 for (x, y, z, 1), else 4: the lanes that the finished code reads.
  static unsigned countClipCoordinates(SDValue Clip) {
    // The bits are compared, not the values, so -0.0 does not pass for 0.0: (x, y, -0.0, 1) counts
    // as three coordinates. A lane that is not a constant does not match either.
    auto IsExactly = [&](unsigned Lane, float Value) {
      const auto* Constant = dyn_cast<ConstantFPSDNode>(Clip.getOperand(Lane));
      return Constant && Constant->getValueAPF().bitcastToAPInt() == APFloat(Value).bitcastToAPInt();
    };
    // The opcode is tested first, because the lanes are operands only in a BUILD_VECTOR. If w is
    // not exactly 1, all four are needed, even when z is zero.
    if (Clip.getOpcode() != ISD::BUILD_VECTOR || !IsExactly(3, 1.0f)) return 4;
    return IsExactly(2, 0.0f) ? 2 : 3;
  }

  // The address comes from the two preloaded registers, so no element address is computed. The
  // whole value is written, and its size must therefore be one of the access widths of memory.cpp.
  SDValue storeAtPositionAddress(SDValue Value) const {
    SDValue Address = B.join({lowerSpecialInputRead(B, SpecialPurposeRegs::PositionAddressLow),
                              lowerSpecialInputRead(B, SpecialPurposeRegs::PositionAddressHigh)});
    return lowerFlatStore(B, SDValue(N, 0), Value, Value.getValueSizeInBits(), Address, /*Offset=*/0);
  }

  // Operand 0 of the varying intrinsics that call this is a constant word, of which location() and
  // loadSpecialVarying each read a field.
  InterpolationWord interpolation() const { return InterpolationWord::from_bits(constant(0)); }

  // The mode indexes the array directly, so the order of the entries must follow the values of the
  // field, from 0 for the centre to 3 for an explicit position.
  Mod location() const {
    constexpr Mod Locations[] = {Mod::center, Mod::centroid, Mod::sample, Mod::explicit_};
    return Locations[unsigned(interpolation().get(InterpolationWord::kMode))];
  }

  // `Sample` is zero for the intrinsic that gives none. The index is last for the sake of
  // chooseIndexForm.
  SDValue loadVarying(SDValue Sample, SDValue Index) const {
    Sources All = {Sample, Index};
    unsigned Opcode = chooseIndexForm(All, LD_VAR, LD_VAR_IMM);
    return load(Opcode, All, Signed, {location(), Mod::clobber});
  }

  // A flat varying is not interpolated, so it takes neither a sample nor a location, and the
  // signedness matters for integer results.
  SDValue loadFlatVarying(Signedness Sign) const {
    Sources All = {Operands[1]};
    unsigned Opcode = chooseIndexForm(All, LD_VAR_FLAT, LD_VAR_FLAT_IMM);
    return load(Opcode, All, Sign);
  }

  // The special input is chosen by a modifier, not by an index, so there is no immediate form to
  // look for.
  SDValue loadSpecialVarying(SDValue Sample) const {
    constexpr Mod Specials[] = {Mod::frag_z, Mod::frag_w, Mod::point};
    return load(LD_VAR_SPECIAL, {Sample}, Signed,
                {Specials[unsigned(interpolation().get(InterpolationWord::kSpecial))], location()});
  }

  // The condition arrives as an i1, which the type legaliser asks to have widened.
  SDValue discard() const {
    // The rebuilt node keeps the chain and the intrinsic's number, operands 0 and 1, and has an
    // i32 condition. When that node is lowered in its turn it stops here and is returned
    // unchanged, which ends the process.
    if (Operands[0].getValueType() == MVT::i32) return SDValue(N, 0);
    return B.node(ISD::INTRINSIC_VOID, MVT::Other,
                  {N->getOperand(0), N->getOperand(1), B.node(ISD::ZERO_EXTEND, MVT::i32, {Operands[0]})});
  }

  SDValue alphaTest() const {
    // A half-precision alpha is read from the low half of its register; a full one needs no
    // modifier.
    NodeSource Alpha(Operands[0], {Operands[0].getValueType() == MVT::f16 ? Mod::h0 : Mod::none});
    return send(
        ATEST, MVT::i32,
        {Operands[1], Alpha,
         buildFauSource(B, ISA::getFAUSlotName(ISA::FauSlot::AtestDatum).data(), VestrelISD::FauSelector::LowWord)});
  }

  // Brings a stencil value of any integer width to the one word that the message takes, with zeros
  // above a narrower one.
  SDValue stencil(unsigned Operand) const { return B.DAG.getZExtOrTrunc(Operands[Operand], B.DL, MVT::i32); }

  SDValue lowerBlendIntrinsic(Signedness Sign) const {
    EVT VT = Operands[0].getValueType();
    // Four components of 16 bits make two words, and of 32 bits four words.
    SDValue Colour =
        B.resize(getVectorTypeWithCount(MVT::i32, ColourComponents * VT.getScalarSizeInBits() / WordBits), Operands[0]);
    SlotNames Descriptors = getBlendDescriptorNames();
    uint64_t Target = constant(1);
    // The target indexes the list of descriptor names, so it is checked before the lookup, and a
    // shader that goes beyond the list gets an error.
    if (Target >= Descriptors.size()) return B.unsupported(N, "a blend descriptor beyond the render targets");
    const char* Descriptor = Descriptors[Target].data();
    // The descriptor is two words, which the message reads as separate sources, low then high,
    // straight from the uniform port.
    return send(BLEND, MVT::Other,
                {Colour, Operands[2], buildFauSource(B, Descriptor, VestrelISD::FauSelector::LowWord),
                 buildFauSource(B, Descriptor, VestrelISD::FauSelector::HighWord)},
                {formatOf(VT, Sign)});
  }

  // The size and the plane share one field of the instruction, and the depth and the stencil plane hold one word for
  // each pixel: a plane is read as one word, and a wider result, such as the two-element form that some GPUs need for
  // their other tile reads, gets that word first and undefined words after it.
  SDValue loadTile(Mod Plane) const {
    const Sources All = {Operands[0], Operands[1], Operands[2]};
    // With no plane to name, the shared field is free for the size that load() adds. The call
    // below goes to send() directly to keep the size out.
    if (Plane == Mod::none) return load(LD_TILE, All, Unsigned);
    return send(LD_TILE, MVT::i32, All, {Plane, formatOf(N->getValueType(0), Unsigned)});
  }

  const NodeBuilder& B;
  SDNode* N;
  // A view into the operand list of `N`, without the chain and the intrinsic's number. It is
  // initialised from `N`, as is `Which`, so both must stay declared after it.
  ArrayRef<SDUse> Operands;
  Intr Which;
};

}  // namespace

// The empty value for a foreign intrinsic is passed on, which lets the caller try the next
// routine.
SDValue lowerMessageIntrinsic(const NodeBuilder& B, SDValue Op) { return MessageLowering(B, Op).lower(); }

}  // namespace llvm::Vestrel
