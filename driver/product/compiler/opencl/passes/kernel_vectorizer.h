// The kernel vectoriser packs W neighbouring work-items of one dimension D into one work-item whose varying values are
// W-lane vectors; lane k of launched work-item i does the work of source work-item W·i + k:
//
//   %i = call i64 @_Z13get_global_idj(i32 0)          %i = call i64 @_Z13get_global_idj(i32 0)
//   %p = getelementptr inbounds float, float* %in, %i   %s = mul nuw i64 %i, 4
//   %v = load float, float* %p                    =>   %v = <%s, %s, %s, %s> + <0, 1, 2, 3>
//   %r = call float @_Z3sinf(float %v)                  %w = load <4 x float>, <4 x float>* (lane 0's address)
//                                                       %r = call <4 x float> @_Z3sinDv4_f(<4 x float> %w)
//
// The new kernel, named with ".vf_W.vd_D", replaces the source kernel in "transform"; the source kernel stays as it
// was. A value that does not vary along D stays scalar and serves every lane. What has no vector form is replicated per
// lane. The pass and its steps are spread over four files: the choice of kernels and the work-item queries, the
// widening of values, memory accesses, and calls.
#pragma once

#include <llvm/ADT/DenseMap.h>
#include <llvm/ADT/SmallVector.h>
#include <llvm/IR/DerivedTypes.h>
#include <llvm/IR/IRBuilder.h>
#include <llvm/IR/ValueMap.h>
#include <llvm/Pass.h>
#include <llvm/Transforms/Utils/ValueMapper.h>

#include <cstdint>
#include <memory>
#include <set>
#include <utility>
#include <vector>

namespace quor {

class UniformVariableInfo;
class kernel_transformation_analysis_legacy;
struct clcc_builtin_name;
struct clcc_vectorizer_options;

// The element count of a vector type, 1 for any other.
inline unsigned element_count(llvm::Type* type) {
  auto* vector = llvm::dyn_cast<llvm::FixedVectorType>(type);
  return vector ? vector->getNumElements() : 1;
}

class kernel_vectorizer : public llvm::ModulePass {
 public:
  static char ID;
  // `options` is the vectoriser's part of the job's transformation settings; it must outlive the pass.
  explicit kernel_vectorizer(const clcc_vectorizer_options& options);
  ~kernel_vectorizer() override;

  llvm::StringRef getPassName() const override { return "CLCC kernel vectorizer"; }
  void getAnalysisUsage(llvm::AnalysisUsage& usage) const override;
  bool runOnModule(llvm::Module& module) override;

 private:
  // Choice of kernels, dimension and width; the new kernels.
  bool vectorize_module(llvm::Module& module);
  bool choose_width(const llvm::Function& kernel, uint32_t& width) const;
  bool has_uniform_control_flow(const llvm::Function& kernel, unsigned dimension) const;
  bool has_lane_dependent_control(const llvm::Function& kernel) const;
  llvm::Function* vectorize_kernel(llvm::Function& kernel, llvm::StringRef suffix);

  // Work-item queries of the new kernel.
  void rewrite_work_size_queries(llvm::Function& clone);
  void rewrite_work_item_ids(llvm::Function& clone);
  llvm::Value* splat(llvm::Value* value);

  // The two forms of a varying value, and the placeholders for values that are widened later.
  std::pair<bool, const llvm::Value*> lookup_uniform(const llvm::Value* value) const;
  llvm::Value* vector_of(llvm::Value* value);
  llvm::Value* vector_of(llvm::Value* value, llvm::Instruction* insertion_point);
  llvm::Value* lane_of(llvm::Value* value, unsigned lane);
  llvm::Value* lane_of(llvm::Value* value, unsigned lane, llvm::Instruction* insertion_point);
  llvm::Value* broadcast(llvm::Value* value);
  llvm::Value* pack_lanes(llvm::ArrayRef<llvm::Value*> lanes);
  llvm::Value* expand_lanes(llvm::Value* value, unsigned count);
  llvm::Instruction* placeholder(llvm::Type* type);
  void resolve_placeholders(llvm::Function& clone);
  llvm::Type* widened_type(llvm::Type* type, unsigned count) const;
  bool is_vectorizable_type(llvm::Type* type) const;

