// Reads and writes of attributes, varyings, outputs and images, and the built-in inputs that arrive the same way.

#include "compiler/shader/to_llvm/translator.h"

using namespace llvm;

namespace quor::to_llvm {
namespace {

using gpu::InterpolationMode;
using gpu::InterpolationWord;
using lir::DataClass;

// The resource tables of GPUs that have them.
namespace Table {
enum : int32_t {
  Output = 0,
  Attribute = 1,
  Image = 2,
  VertexVarying = 6,
  Fragment = 7,
  Geometry = 9,
  TessControl = 10,
  TessEvaluation = 11
};
}
// Without tables, a stage has a second set of attribute descriptors besides its own.
constexpr int32_t kSecondSetForWriting = 60;
// This and the constant above are passed where a table number would go. The same slot holds
// kNoTable when the stage's own set is meant.
constexpr int32_t kSecondSetForReading = 61;

// In the driver's buffer of draw parameters.
constexpr uint32_t kBaseVertexOffset = 80;
constexpr uint32_t kBaseInstanceOffset = 84;
constexpr uint32_t kDrawParametersBuffer = 2;  // In table 0.

constexpr double kPixelCentre = 0.5;
// The table of sample positions holds signed fixed-point numbers with 8 fractional bits, so 64
// stands for a quarter of a pixel.
constexpr double kSamplePositionUnit = 1.0 / 256;

// Translates a single node: the object is made for it and dropped once visit returns. It holds
// references to the translator and its builder, so it must not outlive them.
class StageAccessVisitor {
 public:
  StageAccessVisitor(Translator& translator, Node* node)
      : translator_(translator), builder_(translator.builder), context_(translator.context), node_(node) {}

  // The family joins the float, signed and unsigned variants of an operation into one case. The
  // methods find out which variant they have through isOfClass. An operation of another family
  // gives null.
  Value* visit() {
    switch (lir::family_of(node_->op)) {
      case CMPBE_OP_VARYING_LOAD_F: return loadVarying();
      case CMPBE_OP_INTERPOLATE_AT_OFFSET: return interpolateAt(InterpolationMode::Offset);
      case CMPBE_OP_INTERPOLATE_AT_SAMPLE: return interpolateAt(InterpolationMode::Sample);
      case CMPBE_OP_INPUT_LOAD_F: return loadInput(/*hasVertex=*/false);
      case CMPBE_OP_INPUT_LOAD_INDEXED_F: return loadInput(/*hasVertex=*/true);
      case CMPBE_OP_OUTPUT_STORE_F: return storeOutput(/*hasVertex=*/false);
      case CMPBE_OP_OUTPUT_STORE_INDEXED_F: return storeOutput(/*hasVertex=*/true);
      case CMPBE_OP_IMAGE_LOAD_F: return loadImage();
      case CMPBE_OP_IMAGE_STORE_F: return storeImage();
      case CMPBE_OP_TEXEL_ADDRESS: return getTexelAddress();
      default: return nullptr;
    }
  }

 private:
  Translator& translator_;
  QuorIntrinsicBuilder& builder_;
  const cmpbep_context& context_;
  Node* node_;

  // Asks for the member of the node's family with the given data class and compares it with the
  // node's own operation.
  bool isOfClass(DataClass data) const { return lir::in_family(lir::family_of(node_->op), data) == node_->op; }
  bool isUnsigned() const { return isOfClass(DataClass::Unsigned); }
  Value* call(Id id, ArrayRef<Value*> operands = {}, Type* type = nullptr) {
    return translator_.call(id, operands, type);
  }
  Value* index() { return translator_.wordOperand(node_, 0); }
  // Whether code generation moves each position store to the end of its block, as it does for the stages that pass
  // the vertices on to the tiler: not for the others, whose stores may stand between the vertices that they emit.
  bool isEpilogueSunk() const {
    const ShaderKind kind = context_.kind();
    return !context_.target.fixed_function && (kind == ShaderKind::Vertex || kind == ShaderKind::TessEvaluation);
  }
  Type* floats(unsigned lanes) { return withLanes(builder_.getFloatTy(), lanes); }

