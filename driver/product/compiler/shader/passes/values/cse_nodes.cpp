// Computes each value once, in five steps:
//
//   1. a constant-memory load that the immediate dominator block already performs takes that load's value;
//   2. invocation identifiers and plain reads of one stage input are made once in the entry block, as wide and as long
//      as any of them, and every read takes (a narrowing or a swizzle of) that one;
//   3. the users of what step 2 shared that became equivalent across blocks are merged into the dominating one;
//   4. within each block, equivalent nodes of one bucket (a class of opcode and operand count) are found by a hash and
//      compared structurally;
//   5. the eliminated nodes of step 4 give their uses to their keepers, and equivalent phis of a block are merged.
//
// Nodes left without users stay for dead-code removal.

#include <algorithm>
#include <array>
#include <numeric>
#include <span>
#include <unordered_map>
#include <vector>

#include "compiler/shader/lir/builder.h"
#include "compiler/shader/lir/dominance.h"
#include "compiler/shader/lir/equivalence.h"
#include "compiler/shader/lir/node_prefetch.h"
#include "compiler/shader/passes/passes.h"
#include "cutils/assert.h"

namespace quor {

using namespace lir;

namespace {

constexpr unsigned kEquivalenceDepth = 12;
constexpr unsigned kHashDepth = 4;
constexpr unsigned kMergeDepthLimit = 6;
// A bucket takes nodes while it holds no more than this many, so it compares at most one more per block.
constexpr unsigned kBucketFillLimit = 100;
constexpr uint32_t kNoEntry = UINT32_MAX;

// Buckets of the local elimination, by opcode class.
enum Bucket : unsigned {
  kAddressBucket = 0,  // The address trees of the block's loads and stores, operands first.
  kAddBucket = 1,
  kInvocationIdBucket = 2,
  kCubeCoordBucket = 3,
  kInputBucket = 4,
  kIndexedInputBucket = 5,
  kLoadBucket = 6,
  kVaryingBucket = 8,
  kMultiplyBucket = 9,
  kTextureBucket = 10,
  kByOperandCount = 11,  // Plus the operand count: one bucket for each count up to a combine of every lane.
  kBucketCount = kByOperandCount + kMaxLanes + 1,
};

// The reads of one stage input under one key, and what they all read once the entry block reads it.
struct InputRead {
  Node* widest;   // The one of the largest lane size.
  Node* longest;  // The one of the most lanes.
  Node* replacement = nullptr;
  int64_t key;  // The interpolation flags of a varying; kInputKey for a plain input.
};

constexpr int64_t kInputKey = -1;

struct UserList {
  Node* value;
  std::vector<Node*> users;
};

struct CseState {
  Function* function;
  std::unordered_map<const Symbol*, std::vector<InputRead>> input_reads;
  std::vector<Node*> candidates;  // In the order found, for a fixed order of sharing.
  std::vector<UserList> user_lists;
  std::unordered_map<const Node*, size_t> user_list_index;
  std::unordered_map<const Node*, Node*> replacements;  // Eliminated node to its keeper.
  std::array<std::vector<Node*>, kBucketCount> buckets;
  std::array<unsigned, kBucketCount> bucket_counts{};
  // While the blocks are worked on one by one: the address nodes already in the address bucket carry it.
  cmpbep_stamp collected = kCmpbepNoStamp;
  // Of the bucket being worked on, by entry: its hash, and the next entry of the same hash; and the entries by hash.
  std::vector<uint32_t> hashes;
  std::vector<uint32_t> next_of_hash;
  std::vector<uint32_t> hash_order;
};

bool is_invocation_id(const Node* node) { return node->op >= CMPBE_OP_LOCAL_ID && node->op <= CMPBE_OP_GLOBAL_ID; }

bool is_constant_load(const Node* node) {
  return node->op == CMPBE_OP_LOAD && cmpbep_node_get_operand(node, 0)->type.space == Space::Constant;
}

// The symbol that a shareable input read reads at its first element: the address is the symbol's, or an element
// address of it at constant zero indices; a varying's flags are constant. Null for any other read.
const Symbol* shared_input_symbol(const Node* read) {
  Space space;
  if (read->op == CMPBE_OP_VARYING_LOAD_F) {
    if (!cmpbep_node_get_operand(read, 1)->is_constant()) return nullptr;
    space = Space::Varying;
  } else if (read->op == CMPBE_OP_INPUT_LOAD_F) {
    space = Space::Attribute;
  } else {
    return nullptr;
  }
  const Node* address = cmpbep_node_get_operand(read, 0);
  if (read->pinned || address->type.space != space) return nullptr;
  if (address->op == CMPBE_OP_ELEMENT_ADDRESS) {
    if (!std::all_of(address->operands.begin() + 1, address->operands.end(), cmpbep_const_is_zero)) return nullptr;
    address = cmpbep_node_get_operand(address, 0);
  }
  return address->op == CMPBE_OP_SYMBOL_REF ? address->payload.symbol : nullptr;
}

int64_t input_key(const Node* read) {
  return read->op == CMPBE_OP_VARYING_LOAD_F
             ? static_cast<int64_t>(cmpbep_const_get_lane_int(cmpbep_node_get_operand(read, 1)))
             : kInputKey;
}

InputRead* find_input_read(CseState& state, const Node* read) {
  auto reads = state.input_reads.find(shared_input_symbol(read));
  if (reads == state.input_reads.end()) return nullptr;
  auto record = std::ranges::find(reads->second, input_key(read), &InputRead::key);
  return record == reads->second.end() ? nullptr : &*record;
}

void record_input_read(CseState& state, Node* read) {
  if (InputRead* record = find_input_read(state, read)) {
    if (read->type.lanes > record->longest->type.lanes) record->longest = read;
    if (read->type.size > record->widest->type.size) record->widest = read;
    return;
  }
  state.input_reads[shared_input_symbol(read)].push_back({.widest = read, .longest = read, .key = input_key(read)});
}

// A constant-memory load gives its uses to the first equivalent one of its immediate dominator block. The entry block
// is its own: there only the loads ahead of this one are looked at, since a later one would hand the uses back.
void merge_with_dominating_load(Node* load) {
  const Block* idom = cmpbep_block_get_idom(load->block);
  const Block* dominator = idom ? idom : load->block;
  for (Node* other : dominator->nodes()) {
    if (other == load) return;
    if (!is_constant_load(other) || !cmpbep_node_equivalent(other, load, kEquivalenceDepth)) continue;
    cmpbep_node_replace_uses(load, other);
    return;
  }
}

void scan_function(CseState& state) {
  for (Block* block : state.function->blocks) {
    for (Node* node : block->nodes()) {
      if (is_invocation_id(node)) {
        state.candidates.push_back(node);
      } else if (shared_input_symbol(node)) {
        state.candidates.push_back(node);
        record_input_read(state, node);
      } else if (is_constant_load(node)) {
        merge_with_dominating_load(node);
      }
    }
  }
}

// The entry block's one read of the record's input, as wide and as long as any read of it.
Node* build_shared_read(const Builder& entry, InputRead& record, const Node* read) {
  if (record.replacement) return record.replacement;
  const Node* address = cmpbep_node_get_operand(read, 0);
  const Node* symbol = address->op == CMPBE_OP_ELEMENT_ADDRESS ? cmpbep_node_get_operand(address, 0) : address;
  Node* shared_address = entry.node(CMPBE_OP_SYMBOL_REF, symbol->type, {}, symbol->payload);
  if (address->op == CMPBE_OP_ELEMENT_ADDRESS) {
    std::vector<Node*> operands(address->operands.size(), cmpbep_const_int(entry, 0));
    operands[0] = shared_address;
    shared_address = entry.node(CMPBE_OP_ELEMENT_ADDRESS, address->type, operands);
  }
  const Type type{Kind::Float, record.widest->type.size, record.longest->type.lanes};
  record.replacement =
      read->op == CMPBE_OP_VARYING_LOAD_F
          ? entry.node(read->op, type, {shared_address, cmpbep_const_int(entry, static_cast<uint32_t>(record.key))})
          : entry.node(read->op, type, {shared_address});
  return record.replacement;
}

UserList& user_list_of(CseState& state, Node* value) {
  const auto [index, is_new] = state.user_list_index.try_emplace(value, state.user_lists.size());
  if (is_new) state.user_lists.push_back({value, {}});
  return state.user_lists[index->second];
}

// Appends behind the head of a list, which decides the keeper of a group.
void insert_behind_head(std::vector<Node*>& list, Node* node) {
  list.insert(list.empty() ? list.end() : list.begin() + 1, node);
}

void share_input_read(CseState& state, const Builder& entry, Node* read) {
  InputRead* record = find_input_read(state, read);
  QUOR_ASSERT(record);
  Node* value = build_shared_read(entry, *record, read);
  if (read->type.size != value->type.size) {
    value = entry.convert(CMPBE_OP_FNARROW, Type{Kind::Float, read->type.size, value->type.lanes}, value,
                          Rounding::Nearest);
  }
  if (read->type.lanes != value->type.lanes)
    value = cmpbep_node_new_swizzle(entry, read->type, cmpbep_lanes_identity(read->type.lanes), value);
  std::vector<Node*>& users = user_list_of(state, value).users;
  for (Node* user : read->users()) insert_behind_head(users, user);
  cmpbep_node_replace_uses(read, value);
}

void share_in_entry_block(CseState& state) {
  Block* entry_block = state.function->entry;
  const Builder entry(entry_block);
  std::array<Node*, CMPBE_OP_GLOBAL_ID - CMPBE_OP_LOCAL_ID + 1> first_id{};
  for (Node* node : state.candidates) {
    if (!is_invocation_id(node)) {
      share_input_read(state, entry, node);
      continue;
    }
    Node*& first = first_id[node->op - CMPBE_OP_LOCAL_ID];
    if (first) {
      cmpbep_node_replace_uses(node, first);
      continue;
    }
    first = node;
    // One that is already there stays where it is, ahead of its users.
    if (node->block != entry_block) cmpbep_node_move_to_block_end(node, entry_block);
  }
}

// The first node of `list` that dominates, from another block, every node of the list outside its own block and is
// equivalent to at least one of them; `matches` gets those. Null when there is none.
Node* find_representative(std::span<Node* const> list, std::vector<Node*>& matches) {
  for (Node* candidate : list) {
    matches.clear();
    bool rejected = false;
    for (Node* other : list) {
      if (other->block == candidate->block) continue;
      if (!cmpbep_block_dominates(candidate->block, other->block)) {
        rejected = true;
        break;
      }
      if (cmpbep_node_equivalent(candidate, other, kEquivalenceDepth)) matches.push_back(other);
    }
    if (!rejected && !matches.empty()) return candidate;
  }
  matches.clear();
  return nullptr;
}

// Merges the deepest level of users, below `list`, at which equivalent nodes still lie in dominated blocks; the
// shallower levels lose their last users through that merge. `merge_here` tells the caller whether it is the level.
void cse_merge_users(std::span<Node* const> list, unsigned depth, bool& merge_here) {
  if (depth >= kMergeDepthLimit) {
    merge_here = true;
    return;
  }
  std::vector<Node*> matches;
  Node* representative = find_representative(list, matches);
  if (!representative || representative->users().empty()) {
    merge_here = true;
    return;
  }
  // The next level lists the users of the matches, then those of the representative, last found first.
  std::vector<Node*> next;
  for (const Node* match : matches) next.insert(next.end(), match->users().begin(), match->users().end());
  next.insert(next.end(), representative->users().begin(), representative->users().end());
  std::ranges::reverse(next);
  cse_merge_users(next, depth + 1, merge_here);
  if (!merge_here) return;
  for (Node* match : matches) cmpbep_node_replace_uses(match, representative);
  merge_here = false;
}

// Adds a node to a bucket while the bucket has room.
void cse_bucket_add(CseState& state, unsigned bucket, Node* node) {
  if (state.bucket_counts[bucket]++ <= kBucketFillLimit) insert_behind_head(state.buckets[bucket], node);
}

// Puts the address tree of a load or store into the address bucket, operands first, as far as it lies in the block.
void cse_collect_address_tree(CseState& state, Node* node, const Block* block) {
  if (node->block != block || cmpbep_stamp_carries(node, state.collected)) return;
  cmpbep_stamp_mark(node, state.collected);
  for (Node* operand : node->operands) cse_collect_address_tree(state, operand, block);
  cse_bucket_add(state, kAddressBucket, node);
}

std::optional<unsigned> bucket_of(const Node* node) {
  switch (node->op) {
    case CMPBE_OP_IADD:
    case CMPBE_OP_FADD: return kAddBucket;
    case CMPBE_OP_LOCAL_ID:
    case CMPBE_OP_WORKGROUP_ID:
    case CMPBE_OP_GLOBAL_ID: return kInvocationIdBucket;
    case CMPBE_OP_CUBE_COORD: return kCubeCoordBucket;
    case CMPBE_OP_INPUT_LOAD_F:
    case CMPBE_OP_INPUT_LOAD_S:
    case CMPBE_OP_INPUT_LOAD_U: {
      const Space space = cmpbep_node_get_operand(node, 0)->type.space;
      if (space == Space::Attribute || space == Space::Varying) return kInputBucket;
      return std::nullopt;
    }
    case CMPBE_OP_INPUT_LOAD_INDEXED_F:
    case CMPBE_OP_INPUT_LOAD_INDEXED_S:
    case CMPBE_OP_INPUT_LOAD_INDEXED_U: return kIndexedInputBucket;
    case CMPBE_OP_UNIFORM_LOAD:
    case CMPBE_OP_LOAD: return kLoadBucket;
    case CMPBE_OP_VARYING_LOAD_F:
    case CMPBE_OP_VARYING_LOAD_S:
    case CMPBE_OP_VARYING_LOAD_U: return kVaryingBucket;
    case CMPBE_OP_FMUL:
    case CMPBE_OP_IMUL: return kMultiplyBucket;
    case CMPBE_OP_DERIVATIVE:
    case CMPBE_OP_TEX_SAMPLE:
    case CMPBE_OP_TEX_SAMPLE_EXPLICIT: return kTextureBucket;
    default: break;
  }
  if (node->pinned || node->is_phi() || node->op == CMPBE_OP_RETURN) return std::nullopt;
  const size_t count = node->operands.size();
  if (node->op == CMPBE_OP_COMBINE || count == 1 || count == 2) return kByOperandCount + count;
  return std::nullopt;
}

Node* replaced(const CseState& state, const Node* node) {
  const auto replacement = state.replacements.find(node);
  return replacement == state.replacements.end() ? const_cast<Node*>(node) : replacement->second;
}

// Structural equivalence where an operand eliminated earlier in the block stands for its keeper.
bool equivalent_in_block(const CseState& state, const Node* a, const Node* b, unsigned depth) {
  if (a == b) return true;
  if (!cmpbep_node_same_operation(a, b)) return false;
  const auto operand = [&](const Node* node, unsigned index) {
    return replaced(state, cmpbep_node_get_operand(node, index));
  };
  if (has_trait(a->op, trait::Commutative) && operand(a, 0) == operand(b, 1) && operand(a, 1) == operand(b, 0))
    return true;
  for (unsigned index = 0; index < a->operands.size(); ++index) {
    const Node* x = operand(a, index);
    const Node* y = operand(b, index);
    if (x != y && (depth == 0 || !equivalent_in_block(state, x, y, depth - 1))) return false;
  }
  return true;
}

// Links each entry to the next one of its hash, the last to none; entries of hash 0 are never compared.
void link_equal_hashes(std::span<const uint32_t> hashes, std::vector<uint32_t>& order, std::vector<uint32_t>& next) {
  order.resize(hashes.size());
  std::iota(order.begin(), order.end(), 0);
  std::ranges::sort(order,
                    [&](uint32_t a, uint32_t b) { return hashes[a] < hashes[b] || (hashes[a] == hashes[b] && a < b); });
  next.assign(hashes.size(), kNoEntry);
  for (size_t place = 0; place + 1 < order.size(); ++place) {
    if (hashes[order[place]] == hashes[order[place + 1]]) next[order[place]] = order[place + 1];
  }
}

// Compares each entry with the later ones of its hash, in the order of a walk over every later entry.
void eliminate_in_bucket(CseState& state, std::vector<Node*>& entries) {
  // A node alone in its bucket has nothing to be compared with, and hashing its operand tree would be wasted.
  if (entries.size() < 2) return;
  std::vector<uint32_t>& hashes = state.hashes;
  hashes.clear();
  for (const Node* node : entries) hashes.push_back(cmpbep_node_hash(node, kHashDepth));
  link_equal_hashes(hashes, state.hash_order, state.next_of_hash);
  for (size_t i = 0; i < entries.size(); ++i) {
    if (!hashes[i] || state.replacements.contains(entries[i])) continue;
    for (uint32_t j = state.next_of_hash[i]; j != kNoEntry; j = state.next_of_hash[j]) {
      if (!hashes[j] || entries[j]->block != entries[i]->block) continue;
      if (state.replacements.contains(entries[j]) ||
          !equivalent_in_block(state, entries[i], entries[j], kEquivalenceDepth))
        continue;
      hashes[j] = 0;
      state.replacements.emplace(entries[j], entries[i]);
      entries[j] = nullptr;
    }
  }
}

// `nodes` are the block's, in its order.
void eliminate_in_block(CseState& state, Block* block, std::span<Node* const> nodes) {
  for (unsigned bucket = 0; bucket < kBucketCount; ++bucket) {
    state.buckets[bucket].clear();
    state.bucket_counts[bucket] = 0;
  }
  for (Node* node : prefetched(nodes)) {
    if (node->op == CMPBE_OP_LOAD || node->op == CMPBE_OP_STORE)
      cse_collect_address_tree(state, cmpbep_node_get_operand(node, 0), block);
    if (const std::optional<unsigned> bucket = bucket_of(node)) cse_bucket_add(state, *bucket, node);
  }
  for (std::vector<Node*>& entries : state.buckets) eliminate_in_bucket(state, entries);
}

// The blocks in the order of the function's list, for a walk over their node arrays.
cmpbep_block_iter blocks_in_list_order(const Function* function) {
  return {{function->blocks.begin(), function->blocks.end()}, 0};
}

void apply_replacements(CseState& state) {
  if (state.replacements.empty()) return;
  cmpbep_block_iter blocks = blocks_in_list_order(state.function);
  cmpbep_block_node_arrays arrays(blocks);
  while (cmpbep_block_iter_next(blocks)) {
    for (Node* node : prefetched(arrays.of(blocks))) {
      if (const auto replacement = state.replacements.find(node); replacement != state.replacements.end())
        cmpbep_node_replace_uses(node, replacement->second);
    }
  }
}

// Every phi gives its uses to the first equivalent phi of its block.
void merge_phis(Block* block) {
  for (Node* phi : block->phis()) {
    for (Node* earlier : block->phis()) {
      if (earlier == phi) break;
      if (!cmpbep_phi_operands_equivalent(earlier, phi)) continue;
      cmpbep_node_replace_uses(phi, earlier);
      break;
    }
  }
}

}  // namespace

bool cse_nodes(cmpbep_pass_context& pass) {
  CseState state{.function = pass.function};
  cmpbep_function_compute_dominators(pass.function);
  scan_function(state);
  share_in_entry_block(state);
  for (const UserList& list : state.user_lists) {
    bool merge_here = false;
    cse_merge_users(list.users, 0, merge_here);
  }
  {
    const ScopedStamp collected(pass.function->node_stamps);
    state.collected = collected;
    // The lists of many blocks are followed at once, whose nodes, made by copies and folds, lie far apart.
    cmpbep_block_iter blocks = blocks_in_list_order(pass.function);
    cmpbep_block_node_arrays arrays(blocks);
    while (Block* block = cmpbep_block_iter_next(blocks)) eliminate_in_block(state, block, arrays.of(blocks));
  }
  apply_replacements(state);
  for (Block* block : pass.function->blocks) merge_phis(block);
  return true;
}

}  // namespace quor
