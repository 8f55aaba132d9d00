// Turns each texture operation into one call with a TextureWord and a flat list of scalar operands.

#include "compiler/shader/to_llvm/translator.h"
#include "qbs2/sampler_types.h"

using namespace llvm;

namespace quor::to_llvm {
namespace {

using gpu::LodMode;
using gpu::TextureOperation;
using gpu::TextureWord;
using lir::DataClass;

// Positions of the operands in a texture node, used directly as indices, so the order must match
// the node's. Depending on the opcode, kLevel holds a level, a bias, a gradient descriptor or the
// derivatives along y.
enum Operand : unsigned { kTexture, kSampler, kCoordinates, kLevel, kOffset, kReference };
constexpr unsigned kThirdLane = 2;  // Also where the sample index lies.
constexpr unsigned kLayerLane = 3;
constexpr unsigned kFaceLane = 2;  // Of the result of CubeCoordinates.
// The face number is in the top three bits of the face word.
constexpr unsigned kFaceShift = 29;

enum Trait : uint8_t { kPlain = 0, kShadow = 1 << 0, kArray = 1 << 1, kMultisample = 1 << 2 };
// A cube is coded as 0 dimensions, so loops over the axes raise the count to at least 1.
constexpr uint8_t kCube = 0;
using enum SamplerTypeCode;

// The sampler types of one shape, by DataClass; None where there is none.
struct SamplerShape {
  // The position of a match is cast to DataClass, so the order within a row decides the format of
  // the result.
  std::array<SamplerTypeCode, 3> kinds;
  uint8_t dimensions;
  uint8_t traits;
};

// Rows that name one type leave the other places zero, which is why translateTextureOperation
// refuses None before it accepts a match.
constexpr SamplerShape kSamplerShapes[] = {
    {{Sampler1D, IntSampler1D, UintSampler1D}, 1, kPlain},
    {{Sampler2D, IntSampler2D, UintSampler2D}, 2, kPlain},
    {{Sampler3D, IntSampler3D, UintSampler3D}, 3, kPlain},
    {{SamplerCube, IntSamplerCube, UintSamplerCube}, kCube, kPlain},
    {{Sampler1DArray, IntSampler1DArray, UintSampler1DArray}, 1, kArray},
    {{Sampler2DArray, IntSampler2DArray, UintSampler2DArray}, 2, kArray},
    {{SamplerCubeArray, IntSamplerCubeArray, UintSamplerCubeArray}, kCube, kArray},
    {{Sampler2DMS, IntSampler2DMS, UintSampler2DMS}, 2, kMultisample},
    {{Sampler2DMSArray, IntSampler2DMSArray, UintSampler2DMSArray}, 2, kMultisample | kArray},
    {{SamplerBuffer, IntSamplerBuffer, UintSamplerBuffer}, 1, kPlain},
    {{SamplerExternal}, 2, kPlain},
    {{SamplerExternalY2Y}, 2, kPlain},
    {{Sampler1DShadow}, 1, kShadow},
    {{Sampler2DShadow}, 2, kShadow},
    {{SamplerCubeShadow}, kCube, kShadow},
    {{Sampler1DArrayShadow}, 1, kShadow | kArray},
    {{Sampler2DArrayShadow}, 2, kShadow | kArray},
    {{SamplerCubeArrayShadow}, kCube, kShadow | kArray},
};

// The face word of the cube coordinate that lane `lane` of a value was taken from.
Value* findCubeFace(const Translator& translator, Node* node, unsigned lane = 0) {
  // Lane numbers need not survive a bitcast, so the search starts again at lane 0 of its operand.
  if (node->op == CMPBE_OP_BITCAST) return findCubeFace(translator, cmpbep_node_get_operand(node, 0));
  bool movesLanes = node->op == CMPBE_OP_SWIZZLE || node->op == CMPBE_OP_COMBINE;
  // The walk ends at a node that moves no lanes, or at an undefined lane. The lookup gives null if
  // no face was recorded for that node, and callers must test for it.
  if (!movesLanes || !node->payload.lanes.defined(lane)) return translator.cubeFaces.lookup(node);
  // In a swizzle the selector is a lane of operand 0; in a combine it is the number of an operand,
  // and the lane stays the same. Lane 0 of a swizzle with selector 1, over a combine whose lane 1
  // selects operand 0, leads to lane 1 of that operand.
  unsigned selector = node->payload.lanes[lane];
  return node->op == CMPBE_OP_SWIZZLE ? findCubeFace(translator, cmpbep_node_get_operand(node, 0), selector)
                                      : findCubeFace(translator, cmpbep_node_get_operand(node, selector), lane);
}

// The value of the node has room for the two coordinates only, so the face word goes into
// cubeFaces under the node. This must happen before a texture operation or CUBE_FACE that uses the
// coordinates is translated, since findCubeFace reads it there.
Value* translateCubeCoordinates(Translator& translator, Node* node) {
  QuorIntrinsicBuilder& builder = translator.builder;
  Value* direction = translator.conform(translator.operand(node, 0), withLanes(builder.getFloatTy(), 3));
  Value* result = translator.call(Id::CubeCoordinates, {translator.lane(direction, 0), translator.lane(direction, 1),
                                                        translator.lane(direction, kThirdLane)});
  unsigned faceLane = translator.context.has_feature(gpu::Feature::Family_kelmarr) ? 0 : kFaceLane;
  translator.cubeFaces[node] = builder.CreateBitCast(translator.lane(result, faceLane), builder.getInt32Ty());
  return builder.CreateBitCast(extractLanes(builder, result, 0, 2), translator.typeOf(node));
}

// Builds one texture call by filling word_ and operands_ side by side. The word says which
// optional operands are present and the list holds them without names, so each bit set must go
// with its operand, added at the right place. An object serves for one call to build.
class TextureCallBuilder {
 public:
  // Members are initialised in the order of their declaration: isLookup and widened run here and
  // need node_, translator_ and builder_ to be set already. Operations that are not lookups drop
  // all traits, so they get no reference, layer or sample index.
  TextureCallBuilder(Translator& translator, Node* node, const SamplerShape& shape, DataClass data)
      : translator_(translator),
        builder_(translator.builder),
        node_(node),
        payload_(node->payload.texture),
        data_(data),
        traits_(isLookup() ? shape.traits : 0),
        dimensions_(payload_.tex_dims_override == 2 ? 2 : shape.dimensions),
        coordinates_(widened(kCoordinates)) {}

