#include "vulkan/src/resources/stage_interface.h"

#include <gtest/gtest.h>

#include <optional>
#include <vector>

#include "gpu/descriptors/shader_flags.h"
#include "vulkan/src/resources/scratch_allocator.h"

namespace quor::vulkan {
namespace {

using namespace interface_kind;
using enum shader_stage;

constexpr uint8_t kFloat = 1;
constexpr uint8_t kInt = 2;

interface_entry output(const char* name, int32_t slot, uint8_t components, uint8_t kind = kUser) {
  interface_entry entry;
  entry.name = name;
  entry.output_slot = slot;
  entry.components = components;
  entry.kind = kind;
  entry.base_type = kFloat;
  entry.precision_class = 5;
  return entry;
}

interface_entry input(const char* name, int32_t slot, uint8_t components, uint8_t kind = kUser) {
  interface_entry entry = output(name, -1, components, kind);
  entry.input_slot = slot;
  entry.precision_class = 4;
  return entry;
}

class LinkVaryings : public ::testing::Test {
 protected:
  LinkVaryings() { scratch.init_host(callbacks, callbacks); }

  Result link(std::vector<interface_entry> outputs, std::vector<interface_entry> inputs, shader_stage producer = vertex,
              shader_stage consumer = fragment) {
    return link_varyings(links, consumer, producer, inputs, outputs, scratch);
  }
  std::span<const interface_entry> merged() const {
    const linked_varyings& table = links.tables[links.count - 1];
    return {table.entries, table.count};
  }
  // The merged entries but the outputs that the consumer does not take, which stay as plain entries of their slots.
  std::vector<interface_entry> taken() const {
    std::vector<interface_entry> entries;
    for (const interface_entry& entry : merged()) {
      if (entry.kind != kPlain || entry.input_slot >= 0) entries.push_back(entry);
    }
    return entries;
  }
  std::vector<int32_t> untaken_output_slots() const {
    std::vector<int32_t> slots;
    for (const interface_entry& entry : merged()) {
      if (entry.kind == kPlain && entry.input_slot < 0) slots.push_back(entry.output_slot);
    }
    return slots;
  }

