// Writes a shader's LIR module in the serialised form that the reader takes back.
#include <algorithm>
#include <string>
#include <unordered_map>
#include <vector>

#include "compiler/shader/lir/constant.h"
#include "compiler/shader/lir/serial/layout_items.h"
#include "compiler/shader/lir/serial/token_stream.h"
#include "compiler/shader/lir/serialize.h"

namespace quor {
namespace lir::serial {
namespace {

// Writes a compile context as one run of tokens: settings first, then metadata, symbols and
// functions, so that a symbol named by a node is already in the stream. The put methods append to
// the bytes inherited from TokenWriter, and two flags tell the helpers for keys and layout items
// whether a comma is due. Nodes and blocks are referred to by numbers, which number_blocks hands
// out anew for each function before its first block is written. Where the module does not fit the
// format, a failed require ends the walk and cmpbep_context_serialize returns nothing.
class Writer : public TokenWriter {
 public:
  explicit Writer(Context& context) : context_(context) {}

  void cmpbep_context_write() {
    put_context_section();
    put_target_section();
    if (context_.module->structured_buffers) put_structured_buffers(*context_.module->structured_buffers);
    cmpbep_ser_put_metadata(context_.metadata());
    for (const auto& symbols : context_.module->symbol_lists) cmpbep_ser_put_symbols(symbols);
    for (Function* function : context_.module->functions) put_function(function);
  }

 private:
  // ---- Settings

  void open_section(std::string_view name) {
    put_text(Section, name);
    open_object();
  }
  // One flag serves nested objects too. An inner object sets it again and its first key clears it,
  // so the next key of the outer object still gets its comma.
  void open_object() {
    put(Open);
    is_first_key_ = true;
  }
  void key(std::string_view name) {
    if (!std::exchange(is_first_key_, false)) put(Comma);
    put_text(Key, name);
    put(Colon);
  }
  template <typename T>
  void item(std::string_view name, T value) {
    key(name);
    field(value);
  }
  template <typename Write>
  void put_indexed(uint32_t count, Write write) {
    for (uint32_t index = 0; index < count; ++index) {
      if (index) put(Comma);
      write(index);
    }
  }
  template <typename Write>
  void list_item(std::string_view name, uint32_t count, Write write) {
    key(name);
    put(Open);
    put_indexed(count, write);
    put(Close);
  }

  void put_context_section() {
    const cmpbe_options& options = context_.options;
    // The yardstick for the options below: one that equals its default is left out, so a missing
    // key stands for the default. The stage flags, late_expansion and the math keys are written
    // whatever their value.
    const cmpbe_options defaults;
    open_section("context");
    for (const auto& [name, stage] : kStageKeys) item(name, cmpbep_context_stage_flag_test(context_, stage));
    item("late_expansion", context_.late_expansion);
    for (const auto& [name, member] : kMathKeys) item(name, options.*member);
    if (options.optimization_level != defaults.optimization_level) {
      item("optimization_level", static_cast<uint32_t>(options.optimization_level));
    }
    for (const BooleanOption& option : boolean_options()) {
      if (options.*option.member != defaults.*option.member) item(option.name, options.*option.member);
    }
    key("backend");
    put_text(Key, context_.is_spirv() ? "spirv" : "gles");
    put(Close);
  }

  void put_target_section() {
    open_section("target");
    key("kind");
    // The kind serves as an index, so kShaderKindNames must keep the order of the enumeration.
    put_text(Key, kShaderKindNames[static_cast<size_t>(context_.kind())]);
    item("hw_rev", context_.options.gpu_id);
    put(Close);
  }

  void put_structured_buffers(const cmpbep_structured_buffer_info& info) {
    using Element = cmpbep_structured_buffer_info::Element;
    open_section("structured_buffer");
    item("nb_input_buffers", info.buffer_count);
    item("nb_input_structured_buffer_elements", info.element_count);
    list_item("input_structured_buffer_elements", info.element_count, [&](uint32_t i) {
      // Without an element array the list still gets element_count entries, with UINT32_MAX as
      // buffer index, so its length agrees with the count written above.
      const Element element = info.elements ? info.elements[i] : Element{.buffer_index = UINT32_MAX};
      open_object();
      for (const auto& [name, member] : kElementKeys) item(name, element.*member);
      put(Close);
    });
    list_item("per_instance_buffer", info.buffer_count,
              [&](uint32_t i) { put_bool(info.per_instance && info.per_instance[i]); });
    list_item("attribute_location_to_buffer_element", info.kLocations,
              [&](uint32_t i) { put_number(info.attribute_map ? info.attribute_map[i] : key::kNoLocation); });
    for (const auto& [name, member] : kOutputStageKeys) item(name, info.*member);
    put(Close);
  }

