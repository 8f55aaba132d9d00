// Reads a module in one pass. Blocks come after their dominators, so only labels and the entries of phis refer ahead.

#include <algorithm>
#include <unordered_map>

#include "compiler/shader/lir/builder.h"
#include "compiler/shader/lir/serial/layout_items.h"
#include "compiler/shader/lir/serial/settings_reader.h"
#include "compiler/shader/lir/serialize.h"
#include "compiler/shader/lir/verifier.h"

namespace quor {
namespace lir::serial {
namespace {

template <typename Enum>
constexpr uint32_t code(Enum value) {
  return static_cast<uint32_t>(value);
}

// Builds the module straight into the context while it consumes tokens. Node ids, labels and phi
// entries last for one function, the rest for the whole stream. Malformed input leaves by an
// exception, with the context half built, so only a context whose cmpbep_deser_module returned may
// be used.
class Reader : public TokenReader {
 public:
  Reader(std::span<const uint8_t> bytes, Context& context) : TokenReader(bytes, context.arena), context_(context) {}

  void cmpbep_deser_module() {
    read_settings(*this, context_);
    cmpbep_deser_metadata(context_.metadata());
    // A name begins a symbol, and anything else must be a function. Symbols and functions may
    // alternate, but each must come before whatever refers to it, as there is no second pass.
    do at(Name) ? read_symbol() : cmpbep_deser_function();
    while (!at(End));
    require(std::ranges::any_of(context_.module->functions, &Function::is_entry_point));
  }

 private:
  struct PhiEntry {
    Node* phi;
    uint64_t value;
    Block* predecessor;
  };

  // ---- Symbols

  void cmpbep_deser_metadata(cmpbep_metadata& metadata) {
    using enum cmpbep_metadata::Entry::Kind;
    if (!accept(Metadata)) return;
    tokens({Colon, Open});
    separated_until(Close, [&] {
      const std::string_view key = text(Name);
      tokens({Colon});
      // The kind of the entry follows from the token of its value: a name gives a string, a number
      // an integer, and what remains must be a boolean.
      if (at(Name)) return metadata.put({key, String, 0, text(Name)});
      at(Number) ? metadata.put({key, Int, number()}) : metadata.put({key, Bool, boolean()});
    });
  }

  Space read_space() {
    Space space;
    tokens({SpaceWord, LeftParen});
    code_field(SpaceFirst, space, code(Space::Buffer));
    tokens({RightParen});
    return space;
  }

  uint64_t read_attribute(Token keyword) {
    tokens({keyword, LeftParen});
    const uint64_t value = number();
    tokens({RightParen});
    return value;
  }

  BuiltinId read_builtin() {
    tokens({BuiltinWord, LeftParen});
    const bool is_number = at(Number);
    uint64_t id = is_number ? number() : 0;
    const uint64_t token = is_number ? 0 : take();
    // A builtin is written either as its number or as a token from one of several runs, each of
    // which maps consecutive tokens to consecutive ids. For a run with first token 100 and ids 5
    // to 8, token 102 gives 5 + 102 - 100 = 7.
    for (const BuiltinRun& run : kBuiltinRuns) {
      if (token >= run.first_token && token <= run.first_token + run.last_id - run.first_id)
        id = run.first_id + token - run.first_token;
    }
    tokens({RightParen});
    return static_cast<BuiltinId>(id);
  }

  // ---- Interface types, the writer's record read back: one of eleven parts, its items separated by commas.

  // How the reader walks the item lists of the records.
  auto layout_item() {
    // The field's type is left open because the items of one record differ in type; `field` is
    // chosen by it.
    return [this](Token keyword, auto& value) { read_item(keyword, value); };
  }
  auto layout_code_item() {
    return [this](Token keyword, Token first, auto& value, uint32_t largest) {
      read_code_item(keyword, first, value, largest);
    };
  }

