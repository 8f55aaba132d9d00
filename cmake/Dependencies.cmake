# Everything comes from the system; packages.txt lists the Debian packages.

find_package(Threads REQUIRED)
find_package(Python3 REQUIRED COMPONENTS Interpreter)
find_package(GTest REQUIRED)
find_package(benchmark REQUIRED)
find_package(PNG REQUIRED)

find_package(LLVM 14 REQUIRED CONFIG HINTS /usr/lib/llvm-14/lib/cmake/llvm)
find_program(QUOR_TABLEGEN llvm-tblgen HINTS ${LLVM_TOOLS_BINARY_DIR} NO_DEFAULT_PATH REQUIRED)
find_program(QUOR_FILECHECK FileCheck HINTS ${LLVM_TOOLS_BINARY_DIR} NO_DEFAULT_PATH REQUIRED)
find_file(QUOR_GL_REGISTRY gl.xml PATHS /usr/share/khronos-api REQUIRED)

# The OpenCL C front end and the SPIR-V translator. Only the shared libraries: the static Clang archives would bring a
# second copy of LLVM beside the libLLVM that both of these use.
find_library(QUOR_CLANG_CPP clang-cpp HINTS ${LLVM_LIBRARY_DIRS} NO_DEFAULT_PATH REQUIRED)
find_library(QUOR_LLVM_SPIRV LLVMSPIRVLib REQUIRED)
find_path(QUOR_LLVM_SPIRV_INCLUDE LLVMSPIRVLib.h PATH_SUFFIXES LLVMSPIRVLib REQUIRED)
find_program(QUOR_CLANG clang-14 HINTS ${LLVM_TOOLS_BINARY_DIR} REQUIRED)
find_program(QUOR_LLVM_SPIRV_TOOL llvm-spirv-14 llvm-spirv HINTS ${LLVM_TOOLS_BINARY_DIR} REQUIRED)

# Kernel mode setting: its headers everywhere, its library only where the kernel answers device calls.
find_path(QUOR_DRM_INCLUDE xf86drmMode.h REQUIRED)
find_path(QUOR_DRM_KERNEL_INCLUDE drm.h PATH_SUFFIXES libdrm REQUIRED)
find_library(QUOR_DRM drm REQUIRED)
add_library(quor_drm_headers INTERFACE)
target_include_directories(quor_drm_headers SYSTEM INTERFACE ${QUOR_DRM_INCLUDE} ${QUOR_DRM_KERNEL_INCLUDE})