  // ---- Symbols

  void cmpbep_ser_put_metadata(const cmpbep_metadata& metadata) {
    using Entry = cmpbep_metadata::Entry;
    if (metadata.entries().empty()) return;
    tokens({Metadata, Colon, Open});
    put_separated(metadata.entries(), [&](const Entry& entry) {
      put_text(Name, entry.key);
      put(Colon);
      if (entry.kind == Entry::Kind::Bool) put_bool(entry.number);
      if (entry.kind == Entry::Kind::Int) put_number(entry.number);
      if (entry.kind == Entry::Kind::String) put_text(Name, entry.text);
    });
    put(Close);
  }

  void put_space(Space space) {
    tokens({SpaceWord, LeftParen});
    put_code(SpaceFirst, space);
    put(RightParen);
  }

  void put_attribute(Token keyword, uint64_t value) {
    tokens({keyword, LeftParen});
    put_number(value);
    put(RightParen);
  }

  // An id inside a run has a token of its own, found by its distance from the start of the run:
  // with first_id 8 and first_token 100, id 10 gives token 102. An id outside the runs is written
  // as a number. The leading comma is written here, so the caller adds none.
  void put_builtin(BuiltinId builtin) {
    const auto id = static_cast<uint32_t>(builtin);
    const auto* run =
        std::ranges::find_if(kBuiltinRuns, [&](BuiltinRun run) { return id >= run.first_id && id <= run.last_id; });
    tokens({Comma, BuiltinWord, LeftParen});
    run == std::end(kBuiltinRuns) ? put_number(id) : put(run->first_token + id - run->first_id);
    put(RightParen);
  }

  // ---- Interface types. A type record has eleven alternative parts, of which the first one present is written:
  // its token, then its items in parentheses, separated by commas.

  // How the writer walks the item lists of the records.
  auto layout_item() {
    // Captures this, so the callback must not outlive the writer. The helpers from layout_items.h
    // write through it and so share the comma handling of put_item.
    return [this](Token keyword, const auto& value) { put_item(keyword, value); };
  }
  auto layout_code_item() {
    return [this](Token keyword, Token first, auto value, uint32_t largest) {
      put_code_item(keyword, first, value, largest);
    };
  }

  void cmpbep_ser_put_layout(const cmpbe_chunk_TYPE& type) {
    // The depth is raised before the test, so with a limit of 4 three nested descriptions pass and
    // the fourth fails. This bounds the recursion through put_nested_layout.
    require(++layout_depth_ < kMaxLayoutDepth);
    tokens({TypeDescription, LeftParen});
    put_layout_part(type);
    put(RightParen);
    --layout_depth_;
  }

  void put_layout_part(const cmpbe_chunk_TYPE& type) {
    if (type.tpac) {
      open_part(AtomicCounterPart);
      put_item(Offset, type.tpac->offset);
    } else if (type.tpar) {
      open_part(ArrayPart);
      put_item(ArraySize, type.tpar->array_size);
      put_nested_layout(type.tpar->element_type);
    } else if (type.tpge) {
      open_part(BasicPart);
      cmpbep_ser_put_layout_basic(*type.tpge);
    } else if (type.tpib) {
      open_part(BlockPart);
      put_block_layout(*type.tpib);
    } else if (type.tpma) {
      open_part(MatrixPart);
      put_matrix_layout(*type.tpma);
    } else if (type.tppo) {
      open_part(PointerPart);
      put_code_item(ScalarSize, ScalarSizeFirst, type.tppo->scalar_size);
      put_code_item(PointeeSpace, PointeeSpaceFirst, type.tppo->address_space);
      put_nested_layout(type.tppo->pointed_type);
    } else if (type.tpqu || type.tppr || type.tppw) {
      // These three parts hold a scalar size and nothing else. The token and the size must be
      // picked by the same order of tests.
      open_part(type.tpqu ? QueuePart : type.tppr ? ReadPipePart : WritePipePart);
      put_code_item(ScalarSize, ScalarSizeFirst,
                    type.tpqu   ? type.tpqu->scalar_size
                    : type.tppr ? type.tppr->scalar_size
                                : type.tppw->scalar_size);
    } else if (type.tpsa) {
      open_part(SamplerPart);
      put_item(KindWord, type.tpsa->kind);
    } else {
      // The last alternative: a type with none of the parts set fails here instead of being read
      // through a null pointer.
      require(type.tpst);
      open_part(StructPart);
      put_struct_layout(*type.tpst);
    }
    put(RightParen);
  }

