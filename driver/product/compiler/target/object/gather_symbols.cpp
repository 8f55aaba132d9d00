// Gathers the symbols of a stage's interface into the object: its inputs, outputs, uniforms and blocks, with the
// uniforms through which the code finds its storage buffers, and the symbols that stay out of the tables.

#include "compiler/target/object/gather_symbols.h"

#include "compiler/program/symbols.h"
#include "compiler/target/mc/qbs2_builder.h"
#include "cutils/bit_field.h"

using namespace llvm;

namespace quor {
namespace {

// Builds the tables of a stage's interface from the module's symbols. gatherSymbols drives one
// SymbolGatherer through the lists; each listed symbol becomes a chunk in the pool, and a fill
// registered with the builder adds the places in the code that refer to it. The order matters:
// gathering the uniforms may set the flag that gives storage blocks their addresses, and the
// entries' register locations are taken from the finished uniform list. gatherTransformFeedback is
// called separately and needs the finished output list.
constexpr uint32_t kMaxUniformBuffers = 50;
// The uniforms through which the code finds its storage buffers and their sizes.
constexpr uint32_t kStorageAddressSemantics = 1;
constexpr uint32_t kStorageSizeSemantics = 2;

// Looks into nested structs, so a single Active field deep inside is enough for the whole block.
bool blockHasMarkedMember(std::span<const cmpbe_chunk_TPSE> members) {
  return any_of(members, [](const cmpbe_chunk_TPSE& member) {
    return member.flags.has(SymbolFlag::Active) ||
           (member.type.tpst && blockHasMarkedMember(member.type.tpst->members()));
  });
}

// The block that a symbol is, or is an array of.
const cmpbe_chunk_TPIB* getBlock(SymbolRef symbol) {
  return symbol->type.tpar ? symbol->type.tpar->element_type.tpib : symbol->type.tpib;
}

// Tells which uniforms stay out of the table. A hidden block is out, a block that is not packed is
// in, and a packed block is out unless one of its members is Active. What remains, plain uniforms
// included, is out only when it has no address and its name starts with "gl_".
bool excludeSymbol(SymbolRef uniform) {
  if (const cmpbe_chunk_TPIB* block = getBlock(uniform)) {
    if (uniform->flags.has(SymbolFlag::Hidden)) return true;
    if (!block->layout.has(BlockLayout::Packed)) return false;
    if (!blockHasMarkedMember(block->members())) return true;
  }
  return !uniform.hasAddress() && uniform.name().startswith("gl_");
}

bool belongsTo(SymbolRef symbol, uint32_t space) {
  uint32_t own = symbol.addressSpace();
  // The two tessellation spaces also take symbols from the ordinary interface, so these tests have
  // to come before the one for equal spaces.
  if (own == AddressSpace::Varying && space == AddressSpace::TessControlOutput) return true;
  if (own == AddressSpace::Attribute && space == AddressSpace::TessEvaluationInput) return true;
  if (own != space) return false;
  return space != AddressSpace::Uniform || !excludeSymbol(symbol);
}

// The innermost type is asked, so an array of storage blocks counts as well.
bool isStorageBlock(SymbolRef symbol) {
  const cmpbe_chunk_TPIB* block = symbol->type.innermost().tpib;
  return symbol.addressSpace() == AddressSpace::Global && block && block->kind == cmpbe_chunk_TPIB_kind::Storage;
}

Flags<SymbolFlag> getChunkFlags(SymbolRef symbol, bool keepsAddress) {
  using enum SymbolFlag;
  // Only these flags pass through unchanged. HasLocation, Active and TexelFetchOnly are worked out
  // below, whatever the module's symbol says of them, apart from the last, which also needs the
  // symbol's own flag.
  Flags<SymbolFlag> flags = symbol->flags & Flags{Invariant, ViewDependent, ReadFromMemory, Used, PerPatch, Captured};
  // Active means that the symbol keeps its address, or that it is used and its innermost type has
  // a tpac, which counts even without an address.
  return flags.set(HasLocation, symbol->location != kNoSymbolLocation)
      .set(Active, keepsAddress || (flags.has(Used) && symbol->type.innermost().tpac))
      .set(TexelFetchOnly, symbol->flags.has(TexelFetchOnly | Used) && symbol.addressSpace() == AddressSpace::Sampler);
}

// When the object is written: the places in the code that refer to the symbol of `chunk`.
void fillReferences(cmpbe_chunk_SYMB& chunk, ArrayRef<QBS2ExternalRef> references, LinearMemoryPool& pool) {
  SmallVector<cmpbe_chunk_FIXP, 4> places;
  for (const QBS2ExternalRef& reference : references)
    places.push_back({to_underlying(reference.kind), reference.offset, reference.addend, reference.high});
  pool.assign(chunk.fixp, chunk.nof_fixp, places);
}

class SymbolGatherer {
 public:
  SymbolGatherer(QBS2Builder& builder, const Module& module)
      : builder_(builder), pool_(getMetadataPool(module)), symbols_(getSymbols(module)) {}

