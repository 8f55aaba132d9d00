// Writes each payload as a YAML document of numbered keys and reads it back; the values of enumerations and flag sets
// go by the numbers of their names.

#include "compiler/program/payload_text.h"

#include <llvm/IR/Constants.h>
#include <llvm/Support/YAMLTraits.h>

using namespace llvm;

namespace quor {
namespace {

using qbs2::Chunk;
using qbs2::ChunkSchema;
using qbs2::Field;
using qbs2::FieldKind;

// The values of a type that go by consecutive names. All other values are written as they are.
struct ValueNames {
  StringLiteral type;
  u32 firstName;
  std::initializer_list<u32> values;
  bool areFlags = false;
};

const ValueNames kValueNames[] = {
    {"cmpbe_chunk_MGEO_input_primitive_mode", 11, {1, 2, 3, 4, 6}},
    {"cmpbe_chunk_RELO_kind", 52, {2, 3, 4, 5, 6, 7, 8, 9, 10, 11, 12, 13}},
    {"cmpbe_chunk_symbol_flags", 66, {1, 2, 4, 8, 16, 32, 64, 128, 256, 512, 1024}, true},
    {"cmpbe_chunk_TPGE_scalar_type", 150, {1, 2, 3, 4}},
    {"cmpbe_chunk_TPGE_scalar_size", 154, {0, 1, 2, 3}},
    {"cmpbe_chunk_TPGE_aux_qualifier", 162, {0, 1, 2, 4, 7, 8, 16, 32, 56}, true},
    {"cmpbe_chunk_VELA_lang", 203, {1, 2, 3, 4, 5, 7, 8}},
    {"cmpbe_chunk_KPAR_flags", 210, {1}, true},
};

// What the fields are read as whose keys are missing, where that is not zero.
constexpr std::pair<u32, u32> kDefaultsByKey[] = {{244, 11}, {253, 1}, {316, 2}, {350, 1}, {351, 1}, {395, 1}};

// These embedded records are left out when they are all zero.
bool isOmitted(const Field& field, const void* record) {
  if (field.chunk != Chunk::VEHW && field.chunk != Chunk::FSHA && field.chunk != Chunk::VELA) return false;
  return all_of(makeArrayRef(field.target(record), field.child().record_size),
                [](std::byte byte) { return byte == std::byte{}; });
}

bool hasKey(const Field& field) {
  if (field.kind == FieldKind::Count || field.kind == FieldKind::Reserved) return false;
  return field.chunk != Chunk::DBUG && field.chunk != Chunk::OBJC;
}

// Walks a record beside a YAML writer or reader.
class Mapper {
 public:
  // `pool` is null for writing.
  Mapper(yaml::IO& io, LinearMemoryPool* pool) : io_(io), pool_(pool) {}

  void mapRecord(const ChunkSchema& schema, void* record) {
    if (schema.form != qbs2::ChunkForm::Record) return mapBytes(record);
    io_.beginMapping();
    u32 key = schema.first_text_key;
    for (const Field& field : schema.fields) {
      if (hasKey(field)) mapKey(key++, field, record);
    }
    // Arrays that share their count must come together.
    for (const Field& field : schema.fields) {
      if (pool_ && field.is_array() && field.count(record) && !field.target(record))
        io_.setError(Twine(field.name) + " is missing");
    }
    io_.endMapping();
  }

 private:
  template <typename T>
  void mapScalar(T& value) {
    yaml::EmptyContext context;
    yaml::yamlize(io_, value, /*Required=*/true, context);
  }

  void mapBytes(void* record) {
    std::span<const u8> bytes = qbs2::bytes_of(record);
    std::string text(bytes.begin(), bytes.end());
    mapScalar(text);
    if (pool_) qbs2::set_bytes(record, {pool_->copyString(text).data, text.size()});
  }

  u32 mapNumber(const Field& field, u32 value) {
    const ValueNames* names = find_if(kValueNames, [&](const ValueNames& row) { return row.type == field.type_name; });
    if (names != std::end(kValueNames) && names->areFlags) return mapFlags(*names, value);
    ArrayRef<u32> named =
        names == std::end(kValueNames) ? ArrayRef<u32>() : makeArrayRef(names->values.begin(), names->values.end());
    if (is_contained(named, value)) value = names->firstName + (find(named, value) - named.begin());
    mapScalar(value);
    if (!named.empty() && value - names->firstName < named.size()) value = named[value - names->firstName];
    if (pool_ && !isUIntN(field.memory_width * CHAR_BIT, value)) io_.setError(Twine(field.name) + " is out of range");
    return value;
  }

  u32 mapFlags(const ValueNames& names, u32 flags) {
    bool startsEmpty;
    if (!io_.beginBitSetScalar(startsEmpty)) return flags;
    if (startsEmpty) flags = 0;
    u32 name = names.firstName;
    for (u32 mask : names.values) {
      if (io_.bitSetMatch(std::to_string(name++).c_str(), isPowerOf2_32(mask) && (flags & mask))) flags |= mask;
    }
    io_.endBitSetScalar();
    return flags;
  }