  BuiltinId getBuiltin() const {
    // Just a direct reference to a symbol counts as a built-in. An element of one, reached through
    // an element address, gives None and takes the general path.
    Node* address = cmpbep_node_get_operand(node_, 0);
    return address->op == CMPBE_OP_SYMBOL_REF ? address->payload.symbol->builtin : BuiltinId::None;
  }
  lir::Space getSpace() const {
    // The space in which the symbol was declared is preferred; the type of the address decides
    // when no symbol can be found.
    const cmpbep_symbol* symbol = cmpbep_node_root_symbol(cmpbep_node_get_operand(node_, 0));
    return symbol ? symbol->space : cmpbep_node_get_operand(node_, 0)->type.space;
  }

  // ---- Varyings

  uint32_t getInterpolationFlags() const { return cmpbep_const_get_lane_int(cmpbep_node_get_operand(node_, 1)); }

  InterpolationMode getMode() const {
    // Centroid wins when both flags are set, and with neither the mode is the centre.
    if (getInterpolationFlags() & lir::interpolation::Centroid) return InterpolationMode::Centroid;
    return getInterpolationFlags() & lir::interpolation::Sample ? InterpolationMode::Sample : InterpolationMode::Center;
  }

  InterpolationWord getWord(InterpolationMode mode) const {
    // The flag in the node says perspective and the field in the word says the opposite, hence the
    // negation.
    bool isLinear = !(getInterpolationFlags() & lir::interpolation::Perspective);
    return InterpolationWord().set(InterpolationWord::kMode, mode).set(InterpolationWord::kNoPerspective, isLinear);
  }

  Value* getSampleWord() { return call(Id::SampleWord); }

  // Operand 2, the offset or the sample number, goes where loadInterpolated passes the sample word
  // of the running thread.
  Value* interpolateAt(InterpolationMode mode) {
    return builder_.createLoad1519Call(translator_.typeOf(node_), getWord(mode), translator_.wordOperand(node_, 2),
                                       index());
  }

  Value* loadVarying() {
    switch (getBuiltin()) {
      case BuiltinId::FrontFacing:
        // Bit 0 of the flags is set for a back face, so it is inverted and the truncation drops
        // the rest: flags of 0 give true and flags of 1 give false.
        return builder_.CreateTrunc(builder_.CreateNot(call(Id::PrimitiveFlags)), builder_.getInt1Ty());
      case BuiltinId::PointCoord: return loadSpecial(gpu::SpecialVarying::PointCoord, 2);
      case BuiltinId::FragCoord: return loadFragCoord();
      default: break;
    }
    // Integers and flat floats are not interpolated and fall through to the loads below.
    if (isOfClass(DataClass::Float) && !(getInterpolationFlags() & lir::interpolation::Flat)) {
      return loadInterpolated(translator_.typeOf(node_), getWord(getMode()));
    }
    // Integers are requested with 32-bit lanes even if the node's type is narrower; floats keep
    // the node's type.
    cmpbep_type loaded =
        node_->type.is_float()
            ? node_->type
            : cmpbep_type_with_size_class(cmpbep_type_with_kind(node_->type, lir::Kind::Int), lir::Size::B32);
    constexpr uint32_t kFlatWord = 0;
    if (isUnsigned()) return builder_.createLoad1528Call(translator_.typeOf(loaded), kFlatWord, index());
    return builder_.createLoad1524Call(translator_.typeOf(loaded), kFlatWord, index());
  }

  Value* loadSpecial(gpu::SpecialVarying which, unsigned lanes) {
    auto word = InterpolationWord().set(InterpolationWord::kMode, getMode()).set(InterpolationWord::kSpecial, which);
    // At the centre no sample is involved, so that form has no operand for the sample word.
    if (getMode() == InterpolationMode::Center) return builder_.createLoad1527Call(floats(lanes), word);
    return builder_.createLoad1526Call(floats(lanes), word, getSampleWord());
  }

  // The mode is read again from the node to choose the call, so `word` must have been made with
  // the same getMode().
  Value* loadInterpolated(Type* type, InterpolationWord word) {
    if (getMode() == InterpolationMode::Center) return builder_.createLoad1522Call(type, word, index());
    return builder_.createLoad1519Call(type, word, getSampleWord(), index());
  }