  // Inputs, outputs or uniforms. Uniforms may tell that the shader reaches its storage blocks.
  void gatherSymbolList(cmpbe_chunk_SSYM& list, uint32_t space) {
    auto isListed = [&](SymbolRef symbol) {
      if (!belongsTo(symbol, space)) return false;
      // Only uniforms that are listed count; an excluded one does not give the storage blocks
      // their addresses.
      if (space == AddressSpace::Uniform) noteStorageAccess(symbol);
      return true;
    };
    fillList(list, isListed, [](SymbolRef symbol) { return symbol.hasAddress(); });
  }

  // Storage blocks have addresses only in a shader that reaches them through the driver's uniforms.
  void gatherStorageBlocks(cmpbe_chunk_SSYM& list) {
    auto isListed = [&](SymbolRef symbol) {
      // Noted before fillList asks for the address, so a block that carries such semantics itself
      // already gets one.
      if (isStorageBlock(symbol)) noteStorageAccess(symbol);
      return isStorageBlock(symbol);
    };
    fillList(list, isListed, [&](SymbolRef) { return reachesStorage_; });
  }

  // Images or samplers.
  void gatherResourceList(cmpbe_chunk_SSYM& list, uint32_t space) {
    fillList(
        list, [&](SymbolRef symbol) { return belongsTo(symbol, space); },
        [](SymbolRef symbol) { return symbol.hasAddress(); });
  }

  // Works out the size of each uniform buffer. An address holds the buffer's number, as its
  // quotient by kUniformBufferSpan, and the offset in that buffer, as the remainder.
  Error gatherUniformBufferSizes(cmpbe_chunk_UBUF& table) {
    SmallVector<uint32_t, 16> sizes;
    for (SymbolRef symbol : symbols_) {
      if (symbol.addressSpace() != AddressSpace::Uniform || !symbol.hasAddress()) continue;
      bool isBlock = getBlock(symbol) != nullptr;
      uint64_t first = symbol->address / kUniformBufferSpan;
      // An array of blocks takes one buffer for each element: 3 blocks from buffer 2 on give first
      // 2 and end 5. Anything else lies in one buffer. The sum is made in 64 bits, so a huge array
      // cannot wrap around and pass the test below.
      uint64_t end = first + (isBlock && symbol->type.tpar ? symbol->type.tpar->array_size : 1);
      // Has to come before the resize, which would otherwise grow the list to whatever the address
      // asks for. Buffer 49 is the last one allowed.
      if (end > kMaxUniformBuffers) return createStringError(inconvertibleErrorCode(), "Too many uniform buffers");
      // An empty array of blocks takes no buffer. Buffers that no symbol fills keep the size 0.
      if (end > first && end > sizes.size()) sizes.resize(end);
      // A plain uniform needs the buffer up to its own end, in whole words: offset 16 and size 6
      // make 22, rounded up to 24. For a block, the offset is left out.
      uint32_t size =
          align_up<uint32_t>((isBlock ? 0 : symbol->address % kUniformBufferSpan) + symbol.size(), sizeof(u32));
      // Plain uniforms share a buffer, so the one that ends last decides its size; a block sets
      // the size outright.
      for (uint64_t buffer = first; buffer < end; ++buffer)
        sizes[buffer] = isBlock ? size : std::max(sizes[buffer], size);
    }
    pool_.assign(table.sizes, table.count, sizes);
    return Error::success();
  }

 private:
  QBS2Builder& builder_;
  LinearMemoryPool& pool_;
  SmallVector<SymbolRef, 16> symbols_;
  // Set by a listed uniform or a storage block with one of the two storage semantics, and not
  // cleared again, so one gatherer serves one stage.
  bool reachesStorage_ = false;

