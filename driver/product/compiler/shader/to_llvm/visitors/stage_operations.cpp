// What the GPU tells an invocation, exchanges between lanes, and the operations that end a fragment.

#include "compiler/shader/to_llvm/translator.h"
#include "gpu/isa/inactive_values.h"

using namespace llvm;

namespace quor::to_llvm {
namespace {

using gpu::TileAddress;

constexpr unsigned kDimensions = 3;
// Upper limit that getCluster puts on its code, standing for 2 << 3 = 16 lanes. A payload cluster
// of 1 gives code 0, or two lanes, and 4 or more gives 3. A cluster of 0 wraps round in the
// unsigned subtraction and so also ends at 3.
constexpr uint32_t kWholeWarp = 3;

// The GPU's code for the cluster of an exchange, which has 2 << code lanes.
uint32_t getCluster(Node* node) { return std::min(node->payload.subgroup.cluster - 1, kWholeWarp); }

// Translates a single node. visit picks an intrinsic by opcode, and the private helpers deal with
// the opcodes whose operands or result need shaping first. Operands are read through op, which
// gives the translated value, or through word, which goes by wordOperand. An opcode that is not
// listed yields null and emits nothing.
class StageOperationVisitor {
 public:
  StageOperationVisitor(Translator& translator, Node* node)
      : translator_(translator), builder_(translator.builder), context_(translator.context), node_(node) {}

  Value* visit() {
    switch (node_->op) {
      case CMPBE_OP_VERTEX_ID: return call(Id::VertexId);
      case CMPBE_OP_INSTANCE_ID: return call(Id::InstanceId);
      // Only with MallocedIDVS does the output index have an intrinsic of its own; otherwise it is
      // the vertex ID.
      case CMPBE_OP_OUTPUT_VERTEX_INDEX:
        return call(context_.has_feature(gpu::Feature::MallocedIDVS) ? Id::OutputIndex : Id::VertexId);
      case CMPBE_OP_LANE_INDEX: return call(Id::LaneId);
      case CMPBE_OP_PRIMITIVE_ID: return call(Id::PrimitiveId);
      case CMPBE_OP_LAYER_ID: return call(Id::LayerId);
      case CMPBE_OP_CUMULATIVE_COVERAGE: return call(Id::Coverage);
      case CMPBE_OP_RASTERIZER_COVERAGE: return call(Id::SampleWord);
      case CMPBE_OP_SAMPLE_POSITIONS: return call(Id::SamplePositions);
      case CMPBE_OP_PIXEL_POSITION: return getPixelPosition();
      // The mask counts through both operands in turn, so with two lanes in each, index 2 is the
      // first lane of LocalIdZ.
      case CMPBE_OP_LOCAL_ID:
        return builder_.CreateShuffleVector(call(Id::LocalIdXY), call(Id::LocalIdZ), ArrayRef<int>{0, 1, 2});
      case CMPBE_OP_WORKGROUP_ID:
      case CMPBE_OP_GLOBAL_ID: return getIdVector();

      case CMPBE_OP_DERIVATIVE: return call(getDerivative(), op(0));
      case CMPBE_OP_SHUFFLE: return shuffle();
      case CMPBE_OP_BALLOT: return ballot();
      case CMPBE_OP_VARIANT_SELECT:
        return call(Id::SelectIfAllVariants, {op(0), op(1), builder_.getInt32(node_->payload.index)});
      case CMPBE_OP_VIEWPORT_TRANSFORM:
        // The store of the position applies it.
        getInternalUniform(translator_, BuiltinId::ViewportTransform);
        // The position passes through unchanged, and the uniform fetched above is not used as a
        // value here.
        return op(0);
      case CMPBE_OP_COLOR_TRANSFORM: return transformColour();

      case CMPBE_OP_DISCARD: return call(Id::Discard, translator_.conform(op(0), builder_.getInt1Ty()));
      case CMPBE_OP_ATEST: return call(Id::AlphaTest, {op(0), word(1)});
      case CMPBE_OP_ZS_EMIT: return emitDepthStencil();
      case CMPBE_OP_BLEND: return call(Id::Blend, {op(0), word(1), word(2)});
      case CMPBE_OP_BLEND_UNSIGNED: return call(Id::BlendUnsigned, {op(0), word(1), word(2)});
      case CMPBE_OP_BLEND_STORE: return call(Id::StoreBlended, {op(0), word(1), word(2), word(3)});
      case CMPBE_OP_LD_TILE: return loadTile();
      // The value to store is the last operand of the node but the first of the intrinsic.
      // Operands 0 and 1 are folded into the tile address.
      case CMPBE_OP_ST_TILE: return call(Id::StoreTile, {op(4), getTileAddress(), word(2), word(3)});
      case CMPBE_OP_JUMP_INDIRECT: return jump();
      default: return nullptr;
    }
  }