  // Serves both the basic part and the column type of a matrix, so the parentheses around the
  // items are left to the caller.
  void cmpbep_ser_put_layout_basic(const cmpbe_chunk_TPGE& basic) {
    basic_layout_items(basic, layout_item(), layout_code_item());
  }

  void put_block_layout(const cmpbe_chunk_TPIB& block) {
    block_layout_items(block, layout_item(), layout_code_item());
    for (const cmpbe_chunk_TPSE& member : block.members()) cmpbep_ser_put_layout_member(member);
    // Written with or without an instance name, so a block that has none ends in this comma.
    put(Comma);
    if (!block.instance_name) return;
    tokens({InstanceName, Colon});
    field(*block.instance_name);
  }

  void put_matrix_layout(const cmpbe_chunk_TPMA& matrix) {
    matrix_layout_items(matrix, layout_item());
    tokens({Comma, BasicPart, LeftParen});
    // The column type opens a list of its own, whose first item must not get a comma. Afterwards
    // the flag goes back to false, as the matrix has items by then.
    is_first_item_ = true;
    cmpbep_ser_put_layout_basic(matrix.column_type);
    put(RightParen);
    is_first_item_ = false;
  }

  void put_struct_layout(const cmpbe_chunk_TPST& structure) {
    struct_layout_items(structure, layout_item());
    for (const cmpbe_chunk_TPSE& member : structure.members()) cmpbep_ser_put_layout_member(member);
  }

  void cmpbep_ser_put_layout_member(const cmpbe_chunk_TPSE& member) {
    tokens({Comma, Member, LeftParen});
    is_first_item_ = true;
    member_layout_items(member, layout_item());
    put_nested_layout(member.type);
    put(RightParen);
    // The enclosing part now holds at least this member, so the flag must be false even if a
    // nested part wrote no item and left it true.
    is_first_item_ = false;
  }

  void open_part(Token part) {
    tokens({part, LeftParen});
    is_first_item_ = true;
  }
  // Commas go in front of items, not behind them, so an optional item can be left out without a
  // stray comma.
  void separate_item() {
    if (!std::exchange(is_first_item_, false)) put(Comma);
  }
  template <typename T>
  void put_item(Token keyword, const T& value) {
    separate_item();
    tokens({keyword, Colon});
    field(value);
  }
  template <typename T>
  void put_code_item(Token keyword, Token first, T value, uint32_t largest = kLargestLayoutCode) {
    separate_item();
    tokens({keyword, Colon});
    code_field(first, value, largest);
  }
  void put_nested_layout(const cmpbe_chunk_TYPE& type) {
    // Must come before the nested description, because open_part sets the flag again for the inner
    // list.
    separate_item();
    cmpbep_ser_put_layout(type);
  }

  void put_symbol(const Symbol* symbol) {
    put_text(Name, symbol->name);
    put(Colon);
    put_space(symbol->space);
    put(Comma);
    put_attribute(SizeWord, symbol->size);
    put(Comma);
    put_attribute(AlignmentWord, symbol->alignment);
    // The optional pieces from here to the type each come with a comma in front, so a symbol may
    // have any mix of them.
    if (symbol->builtin != BuiltinId::None) put_builtin(symbol->builtin);
    if (symbol->has_address()) {
      put(Comma);
      put_attribute(AddressWord, symbol->address);
    }
    if (symbol->type) {
      put(Comma);
      cmpbep_ser_put_layout(*symbol->type);
    }
    cmpbep_ser_put_metadata(symbol->metadata);
    // Initial values belong to the Constant space alone. There the brackets are written even
    // around an empty list.
    if (symbol->space != Space::Constant) return;
    tokens({Colon, Open});
    put_separated(symbol->values, [&](const Node* value) { put_initial_value(value); });
    put(Close);
  }

  void cmpbep_ser_put_symbols(std::span<Symbol* const> symbols) {
    for (const Symbol* symbol : symbols) put_symbol(symbol);
  }

