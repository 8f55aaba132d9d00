// Generates the code of one kernel: its own module with what it reaches, the description that the GPU target reads,
// the entry wrapper, and the compile to the GPU's object.

#include "compiler/opencl/kernels/kernel_codegen.h"

#include <llvm/IR/Constants.h>
#include <llvm/IR/LegacyPassManager.h>
#include <llvm/IR/Module.h>
#include <llvm/Transforms/IPO/AlwaysInliner.h>
#include <llvm/Transforms/Scalar.h>
#include <llvm/Transforms/Utils/Cloning.h>

#include "compiler/codegen/codegen.h"
#include "compiler/opencl/clcc.h"
#include "compiler/opencl/frontend/kernel_attributes.h"
#include "compiler/opencl/job.h"
#include "compiler/opencl/kernel_metadata.h"
#include "compiler/opencl/kernels/image_calls.h"
#include "compiler/opencl/kernels/kernel_entry.h"
#include "compiler/opencl/kernels/kernel_module.h"
#include "compiler/opencl/kernels/launch_values.h"
#include "compiler/opencl/kernels/opencl_types.h"
#include "compiler/opencl/kernels/program_scope_symbols.h"
#include "compiler/opencl/kernels/sampler_symbols.h"
#include "compiler/opencl/kernels/transform_path.h"
#include "compiler/opencl/passes/passes.h"
#include "compiler/program/payload.h"