  void cmpbep_deser_layout(cmpbe_chunk_TYPE& type) {
    // Arrays, pointers and members nest types without a limit of their own, and each level
    // recurses here. The bound keeps a deeply nested stream from using up the stack.
    require(++layout_depth_ < kMaxLayoutDepth);
    tokens({TypeDescription, LeftParen});
    read_layout_part(type);
    // The first parenthesis closes the part that open_part opened, the second closes the type
    // description.
    tokens({RightParen, RightParen});
    --layout_depth_;
  }

  // Tries the parts in turn. Only the part that matches gets a record, and the last one is
  // required, so that an unknown part is malformed.
  void read_layout_part(cmpbe_chunk_TYPE& type) {
    if (open_part(AtomicCounterPart, type.tpac)) {
      read_item(Offset, type.tpac->offset);
    } else if (open_part(ArrayPart, type.tpar)) {
      read_item(ArraySize, type.tpar->array_size);
      read_nested_layout(type.tpar->element_type);
    } else if (open_part(BasicPart, type.tpge)) {
      cmpbep_deser_layout_basic(*type.tpge);
    } else if (open_part(BlockPart, type.tpib)) {
      read_block_layout(*type.tpib);
    } else if (open_part(MatrixPart, type.tpma)) {
      read_matrix_layout(*type.tpma);
    } else if (open_part(PointerPart, type.tppo)) {
      read_code_item(ScalarSize, ScalarSizeFirst, type.tppo->scalar_size);
      read_code_item(PointeeSpace, PointeeSpaceFirst, type.tppo->address_space);
      read_nested_layout(type.tppo->pointed_type);
    } else if (open_part(QueuePart, type.tpqu)) {
      read_code_item(ScalarSize, ScalarSizeFirst, type.tpqu->scalar_size);
    } else if (open_part(ReadPipePart, type.tppr)) {
      read_code_item(ScalarSize, ScalarSizeFirst, type.tppr->scalar_size);
    } else if (open_part(WritePipePart, type.tppw)) {
      read_code_item(ScalarSize, ScalarSizeFirst, type.tppw->scalar_size);
    } else if (open_part(SamplerPart, type.tpsa)) {
      read_item(KindWord, type.tpsa->kind);
    } else {
      require(open_part(StructPart, type.tpst));
      read_struct_layout(*type.tpst);
    }
  }

  void cmpbep_deser_layout_basic(cmpbe_chunk_TPGE& basic) {
    basic_layout_items(basic, layout_item(), layout_code_item());
  }

  void read_block_layout(cmpbe_chunk_TPIB& block) {
    block_layout_items(block, layout_item(), layout_code_item());
    block.tpse = new_members(block.nof_members);
    for (cmpbe_chunk_TPSE& member : block.members()) cmpbep_deser_layout_member(member);
    // This comma stands behind the members even when no instance name follows; the closing
    // parenthesis then comes directly after it.
    tokens({Comma});
    if (!accept(InstanceName)) return;
    tokens({Colon});
    block.instance_name = arena.make<cmpbe_chunk_STRI>();
    field(*block.instance_name);
  }

  void read_matrix_layout(cmpbe_chunk_TPMA& matrix) {
    matrix_layout_items(matrix, layout_item());
    // The column type is a bare basic part without a type description around it, and its record
    // lies inside the matrix. It therefore does not pass through open_part, and the flag for the
    // first item is set here by hand.
    tokens({Comma, BasicPart, LeftParen});
    is_first_item_ = true;
    cmpbep_deser_layout_basic(matrix.column_type);
    tokens({RightParen});
    is_first_item_ = false;
  }

  void read_struct_layout(cmpbe_chunk_TPST& structure) {
    struct_layout_items(structure, layout_item());
    structure.tpse = new_members(structure.nof_members);
    for (cmpbe_chunk_TPSE& member : structure.members()) cmpbep_deser_layout_member(member);
  }