  void put_initial_value(const Node* value) {
    cmpbep_ser_put_type(value->type);
    if (value->is_constant()) return cmpbep_ser_put_constant(value);
    // What is not a constant must be an address built on a symbol, written as that symbol plus a
    // number. An IADD supplies its operand 1, so a symbol with 16 added ends in 16, while a plain
    // symbol reference ends in 0.
    const Symbol* target = cmpbep_node_root_symbol(value);
    require(target);
    put_symbol_name(target, expected_space(CMPBE_OP_SYMBOL_REF, value->type));
    put(Plus);
    put_number(value->op == CMPBE_OP_IADD ? cmpbep_const_get_lane_int(cmpbep_node_get_operand(value, 1)) : 0);
  }

  // The name alone, if looking that up finds the symbol; else also its space and its place in that list.
  void put_symbol_name(const Symbol* symbol, Space expected) {
    put_text(Name, symbol->name);
    // The index gives the first symbol of a name in a space. If two symbols of one space are
    // called tmp, the first is written as its name alone; the second fails this comparison and
    // also gets its space and its place, counted from 0.
    if (symbol_index_.find(symbol->name, expected) == symbol) return;
    const auto& list = context_.module->symbols(symbol->space);
    const auto place = std::ranges::find(list, symbol);
    // A symbol that is not in the list of its own space has no place to write, so the write fails.
    require(place != list.end());
    put_space(symbol->space);
    put_number(place - list.begin());
  }

  // ---- Nodes

  void cmpbep_ser_put_type(Type type) {
    if (type.is_none()) return put(NoType);
    // For a pointer, size and space are the whole type. Other types carry a lane count even when
    // it is 1, so a scalar takes the vector form too.
    if (type.is_pointer()) {
      put_code(PointerFirst, type.size);
      return put_space(type.space);
    }
    put(VectorOpen);
    put_number(type.lanes);
    put(Times);
    put_code(type.is_float() ? FloatFirst : type.is_bool() ? BoolFirst : IntFirst, type.size);
    put(VectorClose);
  }

  void cmpbep_ser_put_constant(const Node* constant) {
    const Type type = constant->type;
    if (type.lanes > 1) put(LeftParen);
    put_indexed(type.lanes, [&](unsigned lane) {
      // A float lane goes out as the integer of its bits, so no digits are lost: a 32-bit 1.0 is
      // written as 1065353216.
      const uint64_t bits = cmpbep_const_get_lane_int(constant, lane);
      type.is_bool() ? put_bool(bits) : put_number(bits);
    });
    if (type.lanes > 1) put(RightParen);
  }

  // The node may stand further on in the function, as the operand of a phi in a loop does, but it
  // must belong to one of the numbered blocks.
  void put_reference(const Node* node) { put_number(node_ids_.at(node), NodeId); }
  void put_references(std::span<Node* const> nodes) {
    put_separated(nodes, [&](const Node* node) { put_reference(node); });
  }
  // Labels count from 0, so the third block is bb2 both where it starts and where it is referred
  // to.
  void put_label(Token token, const Block* block) { put_text(token, "bb" + std::to_string(block_ids_.at(block))); }

  void put_texture_fields(const Node* node) {
    const TexturePayload& texture = node->payload.texture;
    put(Open);
    // A derivative has no sampler type to write; it gets its axis and Fine or Coarse further down
    // instead.
    if (node->op != CMPBE_OP_DERIVATIVE) put_number(texture.sampler_type);
    if (texture.needs_quad) put(NeedsQuad);
    put_code(ResultClassFirst, texture.result_class);
    put_code(DimensionFirst, texture.tex_dims_override);
    if (node->op == CMPBE_OP_DERIVATIVE) {
      put_code(AxisFirst, texture.is_y);
      put(texture.is_fine ? Fine : Coarse);
    }
    // The token marks the exception, so for these two ops its absence means that clamps is set.
    // For other ops the flag is not written at all.
    if ((node->op == CMPBE_OP_TEX_LOD_QUERY || node->op == CMPBE_OP_TEX_GRAD_DESC) && !texture.clamps) put(Unclamped);
    if (texture.coord_mode != CoordMode::Plain) put_code(CoordModeFirst, texture.coord_mode);
    if (texture.sample_mode != SampleMode::Plain) put_code(SampleModeFirst, texture.sample_mode);
    put(Close);
  }

  void put_subgroup_fields(const Node* node) {
    const SubgroupPayload& subgroup = node->payload.subgroup;
    put(Open);
    put_code(ClusterFirst, subgroup.cluster);
    if (node->op == CMPBE_OP_SHUFFLE) {
      // The search stops short of the last entry, so an identity that is not found yields the
      // index of that entry: with four entries, an unlisted value is written as 3.
      put_code(IdentityFirst, std::find(kIdentities, std::end(kIdentities) - 1, subgroup.identity) - kIdentities);
      put_code(LaneOperationFirst, subgroup.lane_operation);
    }
    put(Close);
  }