namespace quor {
namespace {

// Turns a kernel name into compiled variants on demand: a lookup in the job's table of finished
// kernels comes first, and on a miss a kernel is created, the program is cloned and transformed,
// and the kernel and its listed variants are compiled one after another. A compile copies the
// function and what it reaches into a fresh module, lowers images, samplers, arguments and launch
// values there, and appends the object to the kernel's variants. These steps build on each other's
// results, so their order matters. Payloads belong to the shared LLVM context and are released
// after each compile.
constexpr llvm::StringLiteral kInterchanged = "interchanged";
constexpr llvm::StringLiteral kDeviceEnqueueName = "__clcc_dse_kernel_name";
constexpr llvm::StringLiteral kIntrinsicPrefix = "llvm.";
constexpr unsigned kFirstSwappedOperand = 1;
constexpr unsigned kSecondSwappedOperand = 2;
constexpr unsigned kValueMapBuckets = 128;

// The program description that the GPU target reads: a kernel of OpenCL C, its entry's name and its work-group size.
cmpbe_chunk_CCOM& describe_module(llvm::Module& module, const clcc_compiler& job, std::string_view name) {
  LinearMemoryPool& pool = getMetadataPool(module);
  QuorModulePayload& payload = createModulePayload(module);
  // generate makes the same fallback for a zero id when it requests code, so the description and
  // the request name one GPU.
  makeHardwareVersion(payload.vehw, job.target.gpu_id ? job.target.gpu_id : gpu::kDefaultGpuId);
  payload.ccom = pool.create<cmpbe_chunk_CCOM>();
  payload.ccom->cmmn.vela.lang = cmpbe_chunk_VELA_lang::OpenClC;
  // The text is copied into the module's pool, so the description does not depend on the caller's
  // view.
  if (!name.empty()) payload.ccom->kern.name = pool.copyString(llvm::StringRef(name.data(), name.size()));
  return *payload.ccom;
}

// Clones every body of `whole` into its counterpart in `kernel_module`. Image and sampler arguments are handles now,
// which no pointer attribute fits.
void clone_bodies(llvm::Module& whole, llvm::Module& kernel_module, llvm::ValueToValueMapTy& map) {
  for (llvm::Function& function : whole) {
    if (function.isDeclaration()) continue;
    // The counterpart must exist already: clcc_copy_module_skeleton has to run first and keep the
    // names.
    llvm::Function& clone = *kernel_module.getFunction(function.getName());
    llvm::SmallVector<std::pair<llvm::Argument*, llvm::AttributeSet>, 4> handles;
    for (llvm::Argument& argument : function.args()) {
      llvm::Argument* counterpart = clone.getArg(argument.getArgNo());
      // CloneFunctionInto expects an entry in the map for every argument of the source before it
      // runs.
      map[&argument] = counterpart;
      bool handle = clcc_is_image_type(argument.getType()) || clcc_is_sampler_type(argument.getType());
      llvm::AttributeSet attributes = function.getAttributes().getParamAttrs(argument.getArgNo());
      if (handle && attributes.hasAttributes()) handles.push_back({counterpart, attributes});
    }
    llvm::SmallVector<llvm::ReturnInst*, 8> returns;
    clcc_handle_type_remapper remapper;
    llvm::CloneFunctionInto(&clone, &function, map, llvm::CloneFunctionChangeType::DifferentModule, returns, "",
                            nullptr, &remapper);
    // The attributes come off after the cloning, because CloneFunctionInto copies the source's
    // parameter attributes onto the clone.
    for (auto& [argument, attributes] : handles) {
      for (const llvm::Attribute& attribute : attributes) {
        // String attributes have no enum kind to ask for, so they stay.
        if (attribute.isEnumAttribute() || attribute.isTypeAttribute() || attribute.isIntAttribute())
          argument->removeAttr(attribute.getKindAsEnum());
      }
    }
  }
}

// Runs once the entry and the lowered reads exist: inlining joins the code marked for it, and SROA
// then splits local aggregates, such as the entry's struct copies, into plain values.
void inline_and_split(llvm::Module& module) {
  llvm::legacy::PassManager passes;
  passes.add(llvm::createAlwaysInlinerLegacyPass(true));
  passes.add(llvm::createSROAPass());
  passes.run(module);
}

// The first passes over a kernel's module: inlined, with requests for kernels' names answered and, with
// `rewrite_generic`, the loads and stores through generic pointers made accesses of specific spaces.
void prepare_kernel_module(llvm::Module& module, bool rewrite_generic) {
  llvm::legacy::PassManager passes;
  passes.add(llvm::createAlwaysInlinerLegacyPass(true));
  passes.add(llvm::createSROAPass());
  passes.add(createDseKernelNamesPass());
  passes.add(llvm::createAlwaysInlinerLegacyPass(true));
  if (rewrite_generic) passes.add(createGASLdStRewriterPass());
  passes.run(module);
}

// Every function but the entry is a callee, whose code the entry's binary holds.
void describe_functions(llvm::Module& module, const llvm::Function& entry) {
  for (llvm::Function& function : module) {
    QuorFunctionPayloadRef payload = getOrCreateFunctionPayload(function);
    if (&function != &entry) payload.metadata().is_other_function = 1;
  }
}

// The entry takes the kernel's place in "opencl.kernels".
void register_entry(llvm::Module& module, const llvm::Function& kernel, llvm::Function& entry) {
  // Only the function operand of the matching node changes, so whatever else the node holds passes
  // to the entry. The search runs from the back and stops at the first match; without the list
  // nothing happens.
  llvm::NamedMDNode* kernels = clcc_get_kernels_md(module);
  if (!kernels) return;
  for (unsigned index = kernels->getNumOperands(); index-- > 0;) {
    llvm::MDNode* operand = kernels->getOperand(index);
    if (clcc_md_get_function(*operand, 0) != &kernel) continue;
    operand->replaceOperandWith(0, llvm::ValueAsMetadata::get(&entry));
    return;
  }
}

// A variant that does the work of several work-items in each of its own runs with groups as many times smaller.
void describe_work_group_size(cmpbe_chunk_CCOM& stage, LinearMemoryPool& pool, const clcc_compiler& job,
                              llvm::StringRef name) {
  // Without kernel information or a required size the stage gets no group size here. A missing
  // multiple counts as 1 in each dimension, and a divisor of 0 leaves the size whole. Required
  // (64, 8, 1) with multiple (4, 1, 1) gives (16, 8, 1).
  const clcc_kernel_info* info = clcc_kernel_info_find(job, name);
  if (!info || !info->required_size) return;
  const clcc_work_group_size& size = *info->required_size;
  clcc_work_group_size multiple = info->required_size_multiple.value_or(clcc_work_group_size{1, 1, 1});
  auto share = [](uint64_t total, uint64_t divisor) {
    return static_cast<uint32_t>(divisor ? total / divisor : total);
  };
  stage.kern.workgroup_size =
      pool.create(cmpbe_chunk_KWGS{share(size.x, multiple.x), share(size.y, multiple.y), share(size.z, multiple.z)});
}

// The first function that the code calls and nothing defines.
const llvm::Function* first_external(const llvm::Module& module) {
  // Meant for a module whose unused globals are gone, since a leftover declaration that no code
  // calls would be reported as well. Names that start with "llvm." are LLVM's own and need no
  // definition.
  for (const llvm::Function& function : module) {
    if (!function.isDeclaration() || function.getName().startswith(kIntrinsicPrefix)) continue;
    if (function.getName() != kDeviceEnqueueName) return &function;
  }
  return nullptr;
}

}  // namespace

std::unique_ptr<clcc_kernel> clcc_kernel_create(clcc_compiler& job, std::string_view name,
                                                std::string_view attributes) {
  auto kernel = std::make_unique<clcc_kernel>();
  // The kernel points back at its job without owning it, so the job must outlive it.
  kernel->owner = &job;
  kernel->name = name;
  kernel->attributes = attributes;
  return kernel;
}

bool clcc_kernel_add_loaded_variant(clcc_kernel& kernel, std::string name, std::span<const uint8_t> code,
                                    std::string_view variant) {
  clcc_launch_constraints constraints;
  // Parsed before anything is stored, so a refused name leaves the kernel as it was.
  if (!clcc_parse_launch_constraints(variant, constraints)) return false;
  auto loaded = std::make_unique<clcc_kernel_variant>(std::move(name), std::vector<uint8_t>(code.begin(), code.end()),
                                                      constraints);
  bool plain = clcc_launch_constraints_is_plain(constraints);
  // The pointer stays valid when the vector grows, as the vector moves the owning pointers and not
  // the variants. A later plain variant takes over as default.
  if (plain) kernel.default_variant = loaded.get();
  kernel.variants.push_back(std::move(loaded));
  return true;
}

const clcc_kernel_info* clcc_kernel_info_find(const clcc_compiler& job, std::string_view name) {
  auto found = job.kernel_infos.find(std::string(name));
  return found == job.kernel_infos.end() ? nullptr : found->second.get();
}

bool clcc_is_kernel(const llvm::Function& function) {
  return clcc_named_md_contains(*function.getParent(), &function, kOpenClKernelsName);
}

clcc_launch_constraints clcc_fill_launch_constraints(const clcc_compiler& job, const llvm::Function& function) {
  clcc_launch_constraints constraints;
  // The lookup goes by the function's name, so this needs the kernel itself and not its entry,
  // whose name has a suffix.
  const clcc_kernel_info* info = clcc_kernel_info_find(job, function.getName());
  if (info && info->required_size_multiple) {
    const clcc_work_group_size& multiple = *info->required_size_multiple;
    constraints.divisors[0] = multiple.x;
    constraints.divisors[1] = multiple.y;
    constraints.divisors[2] = multiple.z;
  }
  if (const llvm::MDNode* swapped = clcc_get_md(function, kInterchanged)) {
    constraints.interchanged = true;
    constraints.first_dimension = static_cast<uint32_t>(clcc_md_get_uint(*swapped, kFirstSwappedOperand));
    constraints.second_dimension = static_cast<uint32_t>(clcc_md_get_uint(*swapped, kSecondSwappedOperand));
  }
  return constraints;
}

namespace {

// Needs `name` to be a function with a body in `program`. An early return drops the modules made
// here and leaves the kernel's variants as they were, because the variant is added in the last
// step.
int32_t generate(clcc_kernel& kernel, std::string_view name, const llvm::Module& program) {
  clcc_compiler& job = *kernel.owner;
  clcc_diag_consumer& diagnostics = job.options->diagnostics;
  llvm::StringRef function_name(name.data(), name.size());
  // A copy, since the removal of unused globals below would otherwise strip the program that the
  // next variant is generated from.
  std::unique_ptr<llvm::Module> whole = llvm::CloneModule(program);
  llvm::Function* original = whole->getFunction(function_name);
  auto kernel_module = std::make_unique<llvm::Module>(function_name, whole->getContext());
  cmpbe_chunk_CCOM& stage = describe_module(*kernel_module, job, name);

  // Stripping first keeps the skeleton, and the passes after it, down to what the kernel reaches.
  clcc_remove_unused_globals(*whole, original);
  llvm::ValueToValueMapTy map(kValueMapBuckets);
  clcc_copy_module_skeleton(*kernel_module, *whole, map);
  clone_bodies(*whole, *kernel_module, map);
  prepare_kernel_module(*kernel_module, job.target.features.has(gpu::Feature::TLSAddressHashing));

  llvm::Function& function = *kernel_module->getFunction(function_name);
  clcc_replace_image_index_conversions(&function);
  // Looked up in `whole`, which the type remapper does not change, so that its return type is
  // still the sampler type and not a handle. The count lives outside the loop, so that sampler
  // numbers run on from one body to the next.
  llvm::Function* sampler_initializer = whole->getFunction(kSamplerInitializerName);
  uint32_t sampler_count = 0;
  for (llvm::Function& body : *kernel_module) {
    if (body.isDeclaration()) continue;
    if (sampler_initializer) clcc_lower_sampler_initialisers(body, sampler_initializer->getReturnType(), sampler_count);
    clcc_rewrite_image_calls(&body, job.target.features);
  }
  clcc_param_load_builder builder(*kernel_module, gpu::cmpbep_hw_has_shader_resource_tables(job.target.features));
  llvm::Function* entry = nullptr;
  llvm::SmallVector<clcc_param_pair, 4> param_pairs;
  if (clcc_build_kernel_entry(function, *original, builder, param_pairs, entry) != CLCC_SUCCESS || !entry) {
    clcc_diag_error(diagnostics) << "kernel '" << function_name << "' has an argument that cannot be passed to it";
    return CLCC_OUT_OF_HOST_MEMORY;
  }
  llvm::SmallVector<std::pair<unsigned, llvm::MDNode*>, 8> attachments;
  function.getAllMetadata(attachments);
  // LLVM allows a debug subprogram on one function definition only, so that attachment stays with
  // the kernel.
  for (auto [kind, node] : attachments) {
    if (kind != llvm::LLVMContext::MD_dbg) entry->setMetadata(kind, node);
  }

  // Reachability counts from the entry now; the kernel survives because the entry calls it. The
  // functions are described afterwards, when the unused ones are gone.
  clcc_remove_unused_globals(*kernel_module, entry);
  describe_functions(*kernel_module, *entry);
  register_entry(*kernel_module, function, *entry);
  describe_work_group_size(stage, getMetadataPool(*kernel_module), job, function_name);
  // Has to happen before the inlining below: the pairs name arguments of the kernel, and their
  // loads would otherwise read the entry's unwritten copies.
  for (const clcc_param_pair& pair : param_pairs) clcc_expand_load_offsets(pair, builder);
  if (clcc_lower_program_scope_variables(*kernel_module, job, builder) != CLCC_SUCCESS) {
    clcc_diag_error(diagnostics) << "kernel '" << function_name
                                 << "' uses a value of the driver other than by reading it";
    return CLCC_OUT_OF_HOST_MEMORY;
  }
  if (std::string refused; !clcc_lower_launch_values(*kernel_module, builder, refused)) {
    clcc_diag_error(diagnostics) << "kernel '" << function_name << "' uses the launch value '" << refused
                                 << "' other than by reading it";
    return CLCC_INVALID_PROGRAM_EXECUTABLE;
  }
  inline_and_split(*kernel_module);
  // What inlining made unused goes, so that the check for undefined functions sees live calls.
  clcc_remove_unused_globals(*kernel_module, entry);

  if (const llvm::Function* external = first_external(*kernel_module)) {
    clcc_diag_error(diagnostics) << "kernel '" << function_name << "' calls '" << external->getName()
                                 << "', which nothing defines";
    return CLCC_INVALID_PROGRAM_EXECUTABLE;
  }

  CodeGenRequest request{.variant = llvm::CodeGenVariant::Kernel,
                         .gpuId = job.target.gpu_id ? job.target.gpu_id : gpu::kDefaultGpuId,
                         .features = job.target.features};
  CodeGenResult result = generateCode(*kernel_module, request);
  if (!result.error.empty()) {
    clcc_diag_error(diagnostics) << "code generation of kernel '" << function_name << "' failed: " << result.error;
    return CLCC_INVALID_PROGRAM_EXECUTABLE;
  }
  auto variant = std::make_unique<clcc_kernel_variant>(std::string(name), std::move(result.object),
                                                       clcc_fill_launch_constraints(job, *original));
  // Variants compiled under another name are stored without becoming the default.
  if (function_name == kernel.name) kernel.default_variant = variant.get();
  kernel.variants.push_back(std::move(variant));
  return CLCC_SUCCESS;
}

}  // namespace

// A failed release of the payloads turns success into an error, but an error from generate keeps
// its own code.
int32_t clcc_kernel_codegen(clcc_kernel& kernel, std::string_view name, const llvm::Module& program) {
  int32_t status = generate(kernel, name, program);
  // The kernel's module is gone, and with it every use of the program description: the next kernel starts afresh.
  if (!kernel.owner->context.llvm.releasePayloads() && status == CLCC_SUCCESS) status = CLCC_OUT_OF_HOST_MEMORY;
  return status;
}

int32_t clcc_kernel_run(clcc_kernel& kernel) {
  clcc_compiler& job = *kernel.owner;
  // Interchange and transformation work on this clone, and the loop below picks up the functions
  // that they list.
  std::unique_ptr<llvm::Module> program = llvm::CloneModule(*job.module);
  if (llvm::Function* function = program->getFunction(kernel.name); function && !function->isDeclaration()) {
    int32_t prepared = clcc_interchange_kernels(*program, *function, job);
    if (prepared == CLCC_SUCCESS) prepared = clcc_transform_kernels(*program, job);
    if (prepared != CLCC_SUCCESS) return prepared;
  }
  // The first failure is the one to report: a later success must not hide it.
  int32_t status = CLCC_SUCCESS;
  for (llvm::Function& function : *program) {
    if (function.isDeclaration() || !clcc_is_kernel(function)) continue;
    if (function.getName() != kernel.name && !clcc_named_md_contains(*program, &function, kTransformListName)) continue;
    int32_t result = clcc_kernel_codegen(kernel, function.getName().str(), *program);
    if (status == CLCC_SUCCESS) status = result;
  }
  // Reached with success when the loop matched nothing, as with a name that is no defined kernel,
  // or when only listed variants were compiled.
  if (status == CLCC_SUCCESS && !kernel.default_variant) {
    clcc_diag_error(job.options->diagnostics) << "kernel '" << kernel.name << "' has no code";
    status = CLCC_INVALID_PROGRAM_EXECUTABLE;
  }
  return status;
}

int32_t clcc_get_or_create_kernel(clcc_compiler& job, const char* name, clcc_kernel*& kernel) {
  kernel = nullptr;
  if (auto found = job.kernels.find(name); found != job.kernels.end()) {
    kernel = found->second.get();
    return CLCC_SUCCESS;
  }
  auto info = job.kernel_infos.find(name);
  if (info == job.kernel_infos.end()) {
    clcc_diag_error(job.options->diagnostics) << "invalid kernel name '" << name << "'";
    return CLCC_INVALID_KERNEL_NAME;
  }
  // A build that failed after an earlier one succeeded leaves that build's kernel names, but no module.
  if (!job.module) {
    clcc_diag_error(job.options->diagnostics) << "the program has no module to generate kernel '" << name << "' from";
    return CLCC_INVALID_PROGRAM_EXECUTABLE;
  }
  // Held here until it succeeds: a failed kernel is destroyed on return and never enters the
  // table, so the next request tries again.
  std::unique_ptr<clcc_kernel> created = clcc_kernel_create(job, name, info->second->attributes);
  int32_t status = clcc_kernel_run(*created);
  if (status != CLCC_SUCCESS) {
    // Statuses other than these three are reported as an invalid executable, so callers meet a
    // fixed set.
    bool known = status == CLCC_OUT_OF_HOST_MEMORY || status == CLCC_INVALID_PROGRAM_EXECUTABLE ||
                 status == CLCC_INVALID_KERNEL_NAME;
    return known ? status : CLCC_INVALID_PROGRAM_EXECUTABLE;
  }
  // The job keeps ownership; the caller's pointer lasts as long as the table's element.
  kernel = created.get();
  job.kernels[name] = std::move(created);
  return CLCC_SUCCESS;
}

}  // namespace quor