  // Each member takes more than a byte, so a count beyond the bytes left is malformed.
  cmpbe_chunk_TPSE* new_members(uint32_t count) {
    require(count <= bytes_left());
    // The trailing parentheses zero the plain fields of the members, so a member whose flags
    // announce no binding does not keep whatever the arena's memory held.
    return new (arena.allocate(count * sizeof(cmpbe_chunk_TPSE))) cmpbe_chunk_TPSE[count]();
  }

  void cmpbep_deser_layout_member(cmpbe_chunk_TPSE& member) {
    tokens({Comma, Member, LeftParen});
    is_first_item_ = true;
    // The flags are read before the binding, whose presence in the stream depends on them; the
    // order of the items cannot be changed freely.
    member_layout_items(member, layout_item());
    read_nested_layout(member.type);
    tokens({RightParen});
    is_first_item_ = false;
  }

  // Whether the part announced by `token` comes next; if so, its record is made and its parenthesis opened.
  template <typename Record>
  bool open_part(Token part, Record*& record) {
    if (!accept(part)) return false;
    record = arena.make<Record>();
    tokens({LeftParen});
    is_first_item_ = true;
    return true;
  }
  void separate_item() {
    // The first item after an opened parenthesis clears the flag and needs no comma; each later
    // one must have it. A part with three items thus has commas before the second and the third.
    if (!std::exchange(is_first_item_, false)) tokens({Comma});
  }
  template <typename T>
  void read_item(Token keyword, T& value) {
    separate_item();
    tokens({keyword, Colon});
    field(value);
  }
  template <typename T>
  void read_code_item(Token keyword, Token first, T& value, uint32_t largest = kLargestLayoutCode) {
    separate_item();
    tokens({keyword, Colon});
    code_field(first, value, largest);
  }
  void read_nested_layout(cmpbe_chunk_TYPE& type) {
    // A nested type takes its comma like any item. Every part reads at least one item, so the flag
    // is clear again when the nested type ends and the enclosing record goes on with commas.
    separate_item();
    cmpbep_deser_layout(type);
  }

  void read_symbol() {
    const std::string_view name = text(Name);
    tokens({Colon});
    const Space space = read_space();
    tokens({Comma});
    const uint64_t size = read_attribute(SizeWord);
    tokens({Comma});
    // Only the alignment is read within the call; the size before it in the stream is already in a
    // variable. Two reads among the arguments could run in either order.
    Symbol* symbol = cmpbep_symbol_create(context_, name, space, size, read_attribute(AlignmentWord));
    // The attributes are optional and may come in any order; a repeated one replaces the earlier
    // value.
    while (accept(Comma)) {
      if (at(BuiltinWord)) {
        symbol->builtin = read_builtin();
      } else if (at(AddressWord)) {
        symbol->address = read_attribute(AddressWord);
      } else {
        symbol->type = arena.make<cmpbe_chunk_TYPE>();
        cmpbep_deser_layout(*symbol->type);
      }
    }
    cmpbep_deser_metadata(symbol->metadata);
    // Internal uniforms are also found through the module's table by builtin id, which has to be
    // filled here. The comparison with the last internal id keeps other builtins out of it.
    if (space == Space::Uniform && symbol->builtin != BuiltinId::None && symbol->builtin <= kLastInternalUniform) {
      context_.module->builtin_uniforms[code(symbol->builtin)] = symbol;
    }
    if (!accept(Colon)) return;
    std::vector<Node*> values;
    tokens({Open});
    separated_until(Close, [&] { values.push_back(read_initial_value()); });
    // The local vector ends with this call, so the symbol gets a copy of the array in the arena.
    symbol->values = arena.copy_array<Node*>(values);
  }

  Node* read_initial_value() {
    const Builder b(context_.init_block);
    const Type type = cmpbep_deser_type();
    // A value that begins with a name is the address of a symbol plus an offset. The offset is
    // always written, even when it is zero, and takes the integer type that matches the pointer.
    if (!at(Name)) return cmpbep_deser_constant(b, type);
    Node* base = cmpbep_node_new_symbol_ref(b, type, read_symbol_name(expected_space(CMPBE_OP_SYMBOL_REF, type)));
    tokens({Plus});
    return b.iadd(base, cmpbep_const_splat(b, cmpbep_type_with_kind(type, lir::Kind::Int), number()));
  }