  // Payloads are split around the type: this method writes those in front of it and
  // put_payload_behind_type the others. A kind that neither handles leaves no trace in the stream.
  void put_payload_before_type(const Node* node) {
    const Payload& payload = node->payload;
    switch (info(node->op).payload) {
      case PayloadKind::Condition: return put_code(ConditionFirst, payload.condition);
      case PayloadKind::Rounding: return put_code(RoundingFirst, payload.rounding);
      case PayloadKind::Callee: return put_text(Name, payload.callee->name);
      case PayloadKind::Texture: return put_texture_fields(node);
      case PayloadKind::Subgroup: return put_subgroup_fields(node);
      case PayloadKind::Access:
        // An alignment of 0 is left out, so a missing attribute stands for 0.
        if (payload.access.alignment) put_attribute(AlignmentWord, payload.access.alignment);
        if (payload.access.non_temporal) put(NonTemporal);
        return;
      case PayloadKind::Barrier:
        if (payload.barrier.reads) put(BarrierReads);
        if (payload.barrier.writes) put(BarrierWrites);
        // Bit n of the mask stands for the space with value n, so a mask of 5 selects spaces 0 and
        // 2. Buffer is the last space looked at; one numbered above it would not be written.
        for (unsigned space = 0; space <= static_cast<unsigned>(Space::Buffer); ++space) {
          if (payload.barrier.spaces >> space & 1) put_code(SpaceFirst, space);
        }
        return;
      default:
        if (node->op == CMPBE_OP_VARIANT_SELECT) put_number(payload.index);
        if (node->op == CMPBE_OP_LD_TILE) put_code(AttachmentFirst, payload.index != 0);
    }
  }

  void put_payload_behind_type(const Node* node) {
    const Payload& payload = node->payload;
    switch (info(node->op).payload) {
      case PayloadKind::Symbol: return put_symbol_name(payload.symbol, expected_space(node->op, node->type));
      case PayloadKind::Constant: return cmpbep_ser_put_constant(node);
      case PayloadKind::Allocation:
        put_number(payload.allocation.size);
        put(Comma);
        return put_number(payload.allocation.alignment);
      default:
        if (node->op == CMPBE_OP_PARAMETER || node->op == CMPBE_OP_CALL_RESULT) put_number(payload.index);
    }
  }

  void put_phi_entries(const Node* phi) {
    // Operand i arrives from block incoming[i], so both lists must keep the same length and order.
    put_indexed(phi->operands.size(), [&](size_t i) {
      put(EntryOpen);
      put_reference(cmpbep_node_get_operand(phi, i));
      put(Comma);
      put_label(LabelReference, phi->incoming[i]);
      put(EntryClose);
    });
  }

  // The lane selectors of a swizzle or combine, then the operands.
  void cmpbep_ser_put_operands(const Node* node) {
    if (info(node->op).payload == PayloadKind::Lanes) {
      std::string text;
      // One character a lane of the result: selectors 2, undefined and 0 give the digit for 2,
      // then kNoSelector, then the digit for 0.
      for (unsigned i = 0; i < node->type.lanes; ++i)
        text += node->payload.lanes.defined(i) ? kSelectorDigits[node->payload.lanes[i]] : kNoSelector;
      put_text(node->op == CMPBE_OP_SWIZZLE ? SwizzleText : CombineText, text);
    }
    node->is_phi() ? put_phi_entries(node) : put_references(node->operands);
  }

  void cmpbep_ser_put_node(const Node* node) {
    put_reference(node);
    put(Colon);
    put_code(OpcodeFirst, node->op);
    put_payload_before_type(node);
    // Nothing marks a left-out type, so the opcode itself has to tell whether one follows.
    if (!is_typeless(node->op)) cmpbep_ser_put_type(node->type);
    put_payload_behind_type(node);
    cmpbep_ser_put_operands(node);
    if (!node->pinned) return;
    put(Pinned);
    put_reference(node);
    // The side effects that it follows in its block, in block order; one in another block comes first anyway.
    std::vector<const Node*> earlier;
    for (const Node* predecessor : node->order_predecessors()) {
      if (predecessor->block == node->block) earlier.push_back(predecessor);
    }
    // Sorting makes the list independent of the order in which order_predecessors gives them, as
    // equal functions must give equal bytes.
    std::ranges::sort(earlier, {}, &Node::order);
    for (const Node* predecessor : earlier) {
      put(After);
      put_reference(predecessor);
    }
  }

