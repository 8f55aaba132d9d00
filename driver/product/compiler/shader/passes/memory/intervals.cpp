// The parts into which mem2reg cuts a local allocation. Each becomes one variable.
#include "compiler/shader/passes/memory/intervals.h"

#include <algorithm>
#include <bit>
#include <unordered_map>

#include "compiler/shader/lowering/resources.h"

namespace quor {

using namespace lir;

namespace {

// The kind that two accesses share, in the widest lanes into which both the offset and the length divide.
Type mem2reg_interval_merge_type(Type a, Type b, int64_t offset, int64_t length) {
  if (a.is_none() || b.is_none() || length > kMaxIntervalBytes) return kNoValue;
  if (a == b && cmpbep_type_size_bytes(a) == length) return a;
  Size size = std::min(a.size, b.size);
  while ((offset | length) % cmpbep_size_class_bytes(size)) size = narrower(size);
  const bool keeps_kind = a.kind == b.kind && !a.is_pointer() && a.size == size && b.size == size;
  return cmpbep_type_make(keeps_kind ? a.kind : Kind::Int, size, length / cmpbep_size_class_bytes(size));
}

// One end of a copy. Memory that is no promotable allocation has none.
struct CopyEnd {
  SplitAllocation* allocation = nullptr;
  int64_t offset = 0;
};

struct Copy {
  Node* node;
  CopyEnd to;
  CopyEnd from;