  Symbol* read_symbol_name(Space expected) {
    const std::string_view name = text(Name);
    // A name alone is looked up in the space that the context expects. Where the stream adds a
    // space and a place, these select the symbol in that space's list: with three symbols, places
    // 0 to 2 are valid, and the name found there must agree.
    if (!at(SpaceWord)) {
      Symbol* symbol = symbol_index_.find(name, expected);
      require(symbol);
      return symbol;
    }
    const auto& list = context_.module->symbols(read_space());
    const uint64_t place = number();
    require(place < list.size() && list[place]->name == name);
    return list[place];
  }

  // ---- Nodes

  Type cmpbep_deser_type() {
    if (accept(NoType)) return kNoValue;
    Size size;
    if (accept_code(PointerFirst, size, code(Size::B64))) return cmpbep_type_make_pointer(size, read_space());
    const bool is_vector = accept(VectorOpen);
    const uint64_t lanes = is_vector ? number() : 1;
    if (is_vector) tokens({Times});
    const Kind kind = accept_code(IntFirst, size, code(Size::B64))        ? Kind::Int
                      : accept_code(FloatFirst, size, code(Size::B64), 1) ? Kind::Float
                      : accept_code(BoolFirst, size, code(Size::B64))     ? Kind::Bool
                                                                          : Kind::None;
    if (is_vector) tokens({VectorClose});
    // The limit on lanes also protects cmpbep_deser_constant, which reads one value for each lane
    // into an array of kMaxLanes.
    require(kind != Kind::None && lanes >= 1 && lanes <= kMaxLanes);
    return cmpbep_type_make(kind, size, lanes);
  }

  Node* cmpbep_deser_constant(const Builder& b, Type type) {
    uint64_t lanes[kMaxLanes];
    if (type.lanes > 1) tokens({LeftParen});
    for (unsigned i = 0; i < type.lanes; ++i) {
      if (i) tokens({Comma});
      // A true lane has all 64 bits set, as the negation of 1 wraps round; a false one stays 0.
      lanes[i] = type.is_bool() ? -uint64_t{boolean()} : number();
    }
    if (type.lanes > 1) tokens({RightParen});
    return cmpbep_const_from_lanes64(b, type, lanes);
  }

  Node* node_with_id(uint64_t id) const {
    const auto found = nodes_.find(id);
    // Operands and conditions must name a node already read. Phi entries escape this rule by
    // waiting in phi_entries_ until the end of the function.
    require(found != nodes_.end());
    return found->second;
  }
  Node* read_reference() { return node_with_id(number(NodeId)); }

  // A statement without operands is followed at once by the id of the next, which is new.
  std::vector<Node*> read_operands(size_t count) {
    std::vector<Node*> operands;
    if (count == 0) return operands;
    // The loop reads before it tests, so a variadic operation has at least one operand in the
    // stream.
    do operands.push_back(read_reference());
    while (accept(Comma));
    require(count == kVariadic || operands.size() == count);
    return operands;
  }

  Block* read_label(Token token) {
    // The first mention makes the block, whether it is the label itself or a jump to it. `block`
    // refers to the map's slot, so the assignment also records it for later mentions.
    Block*& block = blocks_[text(token)];
    if (!block) block = cmpbep_block_new(function_);
    return block;
  }