  Value* build() {
    // For a level query the compare field carries the inverse of payload_.clamps instead of the
    // shadow trait.
    word_.set(TextureWord::kOperation, getOperation())
        .set(TextureWord::kDimensions, dimensions_)
        .set(TextureWord::kArray, traits_ & kArray)
        .set(TextureWord::kCompare, node_->op == CMPBE_OP_TEX_LOD_QUERY ? !payload_.clamps : traits_ & kShadow)
        .set(TextureWord::kResultFormat, getResultFormat());
    // The order of these steps is the order of the operands: coordinates and resources, level,
    // reference, layer, offsets, and last the cube face.
    addCoordinatesAndResources();
    addLevel();
    if (traits_ & kShadow) add(translator_.lane(widened(kReference), 0));
    if (traits_ & kArray) addLayer();
    addOffsets();
    // In Cube mode the third coordinate lane was already added as the extra coordinate. Otherwise
    // the face comes from the recorded face words, and a failure is still conformed to an integer
    // so that the list can be completed.
    if (dimensions_ == kCube && payload_.coord_mode != lir::CoordMode::Cube) {
      Value* face = findCubeFace(translator_, cmpbep_node_get_operand(node_, kCoordinates));
      add(face ? face
               : translator_.conform(translator_.fail(node_, "its coordinates have no face"), builder_.getInt32Ty()));
    }

    if (!isLookup())
      return builder_.CreateBitCast(createCall(withLanes(builder_.getFloatTy(), 2)), translator_.typeOf(node_));
    // A lookup returns four lanes here whatever number of lanes the node has.
    return createCall(withLanes(is32Bit() ? builder_.getFloatTy() : builder_.getHalfTy(), 4));
  }