  // Where in its pixel the centroid or the sample lies.
  Value* loadSamplePosition() {
    constexpr uint32_t kSampleMask = 63;
    Value* word = call(Id::SampleWord);
    // One word holds both fields. The sample number is masked to its 6 bits after the shift; the
    // centroid is shifted and not masked, so it relies on nothing lying above it.
    Value* entry = getMode() == InterpolationMode::Centroid
                       ? builder_.CreateLShr(word, gpu::SampleWord::kCentroid.first)
                       : builder_.CreateAnd(builder_.CreateLShr(word, gpu::SampleWord::kSample.first), kSampleMask);
    Type* position = withLanes(builder_.getInt16Ty(), 2);
    Value* table = builder_.CreateBitCast(call(Id::SamplePositions), position->getPointerTo(AddressSpace::Global));
    // An entry is a pair of 16-bit numbers, 4 bytes in all. The GEP counts whole pairs: entry 3
    // lies 12 bytes into the table.
    Value* fixed = builder_.CreateAlignedLoad(position, builder_.CreateInBoundsGEP(position, table, entry),
                                              Align(sizeof(uint32_t)));
    // The numbers are converted as signed and scaled to pixels: a pair of 128 and 64 gives 0.5 and
    // 0.25.
    return builder_.CreateFMul(builder_.CreateSIToFP(fixed, floats(2)),
                               ConstantFP::get(floats(2), kSamplePositionUnit));
  }

  // True when the list of variants to build contains a per-fragment one and this function is not
  // it. loadFragCoord then cannot settle the position by itself.
  bool isToGetPerFragmentVariant() const {
    constexpr uint32_t kVariant = to_underlying(gpu::ShaderVariant::PerFragmentShader);
    const cmpbep_metadata& metadata = node_->block->function->metadata;
    return !(cmpbep_metadata_get_int(metadata, lir::key::kCurrentVariantFlags) & kVariant) &&
           any_of(parseNumberList(cmpbep_metadata_get_string(metadata, lir::key::kTargetVariantsFlags)),
                  [](uint32_t variant) { return variant & kVariant; });
  }

  Value* loadFragCoordOffset() {
    // The offset lives in a uniform that the compiler adds itself, and it is loaded like a uniform
    // of the shader: its block, its offset in the block, the table and the record.
    SymbolRef uniform = getInternalUniform(translator_, BuiltinId::FragCoordOffset);
    Value* offset =
        call(Id::UniformOffsetOf, {uniform.asValue(), builder_.getInt32(uniform.size())}, builder_.getInt32Ty());
    Value* table = builder_.getInt32(translator_.hasTables() ? 0 : kNoTable);
    return call(Id::LoadUniformSymbol, {call(Id::UniformBlockOf, uniform.asValue()), offset, table, uniform.asValue()},
                floats(2));
  }

  Value* loadFragCoord() {
    // The pixel position has 16-bit lanes. Widening with zeros keeps coordinates above 32767
    // positive, and each 16-bit value fits a float exactly, so the corner is not rounded.
    Value* pixel = builder_.CreateZExt(call(Id::PixelPosition), withLanes(builder_.getInt32Ty(), 2));
    Value* corner = call(Id::FromUnsignedDown, pixel, floats(2));
    Value* offset = context_.is_spirv() ? nullptr : loadFragCoordOffset();
    // Both candidate positions go through here, so the centre and the sample get the same offset.
    // The offset is loaded once, and not at all for SPIR-V.
    auto place = [&](Value* inPixel) {
      Value* position = builder_.CreateFAdd(corner, inPixel);
      return offset ? builder_.CreateFAdd(position, offset) : position;
    };
    // Pixel 3, 7 gives the position 3.5, 7.5 before any offset.
    Value* position = place(ConstantFP::get(floats(2), kPixelCentre));
    if (getMode() != InterpolationMode::Center) {
      Value* variant = builder_.getInt32(to_underlying(gpu::ShaderVariant::PerFragmentShader));
      Value* atSample = place(loadSamplePosition());
      // If a per-fragment variant is among the targets and this is another one, both positions are
      // handed to SelectIfAllVariants together with the variant's flag. Otherwise the position of
      // the sample is used directly.
      position = isToGetPerFragmentVariant() ? call(Id::SelectIfAllVariants, {position, atSample, variant}) : atSample;
    }

    SmallVector<Value*, 4> lanes = {translator_.lane(position, 0), translator_.lane(position, 1)};
    // The order of this list is the order of the lanes. A node of two lanes loads neither, one of
    // three adds the depth, and one of four adds the inverse of w as well.
    for (gpu::SpecialVarying which : {gpu::SpecialVarying::FragmentDepth, gpu::SpecialVarying::FragmentInverseW}) {
      if (lanes.size() < node_->type.lanes) lanes.push_back(loadSpecial(which, 1));
    }
    return buildVector(builder_, lanes);
  }

  // ---- Attributes and outputs