  void mapArray(const Field& field, void* record) {
    u32 count = io_.beginSequence();
    if (!pool_) {
      count = field.count(record);
    } else if (!isUIntN(field.count_width * CHAR_BIT, count) || (field.count(record) && field.count(record) != count)) {
      return io_.setError(Twine(field.name) + " has a wrong length");
    } else {
      field.set_count(record, count);
      field.set_target(record, count ? pool_->allocate(count * field.element_size()) : nullptr);
    }
    for (u32 index = 0; index < count; ++index) {
      void* place;
      if (!io_.preflightElement(index, place)) continue;
      if (field.kind == FieldKind::Chunks) {
        mapRecord(field.child(), field.target(record) + index * field.element_size());
      } else if (u32 value = mapNumber(field, field.element(record, index)); pool_) {
        field.set_element(record, index, value);
      }
      io_.postflightElement(place);
    }
    io_.endSequence();
  }

  void mapKey(u32 key, const Field& field, void* record) {
    bool isAbsent =
        !field.is_number() && (field.kind == FieldKind::Embedded ? isOmitted(field, record) : !field.target(record));
    bool isMissing;
    void* place;
    std::string name = std::to_string(key);
    if (!io_.preflightKey(name.c_str(), /*Required=*/false, isAbsent, isMissing, place)) {
      if (pool_) fillMissing(key, field, record);
      return;
    }
    if (field.is_array()) {
      mapArray(field, record);
    } else if (!field.is_number()) {
      if (!field.target(record)) field.set_target(record, pool_->allocate(field.child().record_size));
      mapRecord(field.child(), field.target(record));
    } else if (u32 value = mapNumber(field, field.number(record)); pool_) {
      field.set_number(record, value);
    }
    io_.postflightKey(place);
  }

  void fillMissing(u32 key, const Field& field, void* record) {
    for (auto [known, value] : kDefaultsByKey) {
      if (known == key) field.set_number(record, value);
    }
    if (field.name == StringRef("entrypoint_name")) field.set_target(record, pool_->create<cmpbe_chunk_STRI>());
  }

  yaml::IO& io_;
  LinearMemoryPool* pool_;
};

// A payload's node is its chunk's name and then a handle, or a text.
constexpr unsigned kContentOperand = 1;

SmallVector<std::pair<Chunk, MDNode*>, 16> collectPayloadNodes(Module& module) {
  SmallVector<std::pair<Chunk, MDNode*>, 16> nodes;
  for (auto [kind, name] : {std::pair(Chunk::QBS2, kModuleMetadata), std::pair(Chunk::SYMB, kSymbolsMetadata)}) {
    NamedMDNode* list = module.getNamedMetadata(name);
    for (unsigned i = 0; list && i < list->getNumOperands(); ++i) nodes.emplace_back(kind, list->getOperand(i));
  }
  for (Function& function : module) {
    if (MDNode* node = function.getMetadata(kFunctionMetadata)) nodes.emplace_back(Chunk::EBIN, node);
  }
  return nodes;
}

}  // namespace

std::string renderPayload(Chunk kind, const void* record) {
  constexpr int kWrapColumn = 70;
  std::string text;
  raw_string_ostream stream(text);
  yaml::Output output(stream, nullptr, kWrapColumn);
  output.beginDocuments();
  output.preflightDocument(0);
  Mapper(output, nullptr).mapRecord(qbs2::schema_of(kind), const_cast<void*>(record));
  output.postflightDocument();
  output.endDocuments();
  return text;
}

std::string renderSymbolPayload(const MDNode* node) {
  const auto* symbol = getMetadataPayload<QuorSymbolPayload>(node);
  return symbol ? renderPayload(Chunk::SYMB, symbol) : "";
}

Expected<void*> parsePayload(LinearMemoryPool& pool, Chunk kind, StringRef text) {
  std::string problem = "no document";
  auto keepProblem = [](const SMDiagnostic& diagnostic, void* kept) {
    *static_cast<std::string*>(kept) = diagnostic.getMessage();
  };
  yaml::Input input(text, nullptr, keepProblem, &problem);
  const ChunkSchema& schema = qbs2::schema_of(kind);
  void* record = pool.allocate(schema.record_size);
  bool hasDocument = input.setCurrentDocument();
  if (hasDocument) Mapper(input, &pool).mapRecord(schema, record);
  if (!hasDocument || input.error())
    return createStringError(inconvertibleErrorCode(), Twine("Bad ") + schema.name + " payload: " + problem);
  return record;
}

void embedPayloads(Module& module) {
  QuorContext& context = QuorContext::of(module.getContext());
  for (auto [kind, node] : collectPayloadNodes(module)) {
    if (void* record = context.getPayload(node, kind))
      node->replaceOperandWith(kContentOperand, MDString::get(context, renderPayload(kind, record)));
  }
}

Error restorePayloads(Module& module) {
  QuorContext& context = QuorContext::of(module.getContext());
  for (auto [kind, node] : collectPayloadNodes(module)) {
    auto* text = node->getNumOperands() > kContentOperand
                     ? dyn_cast_or_null<MDString>(node->getOperand(kContentOperand))
                     : nullptr;
    Expected<void*> record = parsePayload(context.getMemoryPool(), kind, text ? text->getString() : "");
    if (!record) return record.takeError();
    node->replaceOperandWith(kContentOperand, context.addQuorMetadata(kind, *record)->getOperand(kContentOperand));
  }
  return Error::success();
}

}  // namespace quor