  // Per instruction.
  void widen_instruction(llvm::Instruction& instruction);
  void widen_by_kind(llvm::Instruction& instruction);
  void scalarize(llvm::Instruction& instruction);
  bool acts_per_work_item(const llvm::Instruction& instruction) const;

  // Arithmetic, casts, compares, selects, phi nodes and vector operations.
  void widen_binary(llvm::Instruction& instruction);
  void widen_cast(llvm::Instruction& instruction);
  void widen_compare(llvm::Instruction& instruction);
  void widen_select(llvm::Instruction& instruction);
  void widen_phi(llvm::Instruction& instruction);
  void widen_extract_element(llvm::Instruction& instruction);
  void widen_insert_element(llvm::Instruction& instruction);
  void widen_shuffle_vector(llvm::Instruction& instruction);
  llvm::Value* widen_shuffle_mask(llvm::Value* mask, unsigned input_length);

  // Loads and stores.
  bool is_consecutive_address(llvm::Value* address, bool& reversed) const;
  bool is_work_item_id(const llvm::Value* value) const;
  bool is_truncated_work_item_id(const llvm::Value* value) const;
  void handle_load(llvm::Instruction& instruction);
  void handle_store(llvm::Instruction& instruction);
  void widen_load(llvm::LoadInst& load, bool reversed);
  void widen_store(llvm::StoreInst& store, bool reversed);
  llvm::Value* wide_address(llvm::Value* address, llvm::Type* element, bool reversed);
  llvm::Value* reverse_lanes(llvm::Value* vector);

  // Calls.
  void handle_call(llvm::Instruction& instruction);
  bool can_widen_call(const llvm::CallInst& call) const;
  bool has_vectorizable_arguments(const llvm::CallInst& call) const;
  void widen_intrinsic_call(llvm::CallInst& call);
  void widen_builtin_call(llvm::CallInst& call);
  llvm::Type* vector_builtin_result(const llvm::CallInst& call, llvm::StringRef base) const;
  llvm::Function* declare_vector_builtin(llvm::CallInst& call, const clcc_builtin_name& name);
  bool mixed_builtin_parameter_types(const llvm::CallInst& call, const clcc_builtin_name& name,
                                     llvm::SmallVectorImpl<llvm::Type*>& types) const;
  llvm::Value* adjust_builtin_argument(llvm::FunctionType* overload, llvm::Value* argument, llvm::StringRef base,
                                       unsigned index);

  using LaneList = llvm::SmallVector<llvm::Value*, 4>;

  const kernel_transformation_analysis_legacy* analysis = nullptr;
  const UniformVariableInfo* uniformity = nullptr;
  llvm::Module* module = nullptr;
  const clcc_vectorizer_options& options;
  uint32_t width = 0;
  uint32_t dimension = 3;
  std::set<uint32_t> allowed_lane_counts;
  llvm::ValueToValueMapTy origin_map;
  llvm::ValueToValueMapTy vector_map;
  llvm::ValueMap<const llvm::Value*, LaneList> lane_map;
  // Ordered by creation, so that resolution does not depend on addresses.
  std::vector<std::pair<llvm::Instruction*, llvm::Value*>> vector_placeholders;
  std::vector<std::pair<llvm::Instruction*, std::pair<llvm::Value*, unsigned>>> lane_placeholders;
  std::set<const llvm::Instruction*> work_item_ids;
  std::unique_ptr<llvm::IRBuilder<>> builder;
  std::vector<llvm::Instruction*> processed;
  const llvm::DataLayout* data_layout = nullptr;
};

}  // namespace quor
