// Tells alias analysis which of the GPU's memory operations cannot depend on each other: those of different kinds by
// alias scopes, and those of one kind on different targets, attributes or texels by tags and further scopes.

#include <llvm/ADT/MapVector.h>
#include <llvm/IR/MDBuilder.h>

#include "compiler/codegen/passes/pass_support.h"
#include "compiler/target/registries.h"

using namespace llvm;

namespace quor {
namespace {

using Id = VestrelIntrinsic;

// Turning this off loses only the separation of images and texels from each other. A store to a
// texel still counts as Images, so the scopes between kinds keep working.
Vestrel::Option<bool> analyseImages("quor-image-alias-analysis", cl::Hidden, cl::init(true),
                                    cl::desc("Enable image alias analysis."));

// The values index both kScopeNames and the groups array in runOnModule, so a new group needs its
// name at the same position, before kGroupCount.
enum Group : unsigned { TileLoads, TileStores, Attributes, Images, SideEffects, Blends, Discards, kGroupCount };
constexpr StringLiteral kScopeNames[kGroupCount] = {"Scope LD Tile", "Scope ST Tile",     "Scope Attributes",
                                                    "Scope Images",  "Scope SideEffects", "Scope Blends",
                                                    "Scope Discards"};
constexpr std::pair<Group, Group> kIndependentGroups[] = {
    {TileStores, SideEffects}, {TileLoads, SideEffects},  {Images, TileStores}, {Images, TileLoads},
    {TileLoads, Discards},     {Attributes, SideEffects}, {Images, Attributes}, {Blends, SideEffects},
    {Images, Blends},          {Discards, Discards}};

// Extends the list the access already has, since one access can collect scopes from several
// domains and pairs. An empty list adds nothing, so the first image or value in a sequence gets no
// noalias node.
void addScopes(Instruction& access, unsigned kind, ArrayRef<Metadata*> scopes) {
  if (!scopes.empty())
    access.setMetadata(kind, MDNode::concatenate(access.getMetadata(kind), MDNode::get(access.getContext(), scopes)));
}

// Accesses under one root with different numbers do not alias.
void tagAccess(Instruction& access, StringRef root, StringRef name, uint64_t number) {
  // Each number yields a struct type node of its own, with its single field at that number as
  // offset. TBAA finds neither struct inside the other, hence no alias; equal numbers give the
  // same node and may alias. Accesses under different roots are still taken to alias, which is why
  // separate kinds need scopes.
  MDBuilder builder(access.getContext());
  MDNode* type = builder.createTBAANode(name, builder.createTBAARoot(root));
  MDNode* base = builder.createTBAAStructTypeNode("attraccess", {{type, number}});
  access.setMetadata(LLVMContext::MD_tbaa, builder.createTBAAStructTagNode(base, type, number));
}

void tagTileAccess(Instruction& access, Value* place) {
  constexpr unsigned kMaxSamples = 16;
  auto* constant = dyn_cast<ConstantInt>(place);
  // A place that is not constant or is out of range stays without a tag, so TBAA keeps it
  // dependent on every other tile access.
  if (!constant || !constTopByteIsFF(*constant) || constByte1(*constant) >= kMaxRenderTargets ||
      constByte0(*constant) >= kMaxSamples) {
    return;
  }
  // The low 16 bits hold the target in byte 1 and the sample in byte 0, so target 2 with sample 3
  // gives 0x0203 = 515. Two samples of one target therefore count as different places.
  tagAccess(access, "TBAA Tiles", "tile", constLow16(*constant));
}

void tagBlend(Instruction& access, Value* target) {
  if (auto* constant = dyn_cast<ConstantInt>(target))
    tagAccess(access, "TBAA Blend", "blend", constant->getZExtValue());
}

// Numbers the elements of the attribute symbols of each resource table, as far as a table's numbers go.
class AttributeTagger {
 public:
  // Tags the access when `index` is an attribute index that the table's numbers reach; returns whether it did.
  // `mayBeWritten` says whether the attributes of a table can change while the shader runs.
  bool tagAttributeRead(Instruction& access, Value* index, function_ref<bool(uint32_t table)> mayBeWritten) {
    // Every table owns 32 consecutive numbers, so slots of different tables cannot collide as long
    // as no table hands out more than that.
    constexpr uint32_t kSlotsPerTable = 32;
    IntrinsicOffset element = matchIntrinsicOffset(index, Id::AttributeIndexOf);
    if (!element) return false;
    SymbolRef symbol = getSymbolOperand(*element.call);
    uint32_t table = getSymbolSrtIndex(symbol), size = getSymbolArraySize(symbol);
    // An offset past the end of the symbol would land on the slots of the next symbol and wrongly
    // separate the access from its real neighbours, so it gets no tag.
    if (element.offset >= size) return false;
    if (!bases_.count(symbol.node())) {
      uint32_t& used = usedSlots_[table];
      // The subtraction cannot wrap, because used never exceeds 32. A symbol that does not fit is
      // not stored, so its accesses all stay untagged, while a smaller symbol seen later can still
      // take the room left.
      if (size > kSlotsPerTable - used) return false;
      bases_[symbol.node()] = std::exchange(used, used + size);
    }
    // If table 1 first shows a symbol of 8 elements and then one of 4, their bases are 0 and 8,
    // and element 2 of the second gets slot 1 * 32 + 8 + 2 = 42.
    uint64_t slot = uint64_t{table} * kSlotsPerTable + bases_[symbol.node()] + element.offset;
    access.setMetadata(LLVMContext::MD_tbaa, getAttributeAccessTag(access.getContext(), slot, !mayBeWritten(table)));
    return true;
  }