  // The symbols that `isListed`, in their order; `keepsAddress` is asked of each after `isListed`.
  template <typename IsListed, typename KeepsAddress>
  void fillList(cmpbe_chunk_SSYM& list, IsListed isListed, KeepsAddress keepsAddress) {
    SmallVector<cmpbe_chunk_SYMB, 16> chunks;
    SmallVector<StringRef, 16> names;
    for (SymbolRef symbol : symbols_) {
      if (!isListed(symbol)) continue;
      // The chunk is told its index in the list, which its register locations refer to.
      chunks.push_back(makeChunk(symbol, chunks.size(), keepsAddress(symbol)));
      names.push_back(symbol.name());
    }
    pool_.assign(list.symb, list.count, chunks);
    // Registered only after the copy into the pool: the callbacks keep references to the chunks,
    // and those in the local vector move as it grows and end with this call. The symbol's own name
    // is used because the chunk may carry its block's name.
    for (size_t i = 0; i < names.size(); ++i) registerReferencesFill(names[i], list.symb[i]);
  }

  // The places in the code that the loader completes with the symbol's address. A symbol that nothing in the object
  // named has none.
  void registerReferencesFill(StringRef name, cmpbe_chunk_SYMB& chunk) {
    // Only looks the name up; asking with symbol() could make the builder enter a name that the
    // code does not use.
    std::optional<QBS2Builder::SymbolId> symbol = builder_.findSymbol(name);
    if (!symbol) return;
    builder_.fills().externalRefCallbacks.try_emplace(
        *symbol,
        [&chunk, &pool = pool_](ArrayRef<QBS2ExternalRef> references) { fillReferences(chunk, references, pool); });
  }

  void noteStorageAccess(SymbolRef symbol) {
    reachesStorage_ |= symbol->semantics == kStorageAddressSemantics || symbol->semantics == kStorageSizeSemantics;
  }

  cmpbe_chunk_SYMB makeChunk(SymbolRef symbol, uint16_t position, bool keepsAddress) {
    bool isUniform = symbol.addressSpace() == AddressSpace::Uniform;
    // For a block this name, unless it is empty, goes into the object in place of the symbol's
    // own.
    const cmpbe_chunk_STRI* blockName = symbol->type.innermost().tpib ? symbol->symd->named_name : nullptr;
    // The outer array of a view-dependent symbol is dropped: an array of 2 vectors is described as
    // a single vector.
    bool dropsViews = symbol->flags.has(SymbolFlag::ViewDependent) && symbol->type.tpar;

    cmpbe_chunk_SYMB chunk{.name = blockName && blockName->size ? *blockName : symbol->name,
                           .flags = getChunkFlags(symbol, keepsAddress),
                           .semantics = symbol->semantics,
                           .address = keepsAddress ? symbol->address : kNoSymbolAddress,
                           .binding = symbol->binding,
                           .location = symbol->location,
                           .type = dropsViews ? symbol->type.tpar->element_type : symbol->type,
                           .sini = symbol->sini};
    // The ranges are copied to the pool first, so setting sym_idx below leaves the module's symbol
    // as it was.
    if (isUniform) pool_.assign(chunk.rloc, chunk.nof_rloc, {symbol->rloc, symbol->nof_rloc});
    for (cmpbe_chunk_RLOC& range : chunk.register_locations()) range.sym_idx = position;
    // Relocations go along only with a symbol that has a sini.
    if (symbol->sini) pool_.assign(chunk.relo, chunk.nof_relo, {symbol->relo, symbol->nof_relo});
    return chunk;
  }
};

// Gives every entry of the stage the same list: the ranges of the listed uniforms, then those of
// the module's constants. Both the uniform list and the entry binaries have to exist already.
void gatherEntryRegisterLocations(const Module& module, cmpbe_chunk_CMMN& stage) {
  SmallVector<cmpbe_chunk_RLOC, 32> locations;
  for (const cmpbe_chunk_SYMB& uniform : stage.suni.symbols()) append_range(locations, uniform.register_locations());
  const cmpbe_chunk_MOMD& data = getModuleData(module);
  for (cmpbe_chunk_RLOC constant : std::span(data.rloc, data.nof_rloc)) {
    // The size 0 tells a 16-bit constant from a 32-bit one, since both end up with the same
    // sym_idx. The test therefore has to come before the assignment below. `constant` is a copy,
    // so the module's data stays unchanged.
    if (constant.sym_idx == kRlocConstant16) constant.size = 0;
    constant.sym_idx = kRlocConstant32;
    locations.push_back(constant);
  }
  for (cmpbe_chunk_EBIN& entry : stage.binaries())
    getMetadataPool(module).assign(entry.rloc, entry.nof_rloc, locations);
}

// Walks the type of a captured output, and notes for each output index where in which buffer it goes.
struct FeedbackCursor {
  std::span<cmpbe_chunk_CXFE> table;
  uint8_t index;
  uint8_t buffer;
  uint16_t offset;