 private:
  Translator& translator_;
  QuorIntrinsicBuilder& builder_;
  Node* node_;
  const lir::TexturePayload& payload_;
  DataClass data_;
  uint8_t traits_;
  uint8_t dimensions_;
  Value* coordinates_;
  TextureWord word_;
  SmallVector<Value*, 12> operands_;

  bool isLookup() const { return node_->op != CMPBE_OP_TEX_LOD_QUERY && node_->op != CMPBE_OP_TEX_GRAD_DESC; }
  bool is32Bit() const { return !isLookup() || node_->type.size == lir::Size::B32; }
  bool isZero(Operand operand) const { return cmpbep_const_is_zero(cmpbep_node_get_operand(node_, operand)); }
  Value* createCall(Type* result) { return builder_.createTextureCall(result, word_, operands_); }
  void add(Value* scalar) { operands_.push_back(builder_.CreateBitCast(scalar, builder_.getInt32Ty())); }

  // The operand with lanes of 32 bits.
  Value* widened(Operand operand) {
    cmpbep_type type = cmpbep_type_with_size_class(cmpbep_node_get_operand(node_, operand)->type, lir::Size::B32);
    Value* value = translator_.operand(node_, operand);
    // Integers are extended with their sign, so a 16-bit offset of -1 is still -1 in 32 bits.
    return type.is_float() ? builder_.CreateFPCast(value, translator_.typeOf(type))
                           : builder_.CreateSExtOrTrunc(value, translator_.typeOf(type));
  }

  // A lane the vector lacks is replaced by lane 0. A 1D coordinate thereby fills the second of the
  // two fixed places too.
  Value* coordinate(unsigned lane) {
    return translator_.lane(coordinates_, lane < getLaneCount(coordinates_->getType()) ? lane : 0);
  }

  TextureOperation getOperation() const {
    if (node_->op == CMPBE_OP_TEX_LOD_QUERY) return TextureOperation::GradientsComputed;
    if (node_->op == CMPBE_OP_TEX_GRAD_DESC) return TextureOperation::GradientsGiven;
    // The comparison relies on the gather modes standing at the end of SampleMode, from
    // GatherCompare on.
    bool isFetch = node_->op == CMPBE_OP_TEX_FETCH || payload_.sample_mode >= lir::SampleMode::GatherCompare;
    return isFetch ? TextureOperation::Fetch : TextureOperation::Sample;
  }

  gpu::TextureResultFormat getResultFormat() const {
    using enum gpu::TextureResultFormat;
    if (!isLookup() || data_ == DataClass::Float) return is32Bit() ? F32 : F16;
    if (data_ == DataClass::Signed) return is32Bit() ? I32 : I16;
    return is32Bit() ? U32 : U16;
  }

  gpu::FetchMode getFetchMode() const {
    switch (payload_.sample_mode) {
      // A comparing gather reads red like a plain one; the compare field of the word tells them
      // apart.
      case lir::SampleMode::GatherCompare:
      case lir::SampleMode::GatherRed: return gpu::FetchMode::GatherRed;
      case lir::SampleMode::GatherGreen: return gpu::FetchMode::GatherGreen;
      case lir::SampleMode::GatherBlue: return gpu::FetchMode::GatherBlue;
      case lir::SampleMode::GatherAlpha: return gpu::FetchMode::GatherAlpha;
      default: return gpu::FetchMode::Texel;
    }
  }