 private:
  // Bases depend on the order in which symbols are met, so reads and stores have to go through the
  // same tagger for their numbers to agree.
  DenseMap<MDNode*, uint32_t> bases_;
  std::map<uint32_t, uint32_t> usedSlots_;
};

class ImageScopes {
 public:
  // Without a known image symbol nothing is recorded, and the access is then separated from other
  // kinds alone. The offset into the symbol is dropped, so elements of one image array are treated
  // as one image.
  void recordImageAccess(Instruction& access, const CallInst& address) {
    IntrinsicOffset image = matchIntrinsicOffset(address.getArgOperand(2), Id::TextureIndexOf);
    if (!image) return;
    QuorImageAccess record{&access};
    for (unsigned axis = 0; axis < kAxes; ++axis) {
      // Arguments 0 and 1 hold two coordinates each, so axis 3 is lane 1 of argument 1. A lane
      // whose inserted scalar is not found, or is not constant, leaves null.
      record.coordinates[axis] =
          dyn_cast_or_null<ConstantInt>(findInsertedLane(address.getArgOperand(axis / 2), axis % 2));
    }
    accesses_[getSymbolOperand(*image.call).node()].push_back(record);
  }

  // Has to run once all accesses are recorded, as it empties the map and compares each image with
  // those before it.
  void applyImageScopes(LLVMContext& context) {
    MDBuilder builder(context);
    auto images = accesses_.takeVector();
    // Putting restrict images first lets every other image see all their scopes in `earlier`. With
    // restrict R1 and R2 and plain N, R2 gets noalias {R1} and N gets {R1, R2}. Two plain images
    // are never separated, because neither has a scope.
    std::stable_partition(images.begin(), images.end(), [](const auto& image) { return isRestrict(image.first); });
    SmallVector<Metadata*, 4> earlier;
    for (auto& [symbol, accesses] : images) {
      // Images have no indices yet, so their names tell them apart.
      std::string name = SymbolRef(symbol).name().str();
      // This must come before the image's own scope joins `earlier`; otherwise its accesses would
      // be declared independent of each other.
      for (QuorImageAccess& access : accesses) addScopes(*access.instruction, LLVMContext::MD_noalias, earlier);
      if (isRestrict(symbol)) {
        earlier.push_back(builder.createAliasScope("RestrictScope:" + name,
                                                   builder.createAliasScopeDomain("Quor Restrict Image Domain")));
        for (QuorImageAccess& access : accesses)
          addScopes(*access.instruction, LLVMContext::MD_alias_scope, earlier.back());
      }
      for (unsigned axis = 0; axis < kAxes; ++axis) {
        // Every axis of every image has its own domain, because the alias check needs just one
        // domain in which all scopes of one access are in the other's noalias list. Texels (1, 5)
        // and (2, 5) differ on axis 0, which is enough. In a shared domain the equal scope of axis
        // 1 would hide that.
        separateByCoordinate(builder,
                             builder.createAliasScopeDomain("CstCoordScope:" + name + ":" + std::to_string(axis)),
                             accesses, axis);
      }
    }
  }

