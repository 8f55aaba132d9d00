; RUN: QuorPilotShader adce
; VARIANTS: 128
; DRIVER: robust descriptors

; The second load's offset is data, and is tested by itself because adding the size to it may wrap.
; CHECK-LABEL: define <4 x float> @main(
; CHECK-NOT: @LoadUniform
; CHECK-LABEL: @__aux_pilot__(i64
; CHECK: %is_buffer_index_overflow = icmp uge i32 3,
; CHECK: %remap_table_entry = load i64
; CHECK: [[OFFSET:%.*]] = load i32, i32 addrspace(1)*
; CHECK-NOT: %remap_table_entry
; CHECK-DAG: [[END:%.*]] = add i32 [[OFFSET]], 16
; CHECK-DAG: icmp ugt i32 [[OFFSET]], %buffer_size_in_bytes
; CHECK-DAG: icmp ugt i32 [[END]], %buffer_size_in_bytes
; CHECK: [[VALUE:%.*]] = load <4 x float>
; CHECK: @StorePilotOutput(i32 0, <4 x float> [[VALUE]], i64 %fau_buffer_addr)
define <4 x float> @main() {
  %offset = call i32 @LoadUniform(i32 3, i32 0, i32 0)
  %value = call <4 x float> @LoadUniform(i32 3, i32 %offset, i32 0)
  ret <4 x float> %value
}