  // The first test that holds decides, so the order matters: a table base or a constant handle is
  // settled before the defaults for textures and samplers come into play.
  uint8_t getTable(Operand operand) const {
    constexpr uint8_t kEsslOnSpirvTextureTable = 2, kDefaultTextureTable = 3, kDefaultSamplerTable = 4;
    const cmpbep_context& context = translator_.context;
    Node* handle = cmpbep_node_get_operand(node_, operand);
    if (!translator_.hasTables()) return TextureWord::kDynamicTable;
    if (operand == kSampler && node_->op == CMPBE_OP_TEX_FETCH && context.is_spirv()) return 0;
    if (handle->op == CMPBE_OP_TABLE_BASE) return kDescriptorTable;
    if (handle->is_constant()) return 0;
    if (context.options.essl_on_spirv) return operand == kTexture ? kEsslOnSpirvTextureTable : 0;
    return getSymbolTable(handle, operand == kTexture ? kDefaultTextureTable : kDefaultSamplerTable);
  }

  void addCoordinatesAndResources() {
    word_.set(TextureWord::kSamplerTable, getTable(kSampler)).set(TextureWord::kTextureTable, getTable(kTexture));
    // This assignment replaces the whole list, so it must precede every add. The two coordinates
    // keep their own type, while add casts later operands to 32-bit integers.
    operands_ = {coordinate(0), coordinate(1), translator_.wordOperand(node_, kSampler),
                 translator_.wordOperand(node_, kTexture)};
    if (dimensions_ == 3) add(coordinate(kThirdLane));

    if (node_->op == CMPBE_OP_TEX_GRAD_DESC) {
      // The derivatives along x stand in the place of the coordinates, and those along y in that of the level.
      Value* alongY = widened(kLevel);
      for (unsigned lane = 0; lane < std::max<unsigned>(dimensions_, 1); ++lane) add(translator_.lane(alongY, lane));
    } else if (payload_.coord_mode != lir::CoordMode::Plain) {
      word_.set(TextureWord::kExtraCoordinate, true);
      // Apart from Cube, the numeric value of the mode is itself the lane of the extra coordinate.
      add(coordinate(payload_.coord_mode == lir::CoordMode::Cube ? kThirdLane : to_underlying(payload_.coord_mode)));
    }
  }

  LodMode getLodMode() const {
    if (node_->op == CMPBE_OP_TEX_GRAD_DESC) return LodMode::Zero;
    if (node_->op == CMPBE_OP_TEX_SAMPLE_EXPLICIT) {
      // A gradient descriptor is recognised by its size alone, and this has to come before the
      // operand is read as a level.
      if (cmpbep_type_size_bytes(cmpbep_node_get_operand(node_, kLevel)->type) == sizeof(gpu::GradientDescriptor))
        return LodMode::GradientDescriptor;
      return isZero(kLevel) ? LodMode::Zero : LodMode::Explicit;
    }
    // For the remaining sampling opcodes, a level operand that is not constant zero is a bias.
    if (!isZero(kLevel)) return LodMode::Bias;
    // A computed level needs the differences between neighbouring pixels of a quad, so outside
    // fragment shaders, or without a quad, level zero is used.
    bool isComputed =
        node_->op == CMPBE_OP_TEX_SAMPLE && payload_.needs_quad && translator_.context.kind() == ShaderKind::Fragment;
    return isComputed ? LodMode::Computed : LodMode::Zero;
  }

  void addLevel() {
    // A fetch always carries its level, even zero. The other operations add one operand for an
    // explicit level or a bias, two for a gradient descriptor, and none for a zero or computed
    // level.
    if (getOperation() == TextureOperation::Fetch) {
      word_.set(TextureWord::kFetchMode, getFetchMode());
      return add(translator_.lane(widened(kLevel), 0));
    }
    LodMode mode = getLodMode();
    word_.set(TextureWord::kLodMode, mode);
    if (mode == LodMode::Explicit || mode == LodMode::Bias) add(translator_.lane(widened(kLevel), 0));
    if (mode != LodMode::GradientDescriptor) return;
    Value* words = builder_.CreateBitCast(translator_.operand(node_, kLevel), withLanes(builder_.getInt32Ty(), 2));
    add(translator_.lane(words, 0));
    add(translator_.lane(words, 1));
  }