  allocation_callbacks callbacks = system_callbacks(VK_SYSTEM_ALLOCATION_SCOPE_OBJECT);
  scratch_allocator scratch;
  varying_link_list links;
};

// A consumer may read fewer components than the producer writes, not more, and only of the same base type.
TEST_F(LinkVaryings, MatchedVaryingsAgreeInTypeAndSize) {
  ASSERT_EQ(link({output("colour", 2, 4)}, {input("colour", 0, 3)}), Result::Ok);
  ASSERT_EQ(merged().size(), 1u);
  EXPECT_EQ(merged()[0].output_slot, 2);
  EXPECT_EQ(merged()[0].input_slot, 0);
  EXPECT_EQ(merged()[0].precision_class, 4);  // The lower of the two.
  EXPECT_EQ(links.tables[0].producer, vertex);
  EXPECT_EQ(links.tables[0].consumer, fragment);

  EXPECT_EQ(link({output("colour", 2, 3)}, {input("colour", 0, 4)}), Result::BadInput);
  interface_entry integer = input("colour", 0, 4);
  integer.base_type = kInt;
  EXPECT_EQ(link({output("colour", 2, 4)}, {integer}), Result::BadInput);
}

// Without a declared location an input matches by name and flat index, element by element; with one, by location.
TEST_F(LinkVaryings, InputsMatchByNameOrLocation) {
  std::vector<interface_entry> outputs = {output("values", 4, 4), output("values", 5, 4), output("placed", 7, 2)};
  outputs[1].flat_index = 1;
  outputs[2].declared_location = 3;
  std::vector<interface_entry> inputs = {input("values", 1, 4), input("values", 0, 4), input("renamed", 2, 2)};
  inputs[0].flat_index = 1;
  inputs[2].declared_location = 3;
  ASSERT_EQ(link(outputs, inputs), Result::Ok);
  ASSERT_EQ(merged().size(), 3u);
  EXPECT_EQ(merged()[0].input_slot, 0);
  EXPECT_EQ(merged()[1].input_slot, 1);
  EXPECT_EQ(merged()[2].input_slot, 2);

  // An input that nothing writes is passed on by itself.
  ASSERT_EQ(link({output("values", 4, 4)}, {input("missing", 6, 4)}), Result::Ok);
  ASSERT_EQ(merged().size(), 2u);
  EXPECT_EQ(merged()[0].input_slot, -1);
  EXPECT_STREQ(merged()[1].name, "missing");
}

// An uncaptured point size is not taken; a fragment stage's own point-size input becomes plain. The position is not
// taken by a fragment stage unless captured, and is by a geometry stage. What is not taken keeps its output slot,
// which the stage may still write.
TEST_F(LinkVaryings, BuiltInsAreKeptOrDroppedByTheirStages) {
  interface_entry captured = output("gl_PointSize", 9, 1, kPointSizeVarying);
  captured.capture_index = 0;
  ASSERT_EQ(link({output("gl_PointSize", 8, 1, kPointSizeVarying), output("gl_Position", 0, 4, kPositionVarying)},
                 {input("gl_PointSize", 3, 1, kPointSizeVarying)}),
            Result::Ok);
  ASSERT_EQ(taken().size(), 1u);
  EXPECT_EQ(taken()[0].kind, kPlain);
  EXPECT_EQ(taken()[0].input_slot, 3);
  EXPECT_EQ(untaken_output_slots(), (std::vector<int32_t>{8, 0}));

  ASSERT_EQ(link({captured, output("gl_Position", 0, 4, kPositionVarying)},
                 {input("gl_Position", 0, 4, kPositionVarying)}, vertex, geometry),
            Result::Ok);
  ASSERT_EQ(taken().size(), 2u);
  EXPECT_EQ(taken()[1].kind, kPositionVarying);
  EXPECT_EQ(taken()[1].input_slot, 0);

  // A primitive-stage built-in of a vertex stage does not reach a geometry stage unless captured.
  ASSERT_EQ(link({output("gl_PrimitiveID", 5, 1, kPrimitiveId)}, {}, vertex, geometry), Result::Ok);
  EXPECT_TRUE(taken().empty());
  EXPECT_EQ(untaken_output_slots(), (std::vector<int32_t>{5}));
  ASSERT_EQ(link({output("gl_PrimitiveID", 5, 1, kPrimitiveId)}, {}, geometry, fragment), Result::Ok);
  EXPECT_EQ(taken().size(), 1u);
}

TEST(StageInterface, KindsOfBuiltInCodes) {
  EXPECT_EQ(interface_kind_of(0, 0), kUser);
  EXPECT_EQ(interface_kind_of(0, kQualifiedUserBit), kUserQualified);
  EXPECT_EQ(interface_kind_of(70, 0), kPositionVarying);
  EXPECT_EQ(interface_kind_of(71, 0), kPointSizeVarying);
  EXPECT_EQ(interface_kind_of(64, 0), kTilerPosition);
  EXPECT_EQ(interface_kind_of(65, 0), kTilerPointSize);
  EXPECT_EQ(interface_kind_of(33, 0), kPrimitiveId);
  EXPECT_EQ(interface_kind_of(36, 0), kPositionFifoAttributes);
  EXPECT_EQ(interface_kind_of(76, 0), kSkipped);
  EXPECT_EQ(interface_kind_of(1000, 0), kOther);
}

TEST(StageInterface, TypesSpanTheirLocations) {
  cmpbe_chunk_TPGE vec4{};
  cmpbe_chunk_TYPE scalar{};
  scalar.tpge = &vec4;
  cmpbe_chunk_TPMA mat3{};
  mat3.nof_columns = 3;
  cmpbe_chunk_TYPE matrix{};
  matrix.tpma = &mat3;
  cmpbe_chunk_TPAR array_of_matrices{5, matrix};
  cmpbe_chunk_TYPE array{};
  array.tpar = &array_of_matrices;
  cmpbe_chunk_TPSE members[2]{};
  members[0].offset = 0;
  members[0].type = matrix;
  members[1].offset = 3;
  members[1].type = scalar;
  cmpbe_chunk_TPST structure{};
  structure.nof_members = 2;
  structure.tpse = members;
  cmpbe_chunk_TYPE record{};
  record.tpst = &structure;

  EXPECT_EQ(type_location_span(scalar, false), 1u);
  EXPECT_EQ(type_location_span(matrix, false), 3u);
  EXPECT_EQ(type_location_span(array, false), 15u);
  EXPECT_EQ(type_location_span(record, false), 4u);
  EXPECT_EQ(type_location_span(record, true), 1u);
}

// A container's array sizes come from outside when a pipeline cache is loaded: a list whose entries number more than
// any stage passes is refused, however its counts add up, rather than written past what was set aside for it.
TEST(StageInterface, VaryingListsOfImpossibleSizeAreRefused) {
  cmpbe_chunk_TPGE vec4{};
  vec4.vector_size = 4;
  cmpbe_chunk_TYPE element{};
  element.tpge = &vec4;
  cmpbe_chunk_TPAR huge{0xFFFFFFFF, element};
  cmpbe_chunk_TPAR pair{2, element};
  cmpbe_chunk_SYMB symbols[2]{};
  symbols[0].type.tpar = &huge;
  symbols[1].type.tpar = &pair;
  symbols[1].address = 1;
  cmpbe_chunk_SSYM list{2, symbols};

  allocation_callbacks callbacks = system_callbacks(VK_SYSTEM_ALLOCATION_SCOPE_OBJECT);
  scratch_allocator scratch;
  scratch.init_host(callbacks, callbacks);
  stage_interface collector;
  collector.scratch = &scratch;
  std::span<interface_entry> entries;
  EXPECT_EQ(collector.collect_varyings(list, false, entries), Result::BadInput);

  symbols[0].type.tpar = &pair;
  ASSERT_EQ(collector.collect_varyings(list, false, entries), Result::Ok);
  EXPECT_EQ(entries.size(), 4u);
}

// Varyings that share a location match by the component where each begins, whatever interpolation either stage
// gives them: a fragment stage's flat input reads a vertex stage's smooth output.
TEST(StageInterface, VaryingsAtOneLocationMatchByTheirFirstComponent) {
  constexpr cmpbe_chunk_symbol_flags kLocated = SymbolFlag::HasLocation;
  const auto smooth = AuxQualifier::Smooth | AuxQualifier::Center;
  const auto flat = AuxQualifier::Flat | AuxQualifier::Center;
  struct Varying {
    const char* name;
    uint32_t slot;
    uint16_t location;
    uint8_t component;
    cmpbe_chunk_TPGE_scalar_type type;
    Flags<AuxQualifier> interpolation;
  };
  const Varying outputs[] = {{"low", 0, 0, 0, cmpbe_chunk_TPGE_scalar_type::Float, smooth},
                             {"high", 1, 0, 2, cmpbe_chunk_TPGE_scalar_type::Float, smooth},
                             {"count", 2, 1, 0, cmpbe_chunk_TPGE_scalar_type::Int, smooth}};
  const Varying inputs[] = {{"upper", 0, 0, 2, cmpbe_chunk_TPGE_scalar_type::Float, smooth},
                            {"total", 1, 1, 0, cmpbe_chunk_TPGE_scalar_type::Int, flat}};

  std::vector<cmpbe_chunk_TPGE> types;
  std::vector<cmpbe_chunk_SYMB> symbols;
  types.reserve(std::size(outputs) + std::size(inputs));
  const auto list_of = [&](std::span<const Varying> varyings) {
    const size_t first = symbols.size();
    for (const Varying& v : varyings) {
      types.push_back(
          {.scalar_type = v.type, .vector_size = 2, .aux_qualifier = v.interpolation, .component = v.component});
      cmpbe_chunk_SYMB symbol{};
      symbol.name = cmpbe_chunk_STRI::of(v.name);
      symbol.flags = kLocated;
      symbol.address = v.slot;
      symbol.location = v.location;
      symbol.type.tpge = &types.back();
      symbols.push_back(symbol);
    }
    return std::pair(first, varyings.size());
  };
  const auto [first_output, output_count] = list_of(outputs);
  const auto [first_input, input_count] = list_of(inputs);
  const cmpbe_chunk_SSYM output_list{uint32_t(output_count), &symbols[first_output]};
  const cmpbe_chunk_SSYM input_list{uint32_t(input_count), &symbols[first_input]};

  allocation_callbacks callbacks = system_callbacks(VK_SYSTEM_ALLOCATION_SCOPE_OBJECT);
  scratch_allocator scratch;
  scratch.init_host(callbacks, callbacks);
  stage_interface collector;
  collector.scratch = &scratch;
  std::span<interface_entry> produced, consumed;
  ASSERT_EQ(collector.collect_varyings(output_list, false, produced), Result::Ok);
  ASSERT_EQ(collector.collect_varyings(input_list, true, consumed), Result::Ok);
  varying_link_list links;
  ASSERT_EQ(link_varyings(links, fragment, vertex, consumed, produced, scratch), Result::Ok);

  const linked_varyings& table = links.tables[0];
  ASSERT_EQ(table.count, 3u);  // Every input found its output.
  EXPECT_EQ(table.entries[0].input_slot, -1);
  EXPECT_EQ(table.entries[1].input_slot, 0);
  EXPECT_EQ(table.entries[2].input_slot, 1);
}

// What each stage asks of its container's variants, by their words in order.
TEST(StageInterface, VariantRequestsFollowTheVariantsOfTheContainer) {
  using lang = cmpbe_chunk_VELA_lang;
  struct row {
    shader_stage stage;
    lang language;
    std::vector<uint32_t> variants;
    std::vector<uint32_t> requests;
  };
  const row rows[] = {
      {vertex, lang::Spirv, {0}, {0}},
      // One request for each kind, whichever variants share it.
      {vertex, lang::Spirv, {0, 0x20, 0xA0, 0x800, 0x820, 0x880}, {0, 0x20, 0x800, 0x820}},
      // A position part after a plain variant asks for the plain one again, each time; not before one.
      {vertex, lang::Essl310, {0x100, 0x80, 0x100, 0x180}, {0, 0, 0}},
      {vertex, lang::Essl310, {0x100, 0x180, 0x1}, {0}},
      // A SPIR-V fragment stage asks for the plain variant alone; one of another language for each kind.
      {fragment, lang::Spirv, {0, 0x800, 0x20}, {0}},
      {fragment, lang::Essl310, {0, 0x800, 0x20}, {0, 0x800, 0x20}},
      // No more than four.
      {vertex, lang::Spirv, {0, 0x20, 0x800, 0x820, 0x100}, {0, 0x20, 0x800, 0x820}},
  };
  for (const row& r : rows) {
    std::vector<cmpbe_chunk_EBIN> binaries(r.variants.size());
    for (size_t i = 0; i < binaries.size(); ++i) binaries[i].fsha.variant = r.variants[i];
    cmpbe_chunk_CMMN block{};
    block.vela.lang = r.language;
    block.ebin = binaries.data();
    block.nof_ebin = uint32_t(binaries.size());
    std::array<uint32_t, kMaxVariantRequests> requests{};
    const uint32_t count = stage_variant_requests(r.stage, block, requests);
    EXPECT_EQ(std::vector<uint32_t>(requests.begin(), requests.begin() + count), r.requests)
        << to_underlying(r.stage) << " " << ::testing::PrintToString(r.variants);
  }
}

// The variant that each request of a stage runs, by the stage's preference among the container's variants.
TEST(StageInterface, EachStageChoosesTheVariantsItPrefers) {
  constexpr uint32_t kPilotShader = uint32_t(gpu::ShaderFlag::Pilot);
  struct row {
    shader_stage stage;
    bool first_request;
    uint32_t request;
    std::vector<uint32_t> variants;
    std::optional<uint32_t> chosen;
  };
  const row rows[] = {
      // A vertex stage's first request takes a position part, the others the whole shader; both rather with a pilot.
      {vertex, true, 0, {0, 0x80, 0x100, 0x180}, 0x180},
      {vertex, true, 0, {0, 0x100}, 0x100},
      {vertex, false, 0, {0, 0x80, 0x100, 0x180}, 0x80},
      {vertex, true, 0x20, {0, 0x20, 0x120}, 0x120},
      {tess_evaluation, true, 0, {0, 0x80, 0x100}, 0x100},
      {tess_evaluation, false, 0, {0, 0x80, 0x100}, 0},
      {fragment, true, 0x800, {0, 0x800, 0x880}, 0x880},
      // A plain request of a fragment stage takes the plain code, else the per-fragment code that stands in for it.
      {fragment, true, 0, {0x800, 0}, 0},
      {fragment, true, 0, {0x800}, 0x800},
      {compute, true, 0, {0, 0x80}, 0x80},
      // Stages that no pilot serves take the variant asked for alone.
      {geometry, true, 0, {0x80, 0}, 0},
      {tess_control, true, 0, {0x80}, std::nullopt},
      {fragment, true, 0x20, {0, 0x800}, std::nullopt},
  };
  for (const row& r : rows) {
    std::vector<cmpbe_chunk_EBIN> binaries(r.variants.size());
    for (size_t i = 0; i < binaries.size(); ++i) binaries[i].fsha.variant = r.variants[i];
    const cmpbe_chunk_EBIN* chosen = stage_variant_choice(r.stage, binaries, r.first_request, r.request);
    const auto word = chosen ? std::optional<uint32_t>(chosen->fsha.variant) : std::nullopt;
    EXPECT_EQ(word, r.chosen) << to_underlying(r.stage) << " " << r.first_request << " " << r.request;
  }
  // A pilot shader is never chosen itself, even where its word is the one wanted.
  std::vector<cmpbe_chunk_EBIN> binaries(2);
  binaries[0].fsha.variant = 0x80;
  binaries[0].fsha.flags = kPilotShader;
  binaries[1].fsha.variant = 0;
  EXPECT_EQ(stage_variant_choice(fragment, binaries, true, 0), &binaries[1]);
}

// Stages from different compilers, or from different languages of one, do not link.
TEST(StageInterface, SignaturesTellContainersAndStageLanguagesApart) {
  cmpbe_chunk_QBS2 container{};
  container.vehw = {cmpbe_chunk_VEHW_core(1), 2, 3};
  cmpbe_chunk_CMMN spirv{};
  spirv.vela.lang = cmpbe_chunk_VELA_lang::Spirv;
  cmpbe_chunk_CMMN essl = spirv;
  essl.vela.lang = cmpbe_chunk_VELA_lang::Essl310;

  const stage_signature signature = stage_signature_of(container, spirv);
  EXPECT_EQ(signature, (stage_signature{1, 2, 3, uint32_t(cmpbe_chunk_VELA_lang::Spirv)}));
  EXPECT_NE(stage_signature_of(container, essl), signature);
  cmpbe_chunk_QBS2 newer = container;
  newer.vehw.minor = 4;
  EXPECT_NE(stage_signature_of(newer, spirv), signature);
}

}  // namespace
}  // namespace quor::vulkan