 private:
  static constexpr unsigned kAxes = 4;

  struct QuorImageAccess {
    Instruction* instruction;
    std::array<ConstantInt*, kAxes> coordinates = {};  // Null where not constant.
  };

  static bool isRestrict(MDNode* symbol) { return SymbolRef(symbol)->symd->sym_restrict; }

  // Gives each constant value on this axis a scope, and marks its accesses as not aliasing those
  // of the smaller values. For values 0, 3 and 7, the accesses at 7 get noalias {0, 3}. Accesses
  // with an unknown coordinate get nothing and may still alias all of them.
  static void separateByCoordinate(MDBuilder& builder, MDNode* domain, ArrayRef<QuorImageAccess> accesses,
                                   unsigned axis) {
    std::map<uint64_t, SmallVector<Instruction*, 2>> byValue;
    for (const QuorImageAccess& access : accesses) {
      if (ConstantInt* coordinate = access.coordinates[axis])
        byValue[coordinate->getZExtValue()].push_back(access.instruction);
    }
    SmallVector<Metadata*, 4> earlier;
    for (const auto& [value, group] : byValue) {
      Metadata* scope = builder.createAliasScope(std::to_string(value), domain);
      for (Instruction* access : group) {
        addScopes(*access, LLVMContext::MD_alias_scope, scope);
        addScopes(*access, LLVMContext::MD_noalias, earlier);
      }
      // Added after the loop over the group, so accesses with the same coordinate stay dependent.
      earlier.push_back(scope);
    }
  }

  // Iterates in insertion order, so the metadata does not depend on the addresses of the symbol
  // nodes.
  MapVector<MDNode*, SmallVector<QuorImageAccess, 4>> accesses_;
};

// The accesses of one kind, and the scope that tells other kinds apart from them.
struct QuorMemAccessGroup {
  SmallVector<Instruction*, 8> instructions;
  MDNode* scope = nullptr;

  // Made on first need, when every access of the group takes it as its only scope.
  MDNode* getScope(MDBuilder& builder, MDNode* domain, StringRef name) {
    // Later calls return here without touching the instructions, so the group must be complete
    // before the first call.
    if (scope) return scope;
    scope = builder.createAliasScope(name, domain);
    MDNode* list = MDNode::get(scope->getContext(), {scope});
    for (Instruction* access : instructions) access->setMetadata(LLVMContext::MD_alias_scope, list);
    return scope;
  }
};

class Classifier {
 public:
  explicit Classifier(const Module& module)
      : stage_(getStageIndex(module)),
        isGraphics_(stage_ != Stage::None && !isKernelLanguage(getStageLanguage(module))) {}