  void addLayer() {
    constexpr double kHalf = 0.5;
    // An array coordinate needs all four lanes, because coordinate would silently give lane 0 for
    // a missing one.
    Value* layer = coordinate(kLayerLane);
    // Integer layers, and layers on other GPU families, go in with their bits unchanged.
    if (!layer->getType()->isFloatTy() || !translator_.context.has_feature(gpu::Feature::Family_vestrel))
      return add(layer);
    if (translator_.context.is_spirv())
      return add(translator_.call(Id::ToUnsignedNearest, layer, builder_.getInt32Ty()));
    // Adding a half and cutting off the fraction rounds to the nearest layer: 1.7 becomes 2.2 and
    // then 2.
    Value* rounded = builder_.CreateFAdd(layer, ConstantFP::get(layer->getType(), kHalf));
    add(translator_.call(Id::ToUnsignedTowardZero, rounded, builder_.getInt32Ty()));
  }

  void addOffsets() {
    using gpu::TexelOffsets;
    // A multisampled lookup goes on even with a zero offset, as its sample index travels in this
    // operand.
    if (!isLookup() || (isZero(kOffset) && !(traits_ & kMultisample))) return;
    word_.set(TextureWord::kHasOffsets, true);
    if (traits_ & kMultisample) {
      return add(builder_.CreateShl(builder_.CreateBitCast(coordinate(kThirdLane), builder_.getInt32Ty()),
                                    TexelOffsets::kSample.first));
    }
    Value* offsets = widened(kOffset);
    Value* packed = builder_.getInt32(0);
    for (unsigned axis = 0; axis < std::max<unsigned>(dimensions_, 1); ++axis) {
      // The mask keeps a negative offset inside its field as two's complement. Without it, the
      // sign bits of one axis would spill into the fields above.
      Value* offset = builder_.CreateAnd(translator_.lane(offsets, axis), TexelOffsets::axis(axis).max());
      packed = builder_.CreateOr(builder_.CreateShl(offset, TexelOffsets::axis(axis).first), packed);
    }
    add(packed);
  }
};

Value* translateTextureOperation(Translator& translator, Node* node) {
  auto kind = static_cast<SamplerTypeCode>(node->payload.texture.sampler_type);
  for (const SamplerShape& shape : kSamplerShapes) {
    auto data = find(shape.kinds, kind);
    // The position in the row gives the data class, so the second entry, an Int sampler, has index
    // 1.
    if (kind != SamplerTypeCode::None && data != shape.kinds.end()) {
      return TextureCallBuilder(translator, node, shape, static_cast<DataClass>(data - shape.kinds.begin())).build();
    }
  }
  return translator.fail(node, "its sampler is of no known type");
}

}  // namespace

// Returns null for an opcode that is neither a texture operation nor one of the two cube
// operations.
Value* translateTexture(Translator& translator, Node* node) {
  if (cmpbep_opcode_is_texture(node->op)) return translateTextureOperation(translator, node);
  if (node->op == CMPBE_OP_CUBE_COORD) return translateCubeCoordinates(translator, node);
  if (node->op != CMPBE_OP_CUBE_FACE) return nullptr;
  Value* face = findCubeFace(translator, cmpbep_node_get_operand(node, 0));
  // A logical shift leaves just the face number, so 0xA0000000 gives 5.
  return face ? translator.builder.CreateLShr(face, kFaceShift)
              : translator.fail(node, "its operand is no cube coordinate");
}

}  // namespace quor::to_llvm