  void read_texture_fields(Opcode op, TexturePayload& texture) {
    tokens({Open});
    if (op != CMPBE_OP_DERIVATIVE) field(texture.sampler_type);
    texture.needs_quad = accept(NeedsQuad);
    code_field(ResultClassFirst, texture.result_class, code(DataClass::Unsigned));
    code_field(DimensionFirst, texture.tex_dims_override, 3);
    if (op == CMPBE_OP_DERIVATIVE) {
      code_field(AxisFirst, texture.is_y, 1);
      texture.is_fine = take() == Fine;
    }
    // Clamping is the normal case for these two operations, and the stream marks only its absence.
    if (op == CMPBE_OP_TEX_LOD_QUERY || op == CMPBE_OP_TEX_GRAD_DESC) texture.clamps = !accept(Unclamped);
    accept_code(CoordModeFirst, texture.coord_mode, code(CoordMode::Cube), 1);
    accept_code(SampleModeFirst, texture.sample_mode, code(SampleMode::GatherAlpha), 1);
    tokens({Close});
  }

  void read_subgroup_fields(Opcode op, SubgroupPayload& subgroup) {
    tokens({Open});
    // The largest code follows from where the next run of tokens begins. Were the cluster tokens
    // to start at 40 and the identity tokens at 46, codes 0 to 5 would be valid. Reordering the
    // tokens changes these limits.
    code_field(ClusterFirst, subgroup.cluster, IdentityFirst - ClusterFirst - 1);
    if (op == CMPBE_OP_SHUFFLE) {
      size_t identity;
      code_field(IdentityFirst, identity, std::size(kIdentities) - 1);
      subgroup.identity = kIdentities[identity];
      code_field(LaneOperationFirst, subgroup.lane_operation, NeedsQuad - LaneOperationFirst - 1);
    }
    tokens({Close});
  }

  // Reads the fields that stand between the opcode and the type. Those that need the type to be
  // understood are left to read_payload_behind_type.
  void read_payload_before_type(Opcode op, Payload& payload) {
    switch (info(op).payload) {
      case PayloadKind::Condition: return code_field(ConditionFirst, payload.condition, code(Condition::FloatLt));
      case PayloadKind::Rounding: return code_field(RoundingFirst, payload.rounding, code(Rounding::Nearest));
      case PayloadKind::Texture: return read_texture_fields(op, payload.texture);
      case PayloadKind::Subgroup: return read_subgroup_fields(op, payload.subgroup);
      case PayloadKind::Callee:
        payload.callee = cmpbep_function_find(context_, text(Name));
        // The function being read is already registered under its name, so a call to itself would
        // be found and has to be refused here. As any other callee must have been read before, no
        // recursion can arise.
        return require(payload.callee && payload.callee != function_);
      case PayloadKind::Access:
        if (at(AlignmentWord)) payload.access.alignment = read_attribute(AlignmentWord);
        payload.access.non_temporal = accept(NonTemporal);
        return;
      case PayloadKind::Barrier:
        payload.barrier.reads = accept(BarrierReads);
        payload.barrier.writes = accept(BarrierWrites);
        // Each space token adds its bit, until a token that is no space ends the list: spaces with
        // codes 1 and 3 give the mask 0b1010.
        for (unsigned space; accept_code(SpaceFirst, space, code(Space::Buffer));)
          payload.barrier.spaces |= 1u << space;
        return;
      default:
        if (op == CMPBE_OP_VARIANT_SELECT) field(payload.index);
        if (op == CMPBE_OP_LD_TILE) code_field(AttachmentFirst, payload.index, 1);
    }
  }

  Lanes read_selectors(Opcode op, Type type) {
    const std::string_view digits = text(op == CMPBE_OP_SWIZZLE ? SwizzleText : CombineText);
    // There must be one selector for each lane of the result; the loop below indexes the text by
    // lane and relies on it.
    require(digits.size() == type.lanes);
    Lanes lanes;
    for (unsigned i = 0; i < type.lanes; ++i) {
      if (digits[i] == kNoSelector) continue;
      require(kSelectorDigits.find(digits[i]) != std::string_view::npos);
      lanes[i] = kSelectorDigits.find(digits[i]);
    }
    return lanes;
  }

