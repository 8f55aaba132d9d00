; The work group's scratch memory for the collective functions: OpenCL C declares memory of the work group only in
; kernels, so the library's own lies here. Its 512 words count as static local memory of every kernel that uses it.

@__vesl_work_group_scratch = internal addrspace(3) global [512 x i64] undef, align 8

define i64 addrspace(3)* @__vesl_work_group_scratch_words() #0 {
  ret i64 addrspace(3)* getelementptr ([512 x i64], [512 x i64] addrspace(3)* @__vesl_work_group_scratch, i64 0, i64 0)
}

attributes #0 = { alwaysinline nounwind readnone }