  void assignVector(const cmpbe_chunk_TPGE& vector, uint32_t indexStride) {
    // An index past the table is not written, but the cursor still moves on.
    if (index < table.size()) table[index] = {buffer, offset};
    // scalar_size is a power of two: a vector_size of 4 with a scalar_size of 2 adds 16 bytes.
    offset += vector.vector_size << to_underlying(vector.scalar_size);
    index += indexStride;
  }

  void assignBlock(const cmpbe_chunk_TPIB& block) {
    for (const cmpbe_chunk_TPSE& member : block.members()) {
      if (!member.flags.has(SymbolFlag::Captured)) continue;
      // Each member starts from the block's own position with a fresh cursor, so neither the order
      // of the members nor the gaps between them matter.
      FeedbackCursor cursor = *this;
      cursor.index += member.offset;
      cursor.offset += member.xfb_offset;
      cursor.assignFeedbackSlots(member.type);
    }
    // Only the index moves past the block; the offset stays where the block began, ready for the
    // next block of an array.
    index += block.stride;
  }

  void assignFeedbackSlots(const cmpbe_chunk_TYPE& type) {
    if (type.tpib) {
      assignBlock(*type.tpib);
    } else if (type.tpst) {
      for (const cmpbe_chunk_TPSE& member : type.tpst->members()) assignFeedbackSlots(member.type);
    } else if (type.tpar) {
      for (uint32_t i = 0; i < type.tpar->array_size; ++i) {
        assignFeedbackSlots(type.tpar->element_type);
        // Each block of an array goes to the next buffer: two blocks from buffer 1 on are written
        // to buffers 1 and 2, both from the same offset. Elements of other types follow one
        // another in one buffer.
        if (type.tpar->element_type.tpib) ++buffer;
      }
    } else if (type.tpge) {
      assignVector(*type.tpge, type.tpge->stride);
    } else if (type.tpma) {
      // The columns are packed in the buffer while the index moves by major_stride: 4 columns of
      // 16 bytes go to offsets 0, 16, 32 and 48.
      for (unsigned i = 0; i < type.tpma->nof_columns; ++i)
        assignVector(type.tpma->column_type, type.tpma->major_stride);
    }
  }
};

}  // namespace

Error gatherSymbols(QBS2Builder& builder, const Module& module, cmpbe_chunk_CMMN& stage,
                    std::optional<InterfaceSpaces> spaces) {
  SymbolGatherer gatherer(builder, module);
  if (spaces) {
    gatherer.gatherSymbolList(stage.sinp, spaces->inputs);
    gatherer.gatherSymbolList(stage.sout, spaces->outputs);
  }
  gatherer.gatherSymbolList(stage.suni, AddressSpace::Uniform);
  gatherer.gatherStorageBlocks(stage.s3bo);
  gatherer.gatherResourceList(stage.simg, AddressSpace::Texture);
  gatherer.gatherResourceList(stage.ssmp, AddressSpace::Sampler);
  gatherEntryRegisterLocations(module, stage);
  return gatherer.gatherUniformBufferSizes(stage.ubuf);
}

void gatherTransformFeedback(const Module& module, cmpbe_chunk_CMMN& stage) {
  // A captured output packs its place into `binding`: 0x3010 is buffer 3, offset 16.
  constexpr BitField<uint16_t> kOffsetInBinding{0, 12};
  constexpr BitField<uint8_t> kBufferInBinding{12, 4};
  // Marks an index that no captured output reaches.
  constexpr cmpbe_chunk_CXFE kNotCaptured = {0xFFFF, 0xFFFF};
  if (!stage.cxfb) return;

  uint32_t indexCount = 0;
  // The table has room for all symbols in Varying, captured or not, because it is indexed by
  // address.
  for (SymbolRef symbol : getSymbols(module)) {
    if (symbol.addressSpace() == AddressSpace::Varying) indexCount += symbol.size();
  }
  SmallVector<cmpbe_chunk_CXFE, 32> table(indexCount, kNotCaptured);
  for (const cmpbe_chunk_SYMB& output : stage.sout.symbols()) {
    // Without an address there is no index to start from.
    if (!output.flags.has(SymbolFlag::Captured) || output.address == kNoSymbolAddress) continue;
    FeedbackCursor{table, static_cast<uint8_t>(output.address), kBufferInBinding.decode(output.binding),
                   kOffsetInBinding.decode(output.binding)}
        .assignFeedbackSlots(output.type);
  }
  getMetadataPool(module).assign(stage.cxfb->cxfe, stage.cxfb->count, table);
}

}  // namespace quor