 private:
  Translator& translator_;
  QuorIntrinsicBuilder& builder_;
  const cmpbep_context& context_;
  Node* node_;

  Value* op(unsigned index) { return translator_.operand(node_, index); }
  Value* word(unsigned index) { return translator_.wordOperand(node_, index); }
  CallInst* call(Id id, ArrayRef<Value*> operands = {}, Type* type = nullptr) {
    return translator_.call(id, operands, type);
  }

  // A node typed as one 32-bit lane gets the same bits as a single integer, with no conversion of
  // the coordinates. Other types get the intrinsic's result as it is.
  Value* getPixelPosition() {
    Value* position = call(Id::PixelPosition);
    return node_->type.lanes == 1 && node_->type.size == lir::Size::B32
               ? builder_.CreateBitCast(position, builder_.getInt32Ty())
               : position;
  }

  Value* getIdVector() {
    SmallVector<Value*, kDimensions> lanes;
    for (unsigned axis = 0; axis < kDimensions; ++axis) {
      // With this hardware issue, an axis whose workgroup size is at most 1 reads the group ID in
      // place of the global ID. The two agree there because the local ID can only be 0. For a size
      // of 8, 8, 1, x and y still use GlobalId and z uses WorkGroupId.
      bool isOfGroup = node_->op == CMPBE_OP_WORKGROUP_ID ||
                       (context_.has_issue(gpu::HwIssue::UnitWorkgroupDimension) &&
                        cmpbep_metadata_get_int(context_.metadata(), lir::key::kWorkgroupSize[axis]) <= 1);
      lanes.push_back(call(isOfGroup ? Id::WorkGroupId : Id::GlobalId, builder_.getInt32(axis)));
    }
    return buildVector(builder_, lanes);
  }

  Id getDerivative() const {
    const lir::TexturePayload& payload = node_->payload.texture;
    if (payload.is_y) return payload.is_fine ? Id::DerivativeYFine : Id::DerivativeYCoarse;
    return payload.is_fine ? Id::DerivativeXFine : Id::DerivativeXCoarse;
  }

  Value* shuffle() {
    using Word = LaneShuffleWord;
    const lir::SubgroupPayload& payload = node_->payload.subgroup;
    // The search leaves out the last entry, so an identity that is not found returns the position
    // of that entry instead of one past the table. In a table of four, a miss gives index 3, and
    // the index put in the control word stays in range.
    const auto* identity = std::find_if(std::begin(gpu::isa::kInactiveValues), std::end(gpu::isa::kInactiveValues) - 1,
                                        [&](const auto& entry) { return entry.second == payload.identity; });
    // Lane operations numbered above Shift are encoded as Shift. The cluster and the index of the
    // identity share the same constant word.
    Word control = Word()
                       .set(Word::kAccess, static_cast<Word::Access>(std::min<uint32_t>(
                                               payload.lane_operation, to_underlying(Word::Access::Shift))))
                       .set(Word::kCluster, getCluster(node_))
                       .set(Word::kIdentity, identity - gpu::isa::kInactiveValues);
    return call(Id::LaneShuffle, {op(0), word(1), builder_.getInt32(control.bits)});
  }

  // Makes one Ballot call for each lane of the result. Each lane of operand 0 is a predicate of
  // its own, brought to 32 bits first, and all calls use the same cluster.
  Value* ballot() {
    SmallVector<Value*, 4> lanes;
    for (unsigned lane = 0; lane < node_->type.lanes; ++lane) {
      Value* predicate = translator_.conform(translator_.lane(op(0), lane), builder_.getInt32Ty());
      lanes.push_back(call(Id::Ballot, {predicate, builder_.getInt32(getCluster(node_))}));
    }
    return buildVector(builder_, lanes);
  }