  void read_payload_behind_type(Opcode op, Type type, Payload& payload) {
    switch (info(op).payload) {
      case PayloadKind::Symbol: payload.symbol = read_symbol_name(expected_space(op, type)); return;
      case PayloadKind::Lanes: payload = read_selectors(op, type); return;
      case PayloadKind::Allocation:
        field(payload.allocation.size);
        tokens({Comma});
        return field(payload.allocation.alignment);
      default:
        if (op == CMPBE_OP_PARAMETER || op == CMPBE_OP_CALL_RESULT) field(payload.index);
    }
  }

  Node* read_phi(const Builder& b, Type type) {
    Node* phi = b.phi(type);
    while (accept(EntryOpen)) {
      const uint64_t value = number(NodeId);
      tokens({Comma});
      // The value may be defined further on, as around a loop, so only its id is kept. The
      // predecessor can be resolved at once, because read_label makes blocks ahead of their
      // labels.
      phi_entries_.push_back({phi, value, read_label(LabelReference)});
      tokens({EntryClose});
      accept(Comma);
    }
    return phi;
  }

  Node* cmpbep_deser_operation(const Builder& b) {
    Opcode op;
    code_field(OpcodeFirst, op, UINT8_MAX);
    // The opcode can be any byte, including numbers without an operation, whose table entry has no
    // name. Returns and terminators are refused because they belong to read_terminator.
    require(!info(op).name.empty() && op != CMPBE_OP_RETURN && op != CMPBE_OP_TERMINATOR);
    Payload payload;
    read_payload_before_type(op, payload);
    const Type type = is_typeless(op) ? kNoValue : cmpbep_deser_type();
    // Constants and phis have a syntax of their own and never reach the operand list below.
    if (op == CMPBE_OP_CONSTANT) return cmpbep_deser_constant(b, type);
    if (op == CMPBE_OP_PHI) return read_phi(b, type);
    read_payload_behind_type(op, type, payload);
    // A call takes as many operands as its callee has parameters, which is why the callee must be
    // read before them.
    const size_t count = op == CMPBE_OP_CALL ? payload.callee->parameter_types.size() : info(op).operands;
    return b.create(op, type, read_operands(count), payload);
  }

  void read_statement(const Builder& b) {
    const uint64_t id = number(NodeId);
    tokens({Colon});
    Node* node = cmpbep_deser_operation(b);
    // The id is entered only after the operation has been read, so a node cannot be its own
    // operand. An id used twice in a function is malformed.
    require(nodes_.emplace(id, node).second);
    node->pinned = accept(Pinned);
    // The builder made the node before its pin was known, so this update has to follow the
    // assignment.
    cmpbep_node_update_orphan(node);
    if (!node->pinned) return;
    // A pinned node repeats its id, then lists the nodes it must follow: node 7 after 4 and after
    // 5 gets the edges 4 to 7 and 5 to 7.
    require(read_reference() == node);
    while (accept(After)) {
      Node* earlier = read_reference();
      // Order edges join two different pinned nodes of one block, and no edge is given twice.
      require(earlier->pinned && earlier->block == node->block && earlier != node &&
              !cmpbep_node_has_order_edge(earlier, node));
      cmpbep_node_add_order_edge(earlier, node);
    }
    // Comes after the edges are added, since continue_chain looks for the one from the preceding
    // side effect.
    continue_chain(node);
  }

  // A stream written after a pass redrew a block's order may hold a side effect that does not follow the one before it.
  static void continue_chain(Node* node) {
    Block* block = node->block;
    if (!block->side_effects_chained) return;
    Node*& last = node->context().module->last_side_effect[block];
    // One missing edge is enough to give up the chain for the block; the nodes after it then
    // return at the first test. The first side effect of a block has nothing to follow.
    if (last && !cmpbep_node_has_order_edge(last, node)) return cmpbep_block_unchain_side_effects(block);
    last = node;
  }

  // ---- Functions