  int64_t bytes() const { return cmpbep_const_get_lane_int(cmpbep_node_get_operand(node, 2)); }
  bool is_plain() const {
    return cmpbep_node_get_operand(node, 2)->is_constant() && bytes() < UINT32_MAX &&
           cmpbep_const_is_zero(cmpbep_node_get_operand(node, 3)) &&
           cmpbep_const_is_zero(cmpbep_node_get_operand(node, 4));
  }
};

// The copies by which `start` is linked, directly or through other promotable allocations, to others; each is taken
// from `unclaimed` so that it joins one component only.
std::vector<Copy> mem2reg_copy_component_collect(SplitAllocation& start, std::span<SplitAllocation> allocations,
                                                 std::span<const Copy> copies,
                                                 std::unordered_map<const Node*, size_t>& unclaimed,
                                                 std::vector<bool>& visited) {
  std::vector<Copy> component;
  for (std::vector<SplitAllocation*> pending{&start}; !pending.empty();) {
    SplitAllocation* allocation = pending.back();
    pending.pop_back();
    if (!allocation || !allocation->promotable || visited[allocation - allocations.data()]) continue;
    visited[allocation - allocations.data()] = true;
    for (const auto& use : allocation->uses.copies) {
      const auto entry = unclaimed.find(use.node);
      if (entry == unclaimed.end()) continue;
      const Copy& copy = component.emplace_back(copies[entry->second]);
      pending.insert(pending.end(), {copy.to.allocation, copy.from.allocation});
      unclaimed.erase(entry);
    }
  }
  return component;
}

// Allocations that are copied into one another are split alike, or not at all.
std::vector<std::vector<Copy>> copy_components(std::span<SplitAllocation> allocations) {
  std::vector<Copy> copies;
  std::unordered_map<const Node*, size_t> copy_index;
  for (SplitAllocation& allocation : allocations) {
    if (!allocation.promotable) continue;
    for (const auto& [node, operand, offset] : allocation.uses.copies) {
      const auto [entry, is_new] = copy_index.try_emplace(node, copies.size());
      if (is_new) copies.push_back({node});
      (operand == 0 ? copies[entry->second].to : copies[entry->second].from) = {&allocation, *offset};
    }
  }

  std::vector<std::vector<Copy>> components;
  std::vector<bool> visited(allocations.size());
  for (SplitAllocation& start : allocations) {
    std::vector<Copy> component = mem2reg_copy_component_collect(start, allocations, copies, copy_index, visited);
    if (!component.empty()) components.push_back(std::move(component));
  }
  return components;
}

bool mem2reg_interval_mirror(CopyEnd from, CopyEnd to, int64_t bytes) {
  if (!from.allocation || !to.allocation) return false;
  bool changed = false;
  for (const Interval& piece : from.allocation->clipped(from.offset, from.offset + bytes)) {
    if (!piece.type.is_none())
      changed |= to.allocation->mem2reg_interval_insert(piece.begin - from.offset + to.offset, piece.type);
  }
  return changed;
}

// Gives both ends of every copy the same intervals. False when the copies must stay.
bool align_intervals(std::span<const Copy> copies) {
  // Bytes that only pass through, from other memory to other memory, are in no interval.
  const bool reads_other = std::ranges::any_of(copies, [](const Copy& copy) { return !copy.from.allocation; });
  const bool writes_other = std::ranges::any_of(copies, [](const Copy& copy) { return !copy.to.allocation; });
  if ((reads_other && writes_other) || !std::ranges::all_of(copies, &Copy::is_plain)) return false;

  for (bool changed = true; std::exchange(changed, false);) {
    for (const Copy& copy : copies) {
      changed |= mem2reg_interval_mirror(copy.from, copy.to, copy.bytes());
      changed |= mem2reg_interval_mirror(copy.to, copy.from, copy.bytes());
      for (const CopyEnd& end : {copy.to, copy.from}) {
        if (end.allocation && !end.allocation->promotable) return false;
      }
    }
  }
  return true;
}

Node* offset_address(const Builder& b, Node* address, int64_t offset) {
  return offset ? b.iadd(address, cmpbep_const_splat(b, cmpbep_type_with_kind(address->type, lir::Kind::Int), offset))
                : address;
}

Node* load_piece(const Builder& b, Type type, Node* address, uint32_t alignment) {
  if (address->type.space != Space::Uniform) return b.load(type, address, alignment);
  Node* offset = cmpbep_const_int(b, 0);
  for (; address->op == CMPBE_OP_IADD; address = cmpbep_node_get_operand(address, 0))
    offset = b.iadd(offset, b.resize(cmpbep_node_get_operand(address, 1), Size::B32));
  return cmpbep_uniform_load(b, address->payload.symbol, offset, type);
}

void split_copy(const Copy& copy) {
  const Builder b = Builder::before(copy.node);
  const AccessPayload access = copy.node->payload.access;
  const CopyEnd& own = copy.from.allocation ? copy.from : copy.to;
  for (const Interval& piece : own.allocation->clipped(own.offset, own.offset + copy.bytes())) {
    const int64_t offset = piece.begin - own.offset;
    const uint32_t alignment = 1u << std::countr_zero(static_cast<uint32_t>(offset) | std::max(access.alignment, 1u));
    Node* value =
        load_piece(b, piece.type, offset_address(b, cmpbep_node_get_operand(copy.node, 1), offset), alignment);
    Node* address = offset_address(b, cmpbep_node_get_operand(copy.node, 0), offset);
    b.node(CMPBE_OP_STORE, piece.type, {address, value}, Payload::of_access(alignment, access.non_temporal));
  }
  cmpbep_node_delete(copy.node);
}

// Enters one access into the intervals. An access at an offset that is not constant keeps the allocation in memory; a
// copy is split later, by the intervals of both its ends.
void mem2reg_analyze_use(SplitAllocation& allocation, const cmpbep_address_uses::Access& use) {
  const auto& [access, operand, offset] = use;
  allocation.promotable &= offset.has_value();
  if (!allocation.promotable || access->op == CMPBE_OP_MEMCPY) return;
  allocation.mem2reg_interval_insert(
      *offset, access->op == CMPBE_OP_LOAD ? access->type : cmpbep_node_get_operand(access, 1)->type);
}

}  // namespace

SplitAllocation::SplitAllocation(Node* node)
    : node(node), uses(cmpbep_alloca_collect_uses(node)), promotable(!uses.escapes) {
  for (const auto* accesses : {&uses.loads, &uses.stores, &uses.copies}) {
    for (const cmpbep_address_uses::Access& use : *accesses) {
      mem2reg_analyze_use(*this, use);
      if (!promotable) return;
    }
  }
}

bool SplitAllocation::mem2reg_interval_insert(int64_t begin, Type type) {
  Interval merged{begin, begin + cmpbep_type_size_bytes(type),
                  cmpbep_type_size_bytes(type) <= kMaxIntervalBytes ? type : kNoValue};
  // An access within one interval that leaves its type as it was changes nothing. So a variable read and written
  // whole, as most are, is looked up at each access rather than taken out of the map and put back.
  if (const auto entry = intervals.upper_bound(begin); entry != intervals.end() && merged.begin < merged.end) {
    const Interval& other = entry->second;
    if (other.begin <= merged.begin && other.end >= merged.end &&
        mem2reg_interval_merge_type(other.type, merged.type, std::abs(other.begin - merged.begin),
                                    other.end - other.begin) == other.type) {
      promotable &= !other.type.is_none();
      return false;
    }
  }
  unsigned absorbed = 0;
  bool was_covered = false;
  for (auto entry = intervals.upper_bound(begin); entry != intervals.end() && entry->second.begin < merged.end;
       ++absorbed) {
    const Interval other = entry->second;
    entry = intervals.erase(entry);
    was_covered = other.begin <= merged.begin && other.end >= merged.end;
    const int64_t distance = std::abs(other.begin - merged.begin);
    merged.begin = std::min(merged.begin, other.begin);
    merged.end = std::max(merged.end, other.end);
    merged.type = mem2reg_interval_merge_type(other.type, merged.type, distance, merged.end - merged.begin);
  }
  intervals[merged.end] = merged;
  promotable &= !merged.type.is_none();
  return absorbed != 1 || !was_covered;
}

std::vector<Interval> SplitAllocation::clipped(int64_t begin, int64_t end) const {
  std::vector<Interval> pieces;
  for (auto entry = intervals.upper_bound(begin); entry != intervals.end() && entry->second.begin < end; ++entry) {
    const Interval& whole = entry->second;
    Interval& piece = pieces.emplace_back(Interval{std::max(whole.begin, begin), std::min(whole.end, end)});
    piece.type =
        mem2reg_interval_merge_type(whole.type, whole.type, piece.begin - whole.begin, piece.end - piece.begin);
  }
  return pieces;
}

bool mem2reg_split_copies(std::span<SplitAllocation> allocations) {
  bool changed = false;
  for (const std::vector<Copy>& copies : copy_components(allocations)) {
    const bool splits = align_intervals(copies);
    changed |= splits;
    for (const Copy& copy : copies) {
      if (splits) split_copy(copy);
      for (const CopyEnd& end : {copy.to, copy.from}) {
        if (end.allocation && !splits) end.allocation->promotable = false;
      }
    }
  }
  return changed;
}

}  // namespace quor