  // ---- Functions

  void cmpbep_ser_put_block(const Block* block) {
    put_label(Label, block);
    for (const Node* node : block->nodes()) {
      // The return node is skipped because the terminator below stands for it: Return is followed
      // by the operands of that node, or by nothing when there is none.
      if (node->op != CMPBE_OP_RETURN) cmpbep_ser_put_node(node);
    }
    const Node* value = cmpbep_block_get_terminator_node(block);
    if (block->terminator == CMPBE_TERM_KIND_EXIT) {
      put(Return);
      if (value) put_references(value->operands);
      return;
    }
    require(!block->successors().empty());
    // Jump stands for the remaining kinds. A jump may still have a condition, which then follows
    // it as it would a branch.
    put(block->terminator == CMPBE_TERM_KIND_BRD    ? BranchDivergent
        : block->terminator == CMPBE_TERM_KIND_BRND ? BranchUniform
                                                    : Jump);
    if (value) put_reference(value);
    cmpbep_ser_put_successors(block, value != nullptr);
  }

  // The target for true first. A condition in front is followed by a comma.
  void cmpbep_ser_put_successors(const Block* block, bool follows_condition) {
    // Goes from the last successor to the first: of two, index 1 is the target for true and is
    // written before index 0.
    for (size_t i = block->successors().size(); i--;) {
      if (follows_condition) put(Comma);
      put(Successor);
      put_label(LabelReference, block->successors()[i]);
    }
  }

  // Numbers blocks and nodes by their places, so that equal functions give equal bytes.
  std::vector<Block*> number_blocks(Function* function) {
    cmpbep_block_iter walk;
    cmpbep_block_iter_init_rpo(function, walk);
    std::vector<Block*> blocks = std::move(walk.blocks);
    // Unreachable blocks follow in the function's own order. They are written as well, so they and
    // their nodes need numbers too.
    std::ranges::copy_if(function->blocks, std::back_inserter(blocks),
                         [](const Block* block) { return block->postorder == Block::kUnreachable; });
    // Numbers start at 0 again for each function. The size before the insertion is the next
    // number, so blocks with three and two nodes get nodes 0 to 2 and 3 to 4.
    node_ids_.clear();
    block_ids_.clear();
    for (const Block* block : blocks) {
      block_ids_.emplace(block, block_ids_.size());
      for (const Node* node : block->nodes()) node_ids_.emplace(node, node_ids_.size());
    }
    return blocks;
  }

  void put_function(Function* function) {
    const auto put_types = [&](std::span<const Type> types) {
      put_separated(types, [&](Type type) { cmpbep_ser_put_type(type); });
    };
    // Brackets go around several result types; a single one stands bare, and without results the
    // name follows FunctionWord directly.
    const bool has_several_results = function->result_types.size() > 1;
    put(FunctionWord);
    if (has_several_results) put(Open);
    put_types(function->result_types);
    if (has_several_results) put(Close);
    put_text(Name, function->name);
    put(LeftParen);
    put_types(function->parameter_types);
    put(RightParen);
    if (function->is_entry_point) put(EntryPoint);
    if (function->always_inline) put(AlwaysInline);
    cmpbep_ser_put_metadata(function->metadata);
    put(Open);
    // The range is computed once, so the numbering is complete before the first block is written.
    for (const Block* block : number_blocks(function)) cmpbep_ser_put_block(block);
    put(Close);
  }

  // Must stay declared ahead of symbol_index_, whose initialiser uses it.
  Context& context_;
  SymbolIndex symbol_index_{context_};
  bool is_first_key_ = false;
  bool is_first_item_ = false;
  unsigned layout_depth_ = 0;
  // Used for lookup alone. The maps are not iterated, so their order by address cannot reach the
  // bytes.
  std::unordered_map<const Node*, uint32_t> node_ids_;
  std::unordered_map<const Block*, uint32_t> block_ids_;
};

}  // namespace
}  // namespace lir::serial

std::vector<uint8_t> cmpbep_context_serialize(cmpbep_context& context) {
  lir::serial::Writer writer(context);
  try {
    writer.cmpbep_context_write();
  } catch (const lir::serial::Malformed&) {
    // The bytes written before the failure are dropped, so the caller gets the whole stream or
    // none of it.
    return {};
  }
  // A member is not moved implicitly on return; without std::move the whole buffer would be
  // copied.
  return std::move(writer.bytes);
}

}  // namespace quor
