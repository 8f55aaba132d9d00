# Computes the function units' tables. Sets QUOR_ARITH_GENERATED to the file, which belongs to the gpu component.
set(QUOR_ARITH_GENERATED ${QUOR_GENERATED_DIR}/gpu/arith/tables.inc)
add_custom_command(
  OUTPUT ${QUOR_ARITH_GENERATED}
  COMMAND Python3::Interpreter ${CMAKE_CURRENT_LIST_DIR}/tables/generate_tables.py ${QUOR_ARITH_GENERATED}
  DEPENDS ${CMAKE_CURRENT_LIST_DIR}/tables/generate_tables.py
  COMMENT "Computing the arithmetic tables")

# The simulator calls these for each lane, so they are optimised in any build type.
file(GLOB arith_sources ${CMAKE_CURRENT_LIST_DIR}/*.cpp)
set_source_files_properties(${arith_sources} PROPERTIES COMPILE_OPTIONS -O2)
