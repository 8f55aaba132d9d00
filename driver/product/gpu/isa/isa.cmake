# Generates the instruction set's tables. Sets QUOR_ISA_GENERATED to the files, which belong to the gpu component.
set(isa_description ${CMAKE_CURRENT_LIST_DIR}/description)
set(QUOR_ISA_GENERATED enumerations.h tables.inc instructions.td opcodes.def)
list(TRANSFORM QUOR_ISA_GENERATED PREPEND ${QUOR_GENERATED_DIR}/gpu/isa/)
add_custom_command(
  OUTPUT ${QUOR_ISA_GENERATED}
  COMMAND Python3::Interpreter ${isa_description}/generate_isa.py ${QUOR_GENERATED_DIR}/gpu/isa
  DEPENDS ${isa_description}/generate_isa.py ${isa_description}/isa_model.py ${isa_description}/instructions.txt
          ${isa_description}/modifiers.txt ${isa_description}/codes.txt
  COMMENT "Generating the instruction set")

# The clause scheduler asks the encoder about each placement, and the simulator decodes for each job, so these are
# optimised in any build type.
file(GLOB isa_sources ${CMAKE_CURRENT_LIST_DIR}/*.cpp ${CMAKE_CURRENT_LIST_DIR}/encoding/*.cpp)
set_source_files_properties(${isa_sources} PROPERTIES COMPILE_OPTIONS -O2)
