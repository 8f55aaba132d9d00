# Language level, warnings, linker and compiler cache for everything in the tree.

set(CMAKE_CXX_STANDARD 20)
set(CMAKE_CXX_STANDARD_REQUIRED ON)
set(CMAKE_POSITION_INDEPENDENT_CODE ON)
set(CMAKE_EXPORT_COMPILE_COMMANDS ON)
set(CMAKE_BUILD_RPATH_USE_ORIGIN ON)
set(CMAKE_RUNTIME_OUTPUT_DIRECTORY ${PROJECT_BINARY_DIR}/bin)
set(CMAKE_LIBRARY_OUTPUT_DIRECTORY ${PROJECT_BINARY_DIR}/lib)

# NDEBUG must match Debian's LLVM, which is built without assertions. QUOR_ASSERT does not depend on it.
add_compile_definitions(NDEBUG)
set(CMAKE_CXX_FLAGS_RELEASE "-O2")

add_compile_options(-Wall -Wextra -Werror -Wno-missing-field-initializers)
add_compile_options(-ffunction-sections -fdata-sections -fno-semantic-interposition -fvisibility-inlines-hidden)
# Folding in the compiler and execution in the simulator must round alike, and GPU memory is read through many types.
add_compile_options(-ffp-contract=off -fno-strict-aliasing)
if(CMAKE_CXX_COMPILER_ID STREQUAL "GNU")
  # These depend on the optimiser, and g++ 12 raises them falsely inside the standard library and LLVM's headers.
  add_compile_options(-Wno-maybe-uninitialized -Wno-restrict -Wno-stringop-overflow -Wno-stringop-overread
                      -Wno-array-bounds -Wno-psabi)
endif()
add_link_options(-fuse-ld=lld -Wl,--gc-sections)

if(QUOR_SANITIZE)
  add_compile_options(-fsanitize=${QUOR_SANITIZE} -fno-sanitize-recover=all -fno-omit-frame-pointer)
  add_link_options(-fsanitize=${QUOR_SANITIZE})
  # ThreadSanitizer does not model the fences that stand for a shader's memory barriers, and g++ warns of each.
  add_compile_options($<$<CXX_COMPILER_ID:GNU>:-Wno-tsan>)
else()
  string(APPEND CMAKE_SHARED_LINKER_FLAGS " -Wl,--no-undefined")
endif()

# Paths are made relative to the checkout, so that several checkouts share one cache.
find_program(CCACHE ccache)
if(CCACHE)
  set(CMAKE_CXX_COMPILER_LAUNCHER env CCACHE_BASEDIR=${PROJECT_SOURCE_DIR} CCACHE_NOHASHDIR=1
      CCACHE_SLOPPINESS=pch_defines,time_macros,include_file_mtime,include_file_ctime ${CCACHE})
endif()