  Value* loadDrawParameter(uint32_t offset) {
    SymbolRef parameters = getInternalUniform(translator_, BuiltinId::NonRmuBuffer);
    bool hasTables = translator_.hasTables();
    // With tables the buffer has a fixed place in table 0. Without them its block number depends
    // on the interface and is asked for by its record.
    Value* buffer = hasTables ? builder_.getInt32(kDrawParametersBuffer)
                              : call(Id::UniformBlocksFor, {parameters.asValue(), builder_.getInt32(1)});
    return call(Id::LoadUniform, {buffer, builder_.getInt32(offset), builder_.getInt32(hasTables ? 0 : kNoTable)},
                builder_.getInt32Ty());
  }

  // Without tables the choice is between the stage's own descriptors and the second set. With them
  // the stage decides, and the space of the symbol matters just for vertex and compute shaders.
  int32_t getInputTable() const {
    bool isAttribute = getSpace() == lir::Space::Attribute;
    if (!translator_.hasTables()) return isAttribute ? kNoTable : kSecondSetForReading;
    switch (context_.kind()) {
      case ShaderKind::Vertex:
      case ShaderKind::Compute: return isAttribute ? Table::Attribute : Table::VertexVarying;
      case ShaderKind::Fragment: return Table::Fragment;
      case ShaderKind::TessControl: return Table::TessControl;
      case ShaderKind::Geometry: return Table::Geometry;
      default: return Table::TessEvaluation;
    }
  }

  Value* loadInput(bool hasVertex) {
    switch (getBuiltin()) {
      case BuiltinId::VertexIndex:
      // The GPU's counter does not include the base of the draw, so the base is added. For
      // instances the two built-ins differ: with a base of 10 and a counter of 2, InstanceIndex is
      // 12 and InstanceId is 2.
      case BuiltinId::VertexId: return builder_.CreateAdd(call(Id::VertexId), loadDrawParameter(kBaseVertexOffset));
      case BuiltinId::InstanceIndex:
        return builder_.CreateAdd(call(Id::InstanceId), loadDrawParameter(kBaseInstanceOffset));
      case BuiltinId::InstanceId: return call(Id::InstanceId);
      default: break;
    }
    // The indexed form names its vertex in operand 1 and reads instance 0. The other form reads
    // for the vertex and instance that are running.
    Value* vertex = hasVertex ? translator_.wordOperand(node_, 1) : call(Id::VertexId);
    Value* instance = hasVertex ? builder_.getInt32(0) : call(Id::InstanceId);
    // On GPUs with this issue, unsigned reads of the index buffer have a call of their own, which
    // takes no table.
    if (getBuiltin() == BuiltinId::IndexBuffer && isUnsigned() &&
        context_.has_issue(gpu::HwIssue::TwoElementAttributeAccess)) {
      return call(Id::LoadIndexAttribute, {index(), vertex, instance});
    }
    return call(isUnsigned() ? Id::LoadAttributeUnsigned : Id::LoadAttribute,
                {index(), vertex, instance, builder_.getInt32(getInputTable())}, translator_.memoryTypeOf(node_->type));
  }

  // Stores the last operand at the address that one of `forms` (half, float, signed, unsigned) computes.
  Value* storeConverted(std::array<Id, 4> forms, ArrayRef<Value*> place) {
    // The value is the last operand in each form of store, so one method serves outputs with and
    // without a vertex as well as images.
    unsigned last = node_->operands.size() - 1;
    cmpbep_type type = cmpbep_node_get_operand(node_, last)->type;
    auto [half, single, signedForm, unsignedForm] = forms;
    Id form = type.size == lir::Size::B16 ? half : single;
    // The size of the value matters for floats alone; an integer store takes the signed or
    // unsigned form whatever its width.
    if (!isOfClass(DataClass::Float)) form = isUnsigned() ? unsignedForm : signedForm;

    Value* value = translator_.operand(node_, last);
    // The address says that integers have 32 bits.
    if (!type.is_float()) {
      // Signed values keep their sign: a 16-bit 0xFFFF becomes -1 when signed and 65535 when
      // unsigned. A boolean is extended with zeros even in a signed store, since true would
      // otherwise become -1.
      value =
          builder_.CreateIntCast(value, withLanes(builder_.getInt32Ty(), type.lanes), !isUnsigned() && !type.is_bool());
    }
    return call(isUnsigned() ? Id::StoreConvertedUnsigned : Id::StoreConverted, {value, call(form, place)});
  }

