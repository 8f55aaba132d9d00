// The type descriptions that LIR symbols carry, made from the type records of SPIR-V variables: the passes after the
// front-end and the shader binary read a symbol's type in this form.
#pragma once

#include "compiler/shader/spirv/translator.h"

namespace quor {

// The description of a record, in the compile arena. An image or sampler is described by its code without the mark of
// a combined image and sampler, which the symbol's metadata carries. Null for a record that describes no data.
cmpbe_chunk_TYPE* cmpbep_spirv_symbol_type(spirv_translator& translator, const spirv_type_record& record);

}  // namespace quor