  Value* transformColour() {
    // The count is checked before word(1) is read, as a node with one operand has no coefficients
    // to fetch.
    if (node_->operands.size() < 2) return translator_.fail(node_, "it has no coefficients");
    return call(Id::TransformColour, {translator_.conform(op(0), withLanes(builder_.getHalfTy(), 4)), word(1)});
  }

  // An undefined operand means that the shader does not write that value, and its presence selects
  // the intrinsic. With neither present no call is made and operand 2 itself is the result, so
  // users of this node still have a value.
  Value* emitDepthStencil() {
    auto isAbsent = [&](unsigned index) { return cmpbep_node_get_operand(node_, index)->op == CMPBE_OP_UNDEFINED; };
    // These are lambdas so that a conversion is emitted only for an operand that is present.
    auto depth = [&] { return translator_.conform(op(0), builder_.getFloatTy()); };
    auto stencil = [&] { return translator_.conform(op(1), builder_.getInt8Ty()); };
    if (isAbsent(0) && isAbsent(1)) return word(2);
    if (isAbsent(0)) return call(Id::EmitStencil, {stencil(), word(2)});
    if (isAbsent(1)) return call(Id::EmitDepth, {depth(), word(2)});
    return call(Id::EmitDepthStencil, {depth(), stencil(), word(2)});
  }

  // Moves the target into its field and ORs in operand 1 unshifted, so that word must already have
  // its bits in place and must not overlap the target or Y fields.
  Value* getTileAddress() {
    Value* target = builder_.CreateShl(word(0), TileAddress::kTarget.first);
    return builder_.CreateOr(builder_.CreateOr(target, word(1)), TileAddress::kY.encode(TileAddress::kOwnPixel));
  }

  // Whether the target is an input attachment that fused subpasses may have left in the tile, and this one does not
  // write.
  bool isUnwrittenAttachment(uint8_t target) const {
    constexpr unsigned kResourceMaskBits = 64;
    // The target must be constant because loadTile passes 0 for one that is not, which would test
    // the wrong bit. The remainder is taken before the shift, so target 5 tests bit 5 and the
    // shift stays below 64.
    return context_.has_feature(gpu::Feature::SubpassFusion) && context_.options.improved_subpass_fusion &&
           context_.is_spirv() && cmpbep_node_get_operand(node_, 0)->is_constant() &&
           !(cmpbep_metadata_get_int(context_.metadata(), lir::key::kWrittenResources) >> target % kResourceMaskBits &
             1);
  }

  Value* loadTile() {
    // A target known only at run time counts as 0 and so as colour. This affects just the choice
    // of intrinsic, since getTileAddress uses the real operand.
    uint8_t target = cmpbep_node_get_operand(node_, 0)->is_constant()
                         ? cmpbep_const_get_lane_int(cmpbep_node_get_operand(node_, 0))
                         : 0;
    bool isColour = target < TileAddress::kStencilTarget;
    // Beyond the colour targets, the type of the result tells depth, which is float, from stencil.
    Id id = node_->type.is_float() ? Id::LoadTileDepth : Id::LoadTileStencil;
    if (isColour) id = isUnwrittenAttachment(target) ? Id::LoadTileUnwritten : Id::LoadTile;
    CallInst* load = call(id, {getTileAddress(), word(2), word(3)}, translator_.memoryTypeOf(node_->type));
    if (node_->payload.index) markOmitDependencySlot(*load, /*forSlot7=*/isColour);
    return load;
  }

  // Operand 0 holds the two words of the argument, and the address.
  Value* jump() {
    // Serves both as the number of lanes that make up the 64-bit argument, lanes 0 and 1, and as
    // the lane of the address behind them.
    constexpr unsigned kAddressLane = 2;
    Value* argument = builder_.CreateBitCast(extractLanes(builder_, op(0), 0, kAddressLane), builder_.getInt64Ty());
    Type* callee = FunctionType::get(builder_.getVoidTy(), builder_.getInt64Ty(), /*isVarArg=*/false)->getPointerTo();
    CallInst* jump = call(Id::JumpWithPreloads,
                          {builder_.CreateIntToPtr(translator_.lane(op(0), kAddressLane), callee), argument, word(1)});
    // Control does not come back from the callee, and LLVM may treat whatever follows the call as
    // unreachable.
    jump->setDoesNotReturn();
    return jump;
  }
};

}  // namespace

Value* translateStageOperation(Translator& translator, Node* node) {
  return StageOperationVisitor(translator, node).visit();
}

}  // namespace quor::to_llvm
