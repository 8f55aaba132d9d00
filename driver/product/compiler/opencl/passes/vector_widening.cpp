// The forms of a varying value in a vectorised kernel, and the widening of instructions other than memory accesses
// and calls. A varying value has a vector form, W lanes in one vector, or a lane form, W scalar copies; a use of a
// value that the walk reaches later takes a placeholder, replaced once every instruction has its form.
#include <llvm/IR/Constants.h>
#include <llvm/IR/Instructions.h>

#include "compiler/opencl/call_recognisers.h"
#include "compiler/opencl/passes/kernel_vectorizer.h"
#include "compiler/opencl/passes/uniform_variables.h"

namespace quor {
namespace {

// The constants 32-bit `start`, `start` + 1, ..., for `count` elements.
llvm::SmallVector<int, 16> sequence(unsigned start, unsigned count) {
  llvm::SmallVector<int, 16> mask;
  for (unsigned at = 0; at < count; ++at) mask.push_back(static_cast<int>(start + at));
  return mask;
}

}  // namespace

// Lanes lie one behind the other in a single flat vector: <2 x float> widened by 4 is <8 x float>,
// and lane 2 has elements 4 and 5. Packing, extraction, insertion and the shuffle masks below all
// compute positions as lane * count + element, so a change of this layout has to reach every one
// of them.
llvm::Type* kernel_vectorizer::widened_type(llvm::Type* type, unsigned count) const {
  if (auto* vector = llvm::dyn_cast<llvm::FixedVectorType>(type))
    return llvm::FixedVectorType::get(vector->getElementType(), vector->getNumElements() * count);
  return llvm::FixedVectorType::get(type, count);
}

// A scalar passes at any width, while a vector passes only if its flattened length is allowed:
// with a width of 4, <2 x float> needs 8 among the allowed lane counts. Pointers fail the test, so
// instructions that yield addresses are copied lane by lane.
bool kernel_vectorizer::is_vectorizable_type(llvm::Type* type) const {
  constexpr unsigned kWidestInteger = 64;
  auto scalar = [&](llvm::Type* element) {
    return (element->isIntegerTy() && element->getIntegerBitWidth() <= kWidestInteger) || element->isFloatingPointTy();
  };
  if (auto* vector = llvm::dyn_cast<llvm::FixedVectorType>(type))
    return scalar(vector->getElementType()) && allowed_lane_counts.count(width * vector->getNumElements()) != 0;
  return scalar(type);
}

// The first member tells whether all lanes share the value, the second is the value that the
// answer is about: the source instruction or operand where an origin is recorded, else the value
// itself.
std::pair<bool, const llvm::Value*> kernel_vectorizer::lookup_uniform(const llvm::Value* value) const {
  // What the vectoriser has given a form of its own varies, whatever the source said: the replicated writes to
  // memory give each lane its own result.
  if (vector_map.count(value) || lane_map.count(value)) return {false, value};
  auto found = origin_map.find(value);
  // No recorded origin means uniform, which is how constants such as a shuffle's mask come to be
  // broadcast.
  if (found == origin_map.end()) return {true, value};
  const llvm::Value* source = found->second;
  if (!llvm::isa<llvm::Instruction>(source)) return {true, source};
  // Uniformity is asked about the source value and only along the vectorised dimension; a value
  // may vary along another one and still count as shared here.
  return {uniformity->isUniformValue(source, dimension), source};
}

// A load that belongs to no block, used only as a distinct value of the right type. An undef
// constant would not do, because equal constants are one object and replacing its uses would reach
// unrelated ones. Having no parent, it has to be freed with deleteValue once its uses are
// replaced.
llvm::Instruction* kernel_vectorizer::placeholder(llvm::Type* type) {
  llvm::Value* nowhere = llvm::UndefValue::get(type->getPointerTo());
  return new llvm::LoadInst(type, nowhere, "", false, llvm::Align(1));
}

// Moves the builder and does not move it back, so a caller that goes on emitting code has to set
// its own point again.
llvm::Value* kernel_vectorizer::vector_of(llvm::Value* value, llvm::Instruction* insertion_point) {
  builder->SetInsertPoint(insertion_point);
  return vector_of(value);
}

// Looks for a form in a fixed order: a vector made earlier, then lane copies to pack, then a
// shared value to broadcast. Only a varying value without a form gets a placeholder, which
// resolve_placeholders later replaces. A null entry in vector_map counts as no vector form.
llvm::Value* kernel_vectorizer::vector_of(llvm::Value* value) {
  if (auto found = vector_map.find(value); found != vector_map.end() && found->second) return found->second;
  // Each request packs again at the builder's current point. The result is not kept in vector_map,
  // as it need not dominate the value's other uses.
  if (auto found = lane_map.find(value); found != lane_map.end()) return pack_lanes(found->second);
  if (lookup_uniform(value).first) return broadcast(value);
  llvm::Instruction* standing = placeholder(widened_type(value->getType(), width));
  vector_placeholders.emplace_back(standing, value);
  return standing;
}

llvm::Value* kernel_vectorizer::lane_of(llvm::Value* value, unsigned lane, llvm::Instruction* insertion_point) {
  builder->SetInsertPoint(insertion_point);
  return lane_of(value, lane);
}

// The counterpart of vector_of for a single lane. A vector value comes out as a run of elements:
// lane 3 of a widened <2 x float> is the shuffle <6, 7>. A shared value is returned itself, which
// lets scalarize leave that operand alone.
llvm::Value* kernel_vectorizer::lane_of(llvm::Value* value, unsigned lane) {
  if (auto found = vector_map.find(value); found != vector_map.end() && found->second) {
    unsigned count = element_count(value->getType());
    if (!value->getType()->isVectorTy()) return builder->CreateExtractElement(found->second, builder->getInt32(lane));
    return builder->CreateShuffleVector(found->second, sequence(lane * count, count));
  }
  if (auto found = lane_map.find(value); found != lane_map.end()) return found->second[lane];
  if (lookup_uniform(value).first) return value;
  llvm::Instruction* standing = placeholder(value->getType());
  lane_placeholders.emplace_back(standing, std::pair{value, lane});
  return standing;
}

// Repeats a vector value as a whole, so <a, b> at a width of 4 becomes a b a b a b a b. Repeating
// each element in turn is what expand_lanes does.
llvm::Value* kernel_vectorizer::broadcast(llvm::Value* value) {
  if (!value->getType()->isVectorTy()) return builder->CreateVectorSplat(width, value);
  unsigned count = element_count(value->getType());
  llvm::SmallVector<int, 16> mask;
  for (uint32_t lane = 0; lane < width; ++lane) mask.append(sequence(0, count));
  return builder->CreateShuffleVector(value, mask);
}

// Starts from undef and fills every position, vectors element by element: with two elements a
// lane, element 1 of lane 2 lands at 2 * 2 + 1 = 5.
llvm::Value* kernel_vectorizer::pack_lanes(llvm::ArrayRef<llvm::Value*> lanes) {
  llvm::Type* type = lanes.front()->getType();
  unsigned count = element_count(type);
  llvm::Value* packed = llvm::UndefValue::get(widened_type(type, width));
  for (unsigned lane = 0; lane < width; ++lane) {
    if (!type->isVectorTy()) {
      packed = builder->CreateInsertElement(packed, lanes[lane], builder->getInt32(lane));
      continue;
    }
    for (unsigned element = 0; element < count; ++element) {
      llvm::Value* part = builder->CreateExtractElement(lanes[lane], builder->getInt32(element));
      packed = builder->CreateInsertElement(packed, part, builder->getInt32(lane * count + element));
    }
  }
  return packed;
}

// Here `count` is the length of the whole result, not of one lane, and has to be a multiple of the
// width. With a width of 4 and a count of 8 the mask is 0 0 1 1 2 2 3 3.
llvm::Value* kernel_vectorizer::expand_lanes(llvm::Value* value, unsigned count) {
  llvm::SmallVector<int, 16> mask;
  for (uint32_t lane = 0; lane < width; ++lane) mask.append(count / width, static_cast<int>(lane));
  return builder->CreateShuffleVector(value, mask);
}

// Clones the instruction once per lane and swaps in that lane's operands. The copies stand before
// the original in lane order, so side effects happen for lane 0 first. Operands that the lanes
// share, a called function among them, stay as cloned.
void kernel_vectorizer::scalarize(llvm::Instruction& instruction) {
  LaneList copies;
  auto* phi = llvm::dyn_cast<llvm::PHINode>(&instruction);
  for (unsigned lane = 0; lane < width; ++lane) {
    llvm::Instruction* copy = instruction.clone();
    for (unsigned operand = 0; operand < instruction.getNumOperands(); ++operand) {
      llvm::Value* original = instruction.getOperand(operand);
      // A phi node's value must stand at the end of the block it comes from.
      llvm::Value* own =
          phi ? lane_of(original, lane, phi->getIncomingBlock(operand)->getTerminator()) : lane_of(original, lane);
      if (own != original) copy->setOperand(operand, own);
    }
    // For a phi node, lane_of has moved the builder to the end of an incoming block, so the point
    // is set back before each copy goes in.
    builder->SetInsertPoint(&instruction);
    builder->Insert(copy);
    copies.push_back(copy);
  }
  lane_map[&instruction] = copies;
}

// Atomics, calls that write memory, and loads and stores that may not be merged act once for every work-item even on
// uniform operands.
bool kernel_vectorizer::acts_per_work_item(const llvm::Instruction& instruction) const {
  if (llvm::isa<llvm::AtomicRMWInst>(instruction) || llvm::isa<llvm::AtomicCmpXchgInst>(instruction)) return true;
  if (auto* load = llvm::dyn_cast<llvm::LoadInst>(&instruction)) return !load->isSimple();
  if (auto* store = llvm::dyn_cast<llvm::StoreInst>(&instruction)) return !store->isSimple();
  auto* call = llvm::dyn_cast<llvm::CallBase>(&instruction);
  // A call that writes no memory can stay single when its operands are uniform.
  if (!call || !call->mayWriteToMemory()) return false;
  // The launch's queries read what the launch fixed, whatever their declarations say.
  auto* callee = llvm::dyn_cast<llvm::Function>(call->getCalledOperand()->stripPointerCasts());
  // An indirect call has no known callee and is taken to act for each work-item.
  return !callee || !clcc_is_work_item_query(*callee);
}

// Gives one instruction its form, or leaves it alone if all lanes can share it. The original stays
// in place beside its new form; those that received one are collected in `processed`.
void kernel_vectorizer::widen_instruction(llvm::Instruction& instruction) {
  bool uniform = llvm::all_of(instruction.operands(),
                              [&](const llvm::Use& operand) { return lookup_uniform(operand.get()).first; });
  bool per_work_item = acts_per_work_item(instruction);
  // An alloca's operands are uniform, yet each lane needs storage of its own. Its pointer type is
  // not vectorizable, so it goes on to scalarize below.
  if (uniform && !per_work_item && !llvm::isa<llvm::AllocaInst>(instruction)) return;
  builder->SetInsertPoint(&instruction);
  builder->SetCurrentDebugLocation(instruction.getDebugLoc());
  llvm::Type* type = instruction.getType();
  // Repeating a shared instruction per lane keeps the number of its effects: at a width of 4, a
  // volatile store of a uniform value to a uniform address still happens four times.
  if (uniform && per_work_item) {
    scalarize(instruction);
  } else if (type->isVoidTy() || is_vectorizable_type(type)) {
    widen_by_kind(instruction);
  } else {
    scalarize(instruction);
  }
  // A handler that leaves the instruction as it is (a branch) keeps it.
  if (vector_map.count(&instruction) || lane_map.count(&instruction)) processed.push_back(&instruction);
}

// The result type has been checked by widen_instruction, but the operand types have not. Handlers
// whose operands can have another type than the result test them and fall back to scalarize.
void kernel_vectorizer::widen_by_kind(llvm::Instruction& instruction) {
  // Kernels whose control flow varies are never chosen, so a terminator reaches here only on values that the lanes
  // share; it must stay.
  if (instruction.isTerminator()) return;
  if (llvm::isa<llvm::BinaryOperator>(instruction)) return widen_binary(instruction);
  if (llvm::isa<llvm::LoadInst>(instruction)) return handle_load(instruction);
  if (llvm::isa<llvm::StoreInst>(instruction)) return handle_store(instruction);
  if (llvm::isa<llvm::CastInst>(instruction)) return widen_cast(instruction);
  if (llvm::isa<llvm::CmpInst>(instruction)) return widen_compare(instruction);
  if (llvm::isa<llvm::PHINode>(instruction)) return widen_phi(instruction);
  if (auto* call = llvm::dyn_cast<llvm::CallInst>(&instruction)) {
    if (call->isInlineAsm() || llvm::isa<llvm::CallBrInst>(instruction)) return scalarize(instruction);
    return handle_call(instruction);
  }
  if (llvm::isa<llvm::SelectInst>(instruction)) return widen_select(instruction);
  if (llvm::isa<llvm::ExtractElementInst>(instruction)) return widen_extract_element(instruction);
  if (llvm::isa<llvm::InsertElementInst>(instruction)) return widen_insert_element(instruction);
  if (llvm::isa<llvm::ShuffleVectorInst>(instruction)) return widen_shuffle_vector(instruction);
  // Whatever has no handler above, such as a floating-point negation, is copied per lane.
  scalarize(instruction);
}

// Has to run after the whole walk, when vector_map and lane_map are complete, and before the
// originals go away, since they mark the places where forms are inserted.
void kernel_vectorizer::resolve_placeholders(llvm::Function& clone) {
  llvm::Instruction* entry_end = clone.getEntryBlock().getTerminator();
  // A value that the walk left as it was, if there is one, serves every lane.
  while (!vector_placeholders.empty()) {
    auto [standing, value] = vector_placeholders.back();
    vector_placeholders.pop_back();
    auto* defined = llvm::dyn_cast<llvm::Instruction>(value);
    // The end of the defining block lies behind every copy of the value made there. Constants and
    // arguments have no block and get their form at the end of the entry block.
    llvm::Instruction* at = defined ? defined->getParent()->getTerminator() : entry_end;
    builder->SetInsertPoint(at);
    // A value in neither map is broadcast directly. Asking vector_of could yield a new placeholder
    // if the analysis calls the value varying, and this loop would then never empty the list.
    llvm::Value* form = vector_map.count(value) || lane_map.count(value) ? vector_of(value) : broadcast(value);
    standing->replaceAllUsesWith(form);
    standing->deleteValue();
  }
  while (!lane_placeholders.empty()) {
    auto [standing, wanted] = lane_placeholders.back();
    lane_placeholders.pop_back();
    auto [value, lane] = wanted;
    auto* defined = llvm::dyn_cast<llvm::Instruction>(value);
    // Behind a block's phi nodes, where the lane of a phi node can stand.
    llvm::Instruction* at = !defined                            ? &*clone.getEntryBlock().getFirstInsertionPt()
                            : llvm::isa<llvm::PHINode>(defined) ? &*defined->getParent()->getFirstInsertionPt()
                                                                : defined;
    // Forms were inserted before their original, so a point directly before the original is
    // already behind them.
    builder->SetInsertPoint(at);
    llvm::Value* form = vector_map.count(value) || lane_map.count(value) ? lane_of(value, lane) : value;
    standing->replaceAllUsesWith(form);
    standing->deleteValue();
  }
}

void kernel_vectorizer::widen_binary(llvm::Instruction& instruction) {
  auto& binary = llvm::cast<llvm::BinaryOperator>(instruction);
  llvm::Value* left = vector_of(binary.getOperand(0));
  llvm::Value* right = vector_of(binary.getOperand(1));
  // The builder folds constant operands into a constant, which carries no flags, hence the cast
  // that follows.
  llvm::Value* result = builder->CreateBinOp(binary.getOpcode(), left, right, binary.getName());
  // Copies the exact, wrap and fast-math flags that the operator has.
  if (auto* widened = llvm::dyn_cast<llvm::Instruction>(result)) widened->copyIRFlags(&binary);
  vector_map[&instruction] = result;
}

void kernel_vectorizer::widen_cast(llvm::Instruction& instruction) {
  auto& cast = llvm::cast<llvm::CastInst>(instruction);
  // The caller checked only the result type. A ptrtoint, for one, has an integer result but a
  // pointer source, and is copied per lane.
  if (!is_vectorizable_type(cast.getSrcTy())) return scalarize(instruction);
  llvm::Value* source = vector_of(cast.getOperand(0));
  llvm::Type* target = widened_type(cast.getType(), width);
  vector_map[&instruction] =
      source->getType() == target ? source : builder->CreateCast(cast.getOpcode(), source, target, cast.getName());
}

void kernel_vectorizer::widen_compare(llvm::Instruction& instruction) {
  auto& compare = llvm::cast<llvm::CmpInst>(instruction);
  // The result is made of i1 whatever is compared, so the operands need their own check;
  // comparisons of pointers end up in scalarize.
  if (!is_vectorizable_type(compare.getOperand(0)->getType())) return scalarize(instruction);
  llvm::Value* left = vector_of(compare.getOperand(0));
  llvm::Value* right = vector_of(compare.getOperand(1));
  vector_map[&instruction] = compare.isIntPredicate()
                                 ? builder->CreateICmp(compare.getPredicate(), left, right, compare.getName())
                                 : builder->CreateFCmp(compare.getPredicate(), left, right, compare.getName());
}

void kernel_vectorizer::widen_select(llvm::Instruction& instruction) {
  auto& select = llvm::cast<llvm::SelectInst>(instruction);
  llvm::Value* chosen = vector_of(select.getTrueValue());
  llvm::Value* other = vector_of(select.getFalseValue());
  llvm::Value* condition = vector_of(select.getCondition());
  // One flag per lane has to govern all of that lane's elements. At a width of 4, selecting
  // between <2 x float> values stretches four flags to eight: c0 c0 c1 c1 c2 c2 c3 c3. A vector
  // condition already has a flag for each element.
  if (!select.getCondition()->getType()->isVectorTy() && select.getType()->isVectorTy())
    condition = expand_lanes(condition, width * element_count(select.getType()));
  vector_map[&instruction] = builder->CreateSelect(condition, chosen, other, select.getName());
}

void kernel_vectorizer::widen_phi(llvm::Instruction& instruction) {
  auto& phi = llvm::cast<llvm::PHINode>(instruction);
  llvm::Type* type = widened_type(phi.getType(), width);
  llvm::PHINode* widened = builder->CreatePHI(type, phi.getNumIncomingValues(), phi.getName());
  for (unsigned incoming = 0; incoming < phi.getNumIncomingValues(); ++incoming) {
    // Every incoming value gets a placeholder, even one whose form exists. A value from a loop's
    // back edge may not have been reached yet, and packing or broadcasting at this point would put
    // code among the phi nodes, where it could not use values of the incoming blocks.
    llvm::Instruction* standing = placeholder(type);
    vector_placeholders.emplace_back(standing, phi.getIncomingValue(incoming));
    widened->addIncoming(standing, phi.getIncomingBlock(incoming));
  }
  vector_map[&instruction] = widened;
}

void kernel_vectorizer::widen_extract_element(llvm::Instruction& instruction) {
  auto& extract = llvm::cast<llvm::ExtractElementInst>(instruction);
  auto* index = llvm::dyn_cast<llvm::ConstantInt>(extract.getIndexOperand());
  auto found = vector_map.find(extract.getVectorOperand());
  // A variable index, or a source without a vector form, leaves no constant mask to build, so each
  // lane extracts for itself.
  if (!index || found == vector_map.end() || !found->second) return scalarize(instruction);
  unsigned count = element_count(extract.getVectorOperandType());
  llvm::SmallVector<int, 16> mask;
  // Picks the same element out of every lane: index 1 of <2 x float> at a width of 4 gives the
  // mask 1, 3, 5, 7.
  for (unsigned lane = 0; lane < width; ++lane) mask.push_back(static_cast<int>(index->getZExtValue() + lane * count));
  vector_map[&instruction] = builder->CreateShuffleVector(found->second, mask, extract.getName());
}

void kernel_vectorizer::widen_insert_element(llvm::Instruction& instruction) {
  auto& insert = llvm::cast<llvm::InsertElementInst>(instruction);
  auto* index = llvm::dyn_cast<llvm::ConstantInt>(insert.getOperand(2));
  auto found = vector_map.find(insert.getOperand(0));
  // A vector built up from undef takes this way from its first insertion on, since a constant is
  // not in vector_map. Its copies are packed when a user asks for the vector form.
  if (!index || found == vector_map.end() || !found->second) return scalarize(instruction);
  unsigned count = element_count(insert.getType());
  llvm::Value* result = found->second;
  for (unsigned lane = 0; lane < width; ++lane) {
    llvm::Value* element = lane_of(insert.getOperand(1), lane);
    // Each step inserts into the result of the one before, so the last vector holds the new
    // element of every lane.
    result = builder->CreateInsertElement(result, element, builder->getInt32(index->getZExtValue() + lane * count));
  }
  vector_map[&instruction] = result;
}

void kernel_vectorizer::widen_shuffle_vector(llvm::Instruction& instruction) {
  auto& shuffle = llvm::cast<llvm::ShuffleVectorInst>(instruction);
  llvm::Type* input = shuffle.getOperand(0)->getType();
  // The result type was checked by the caller; the inputs may have another length and need a check
  // of their own.
  if (!is_vectorizable_type(input)) return scalarize(instruction);
  llvm::Value* first = vector_of(shuffle.getOperand(0));
  llvm::Value* second = vector_of(shuffle.getOperand(1));
  // The mask is a constant, the same for every lane.
  llvm::Value* mask = widen_shuffle_mask(vector_of(shuffle.getShuffleMaskForBitcode()), element_count(input));
  vector_map[&instruction] = builder->CreateShuffleVector(first, second, mask, shuffle.getName());
}

// `mask` is the original mask repeated for each lane, still counted for the narrow inputs. The
// offsets added here move each index to its lane's part of the wide inputs. `input_length` is the
// length of one narrow input.
llvm::Value* kernel_vectorizer::widen_shuffle_mask(llvm::Value* mask, unsigned input_length) {
  constexpr int64_t kUndefined = -1;
  auto* type = llvm::cast<llvm::FixedVectorType>(mask->getType());
  unsigned total = type->getNumElements();
  uint64_t selector = 2 * uint64_t{input_length} - 1;
  llvm::SmallVector<int64_t, 32> values(total, kUndefined);
  if (llvm::isa<llvm::ConstantAggregateZero>(mask)) {
    std::fill(values.begin(), values.end(), 0);
  } else if (auto* data = llvm::dyn_cast<llvm::ConstantDataVector>(mask)) {
    for (unsigned at = 0; at < total; ++at) values[at] = static_cast<int64_t>(data->getElementAsInteger(at) & selector);
  } else if (auto* vector = llvm::dyn_cast<llvm::ConstantVector>(mask)) {
    for (unsigned at = 0; at < total; ++at) {
      if (auto* element = llvm::dyn_cast<llvm::ConstantInt>(vector->getOperand(at)))
        values[at] = static_cast<int64_t>(element->getZExtValue() & selector);
    }
  }
  // Any other constant reads as undefined throughout.
  unsigned source_length = total / width;
  llvm::Type* element = type->getElementType();
  llvm::SmallVector<llvm::Constant*, 32> offsets;
  for (unsigned lane = 0; lane < width; ++lane) {
    for (unsigned at = 0; at < source_length; ++at) {
      // The mask repeats per lane, so its first `source_length` entries serve them all.
      int64_t value = values[at];
      if (value == kUndefined) {
        offsets.push_back(llvm::UndefValue::get(element));
        continue;
      }
      // Indices into the second input also have to skip the rest of the wide first input. With a
      // width of 4 and inputs of 2 elements, index 3 in lane 1 gets 1 * 2 + 3 * 2 = 8 and becomes
      // 11: the second input starts at 8, its lane 1 at 10, and element 1 of that is 11.
      uint64_t offset = lane * input_length + (value < int64_t{input_length} ? 0 : (width - 1) * input_length);
      offsets.push_back(llvm::ConstantInt::get(element, offset));
    }
  }
  return builder->CreateAdd(mask, llvm::ConstantVector::get(offsets));
}

}  // namespace quor