  // Tags the access, and returns its group if it has one.
  std::optional<Group> classify(Instruction& access) {
    switch (getBaseIntrinsic(&access)) {
      case Id::LoadTile:
      case Id::LoadTileUnwritten:
      case Id::LoadTileDepth:
      case Id::LoadTileStencil: tagTileAccess(access, access.getOperand(0)); return TileLoads;
      case Id::StoreTile: tagTileAccess(access, access.getOperand(1)); return TileStores;
      case Id::Blend:
      case Id::BlendUnsigned: tagBlend(access, access.getOperand(1)); return Blends;
      case Id::StoreBlended: tagBlend(access, access.getOperand(3)); return Blends;
      case Id::EmitDepth:
      case Id::EmitStencil:
      // Depth and stencil take the number just past the last render target, which keeps them apart
      // from the blends to colour targets but not from each other.
      case Id::EmitDepthStencil: tagBlend(access, IRBuilder<>(&access).getInt32(kMaxRenderTargets)); return Blends;
      case Id::LoadAttribute:
      case Id::LoadAttributeUnsigned:
      case Id::LoadIndexAttribute:
        // The callback answers whether the attribute can change: in compute and outside graphics
        // it can, in tessellation control for tables other than 0 and for outputs, and in the
        // other graphics stages it cannot.
        attributes_.tagAttributeRead(access, access.getOperand(0), [&](uint32_t table) {
          return !isGraphics_ || stage_ == Stage::Compute ||
                 (stage_ == Stage::TessControl && (table != 0 || isOutput(access.getOperand(0))));
        });
        return Attributes;
      case Id::StoreConverted:
      case Id::StoreConvertedUnsigned: return classifyStore(access, access.getOperand(1));
      case Id::Discard: return Discards;
      // Having no group means neither scope nor noalias entry, so these remain ordered with every
      // other access. Atomics end up the same way in the default case.
      case Id::AlphaTest:
      case Id::Barrier: return std::nullopt;
      default: return access.mayReadOrWriteMemory() && !access.isAtomic() ? std::optional(SideEffects) : std::nullopt;
    }
  }

  ImageScopes images;

 private:
  // Runs from the callback that tagAttributeRead calls after the same match has succeeded on the
  // same index, so the match is not tested again.
  static bool isOutput(Value* index) {
    return getSymbolOperand(*matchIntrinsicOffset(index, Id::AttributeIndexOf).call).addressSpace() !=
           AddressSpace::Attribute;
  }

  // Attributes and texels are recognised by the intrinsic that makes the address. Any other
  // address falls into SideEffects, the group of ordinary memory accesses.
  Group classifyStore(Instruction& store, Value* address) {
    if (CallInst* element = asIntrinsicCall(address, kAttributeAddresses)) {
      attributes_.tagAttributeRead(store, element->getArgOperand(0), [](uint32_t) { return true; });
      return Attributes;
    }
    CallInst* texel =
        asIntrinsicCall(address, {Id::ImageAddressF16, Id::ImageAddressF32, Id::ImageAddressS32, Id::ImageAddressU32});
    if (texel && analyseImages) images.recordImageAccess(store, *texel);
    return texel ? Images : SideEffects;
  }

  // Must be declared before isGraphics_, whose initialiser reads it.
  Stage stage_;
  bool isGraphics_;
  AttributeTagger attributes_;
};

struct MemDeps : QuorPass<MemDeps, ModulePass> {
  // The pass adds nothing but metadata, so blocks and branches stay as they were.
  void getAnalysisUsage(AnalysisUsage& usage) const override { usage.setPreservesCFG(); }

  bool runOnModule(Module& module) override {
    Classifier classifier(module);
    std::array<QuorMemAccessGroup, kGroupCount> groups;
    for (Function& function : module) {
      for (Instruction& instruction : instructions(function)) {
        if (std::optional<Group> group = classifier.classify(instruction))
          groups[*group].instructions.push_back(&instruction);
      }
    }
    // Image scopes need the accesses of the whole module, so this waits until classification has
    // finished.
    classifier.images.applyImageScopes(module.getContext());

    MDBuilder builder(module.getContext());
    MDNode* domain = builder.createAliasScopeDomain("Quor Dependency Domain");
    for (auto [first, second] : kIndependentGroups) {
      // With one side missing there is nothing to separate, and no scope is made.
      if (groups[first].instructions.empty() || groups[second].instructions.empty()) continue;
      Metadata* scope = groups[second].getScope(builder, domain, kScopeNames[second]);
      for (Instruction* access : groups[first].instructions) addScopes(*access, LLVMContext::MD_noalias, scope);
    }
    return true;
  }
};

}  // namespace

Pass* createQuorMemDepsPass() { return new MemDeps; }

}  // namespace quor