  Value* storeOutput(bool hasVertex) {
    // A value that comes straight from the viewport transform marks the store of the position,
    // which has its own call. In the indexed form operand 1 is the vertex, so its stores go on
    // below.
    if (cmpbep_node_get_operand(node_, 1)->op == CMPBE_OP_VIEWPORT_TRANSFORM) {
      Value* unused = ConstantPointerNull::get(builder_.getInt8PtrTy(AddressSpace::Global));
      CallInst* store = translator_.call(
          Id::StorePosition, {translator_.conform(translator_.operand(node_, 1), floats(4)), unused, index()});
      // Recorded for the stages whose position stores are moved to the end of their block; in the
      // others the store stays where it was made.
      if (isEpilogueSunk()) translator_.positionStores.push_back(store);
      return store;
    }
    bool isAllocated = !hasVertex && context_.has_feature(gpu::Feature::MallocedIDVS);
    // Where outputs are allocated, the output index already identifies the vertex, so the instance
    // is 0 as it is for an explicit vertex. Otherwise vertex and instance together name the place.
    Value* vertex = hasVertex ? translator_.wordOperand(node_, 1) : call(isAllocated ? Id::OutputIndex : Id::VertexId);
    Value* instance = hasVertex || isAllocated ? builder_.getInt32(0) : call(Id::InstanceId);
    int32_t table = getSpace() == lir::Space::Varying ? kNoTable : kSecondSetForWriting;
    return storeConverted(
        {Id::AttributeAddressF16, Id::AttributeAddressF32, Id::AttributeAddressS32, Id::AttributeAddressU32},
        {index(), vertex, instance, builder_.getInt32(translator_.hasTables() ? Table::Output : table)});
  }

  // ---- Images

  // The operands that name a texel: two pairs of coordinates, the image and its table.
  std::array<Value*, 4> getTexel(int32_t inFragmentOrCompute, int32_t elsewhere) {
    // The callers pass the two choices for GPUs without tables, because reads and writes use
    // opposite sets. With tables this value is replaced below.
    int32_t table = context_.kind() == ShaderKind::Fragment || context_.kind() == ShaderKind::Compute
                        ? inFragmentOrCompute
                        : elsewhere;
    if (translator_.hasTables())
      table = context_.options.essl_on_spirv ? Table::Image
                                             : getSymbolTable(cmpbep_node_get_operand(node_, 0), Table::Image);

    Type* pair = withLanes(builder_.getInt16Ty(), 2);
    Value* packed = translator_.operand(node_, 1);
    // Coordinates of 32 bits hold one pair, and the second pair is zero. Wider ones must have 64
    // bits: lanes 0 and 1 are the first pair, 2 and 3 the second.
    if (packed->getType()->getPrimitiveSizeInBits() == pair->getPrimitiveSizeInBits()) {
      return {builder_.CreateBitCast(packed, pair), Constant::getNullValue(pair), index(), builder_.getInt32(table)};
    }
    packed = builder_.CreateBitCast(packed, withLanes(builder_.getInt16Ty(), 4));
    return {extractLanes(builder_, packed, 0, 2), extractLanes(builder_, packed, 2, 2), index(),
            builder_.getInt32(table)};
  }

  Value* loadImage() {
    // Fragment and compute shaders read images through their own descriptors and the other stages
    // through the second set. storeImage has it the other way round.
    return call(isUnsigned() ? Id::LoadImageUnsigned : Id::LoadImage, getTexel(kNoTable, kSecondSetForReading),
                translator_.typeOf(node_));
  }

  Value* storeImage() {
    return storeConverted({Id::ImageAddressF16, Id::ImageAddressF32, Id::ImageAddressS32, Id::ImageAddressU32},
                          getTexel(kSecondSetForWriting, kNoTable));
  }

  Value* getTexelAddress() {
    // The float form is used for the address alone, as nothing is converted here. The first two
    // 32-bit lanes of the result make up the 64-bit address and the rest is dropped. Each stage
    // uses its second set.
    Value* address = call(Id::ImageAddressF32, getTexel(kSecondSetForWriting, kSecondSetForReading));
    return builder_.CreateBitCast(extractLanes(builder_, address, 0, 2), builder_.getInt64Ty());
  }
};

}  // namespace

Value* translateStageAccess(Translator& translator, Node* node) { return StageAccessVisitor(translator, node).visit(); }

}  // namespace quor::to_llvm