  void read_terminator(const Builder& b) {
    const uint64_t token = take();
    if (token == Return) {
      // A function has a single exit, so a second return is malformed.
      require(!function_->exit);
      return cmpbep_node_new_return(b, read_operands(function_->result_types.size()));
    }
    require(token == Jump || token == BranchDivergent || token == BranchUniform);
    Node* condition = at(NodeId) ? read_reference() : nullptr;
    const auto read_successor = [&] {
      if (condition) tokens({Comma});
      tokens({Successor});
      return read_label(LabelReference);
    };
    // Read into a variable before the call below, which reads the second successor among its
    // arguments: the stream order must not depend on how arguments are evaluated.
    Block* first = read_successor();
    const auto kind = token == Jump              ? CMPBE_TERM_KIND_JUMP
                      : token == BranchDivergent ? CMPBE_TERM_KIND_BRD
                                                 : CMPBE_TERM_KIND_BRND;
    cmpbep_block_set_terminator(b.block(), kind, condition, first, condition ? read_successor() : nullptr);
  }

  void read_function_head() {
    std::vector<Type> results;
    std::vector<Type> parameters;
    tokens({FunctionWord});
    // Results come as a list in braces, as a single bare type, or not at all when the name follows
    // directly.
    if (accept(Open)) {
      separated_until(Close, [&] { results.push_back(cmpbep_deser_type()); });
    } else if (!at(Name)) {
      results.push_back(cmpbep_deser_type());
    }
    const std::string_view name = text(Name);
    require(!cmpbep_function_find(context_, name));
    tokens({LeftParen});
    separated_until(RightParen, [&] { parameters.push_back(cmpbep_deser_type()); });
    function_ = cmpbe_function_create(context_, results, name, accept(EntryPoint), parameters);
    function_->always_inline = accept(AlwaysInline);
    cmpbep_deser_metadata(function_->metadata);
  }

  void cmpbep_deser_function() {
    read_function_head();
    tokens({Open});
    do {
      Block* block = read_label(Label);
      // A block that was only jumped to has no terminator yet, while one already read has. This
      // tells a forward reference from a label defined twice.
      require(block->terminator == CMPBE_TERM_KIND_UNKNOWN);
      while (at(NodeId)) read_statement(block);
      read_terminator(block);
    } while (!accept(Close));
    // All ids of the function are known by now, so the entries that waited can be resolved. This
    // must happen before the ids are cleared.
    for (const auto& [phi, value, predecessor] : phi_entries_)
      cmpbep_phi_add_incoming(phi, node_with_id(value), predecessor);
    // Ids and labels are local to a function, and the next one may use the same ones again.
    nodes_.clear();
    blocks_.clear();
    phi_entries_.clear();
  }

  Context& context_;
  SymbolIndex symbol_index_{context_};
  Function* function_ = nullptr;
  std::unordered_map<uint64_t, Node*> nodes_;
  std::unordered_map<std::string_view, Block*> blocks_;
  std::vector<PhiEntry> phi_entries_;
  bool is_first_item_ = false;
  unsigned layout_depth_ = 0;
};

}  // namespace
}  // namespace lir::serial

lir::ContextPtr cmpbep_context_deserialize(std::span<const uint8_t> bytes, cmpbep_context_desc desc) {
  // The caller's options and kind are not used: the context is made with neutral ones, and the
  // settings in the stream are read into it before anything else.
  desc.options = nullptr;
  desc.kind = ShaderKind::Vertex;
  lir::ContextPtr context = cmpbep_context_create(desc);
  if (!context) return nullptr;
  try {
    // Each id in the stream stands for the node as it was written, so the builder must not fold or
    // replace nodes while they are read. The flag is cleared only on success, as a failed read
    // discards the context.
    context->no_simplify = true;
    lir::serial::Reader(bytes, *context).cmpbep_deser_module();
    context->no_simplify = false;
    // Text that parses can still describe an invalid module. The context passes to the caller only
    // if the verifier has nothing to report, and is destroyed otherwise.
    return cmpbep_module_verify(*context).empty() ? std::move(context) : nullptr;
  } catch (const lir::serial::Malformed&) {
    return nullptr;
  } catch (const std::bad_alloc&) {
    return nullptr;
  }
}

}  // namespace quor
