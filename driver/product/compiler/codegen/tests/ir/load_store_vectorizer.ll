; RUN: QuorLoadStoreVectorizer dce

; The stride is that of the indexed element; the gap is loaded too.
; CHECK-LABEL: @gap(
; CHECK: [[ROW:%.*]] = load <3 x float>
; CHECK: [[B:%.*]] = extractelement <3 x float> [[ROW]], i{{32|64}} 0
; CHECK: [[A:%.*]] = extractelement <3 x float> [[ROW]], i{{32|64}} 2
; CHECK: fsub float [[A]], [[B]]
define float @gap([8 x float]* %array, i32 %i) {
  %i3 = add i32 %i, 3
  %p3 = getelementptr [8 x float], [8 x float]* %array, i32 0, i32 %i3
  %a = load float, float* %p3
  %i1 = add i32 %i, 1
  %p1 = getelementptr [8 x float], [8 x float]* %array, i32 0, i32 %i1
  %b = load float, float* %p1
  %r = fsub float %a, %b
  ret float %r
}

; CHECK-LABEL: @mixed(
; CHECK: store <2 x i32> {{.*}} align 8
; CHECK-NOT: store
define void @mixed(i32* %p, <2 x i16> %pair, i32 %word) {
  %second = getelementptr i32, i32* %p, i32 1
  store i32 %word, i32* %second, align 4
  %first = bitcast i32* %p to <2 x i16>*
  store <2 x i16> %pair, <2 x i16>* %first, align 8
  ret void
}

; CHECK-LABEL: @ordered(
; CHECK-NOT: x i32>
; CHECK: ret
define i32 @ordered(i32* %p, i32* %q) {
  %second = getelementptr i32, i32* %p, i32 1
  %a = load i32, i32* %p
  %old = atomicrmw add i32* %q, i32 1 monotonic
  %b = load i32, i32* %second
  %c = load volatile i32, i32* %p
  %sum = add i32 %a, %b
  ret i32 %sum
}

; A store that may write what the second load reads keeps the loads apart.
; CHECK-LABEL: @store_between(
; CHECK-NOT: x i32>
; CHECK: ret
define i32 @store_between(i32* %p, i32* %q, i32 %v) {
  %second = getelementptr i32, i32* %p, i32 1
  %a = load i32, i32* %p
  store i32 %v, i32* %q
  %b = load i32, i32* %second
  %sum = add i32 %a, %b
  ret i32 %sum
}

; Accesses in different blocks are never combined.
; CHECK-LABEL: @two_blocks(
; CHECK-NOT: x i32>
; CHECK: ret
define i32 @two_blocks(i32* %p) {
entry:
  %second = getelementptr i32, i32* %p, i32 1
  %a = load i32, i32* %p
  br label %next
next:
  %b = load i32, i32* %second
  %sum = add i32 %a, %b
  ret i32 %sum
}

; The later of two stores to one place is the one that stays.
; CHECK-LABEL: @stored_twice(
; CHECK: store i32 1, i32* %p
; CHECK: store <2 x i32> <i32 2, i32 3>
; CHECK-NOT: store
define void @stored_twice(i32* %p) {
  %second = getelementptr i32, i32* %p, i32 1
  store i32 1, i32* %p
  store i32 2, i32* %p
  store i32 3, i32* %second
  ret void
}

; Stores must be contiguous, since the bytes between them are not to be written; loads need not be.
; CHECK-LABEL: @apart(
; CHECK: load <3 x i32>
; CHECK: store i32 %x, i32* %p
; CHECK: store i32 %y, i32* %third
define i32 @apart(i32* %p, i32 %x, i32 %y) {
  %third = getelementptr i32, i32* %p, i32 2
  %a = load i32, i32* %p
  %b = load i32, i32* %third
  store i32 %x, i32* %p
  store i32 %y, i32* %third
  %sum = add i32 %a, %b
  ret i32 %sum
}

; Six bytes are read as three halves.
; CHECK-LABEL: @bytes(
; CHECK: load <3 x i16>
; CHECK-NOT: load
define i8 @bytes(i8* %p) {
  %p1 = getelementptr i8, i8* %p, i32 1
  %p2 = getelementptr i8, i8* %p, i32 2
  %p3 = getelementptr i8, i8* %p, i32 3
  %p4 = getelementptr i8, i8* %p, i32 4
  %p5 = getelementptr i8, i8* %p, i32 5
  %b0 = load i8, i8* %p
  %b1 = load i8, i8* %p1
  %b2 = load i8, i8* %p2
  %b3 = load i8, i8* %p3
  %b4 = load i8, i8* %p4
  %b5 = load i8, i8* %p5
  %s1 = add i8 %b0, %b1
  %s2 = add i8 %s1, %b2
  %s3 = add i8 %s2, %b3
  %s4 = add i8 %s3, %b4
  %s5 = add i8 %s4, %b5
  ret i8 %s5
}

; A store that a load has passed keeps it from the later loads of the chain that it may write.
; CHECK-LABEL: @passed_store(
; CHECK: load <2 x i32>
; CHECK: store i32 %v, i32* %third
; CHECK: load i32, i32* %third
; CHECK-NOT: load
define i32 @passed_store(i32* %p, i32 %v) {
  %second = getelementptr i32, i32* %p, i32 1
  %third = getelementptr i32, i32* %p, i32 2
  %a = load i32, i32* %p
  store i32 %v, i32* %third
  %b = load i32, i32* %second
  %c = load i32, i32* %third
  %ab = add i32 %a, %b
  %sum = add i32 %ab, %c
  ret i32 %sum
}

; A row that starts between two 16-byte blocks of an aligned object is cut at the boundary, so that the rest goes to
; memory in whole blocks rather than word by word.
; CHECK-LABEL: @row_past_boundary(
; CHECK: store float %a, {{.*}} align 4
; CHECK-NEXT: getelementptr
; CHECK: store <4 x float> {{.*}} align 4
; CHECK-NOT: store
define void @row_past_boundary(float %a, float %b, float %c, float %d, float %e) {
  %object = alloca [32 x float], align 16
  %p3 = getelementptr [32 x float], [32 x float]* %object, i32 0, i32 3
  store float %a, float* %p3, align 4
  %p4 = getelementptr [32 x float], [32 x float]* %object, i32 0, i32 4
  store float %b, float* %p4, align 4
  %p5 = getelementptr [32 x float], [32 x float]* %object, i32 0, i32 5
  store float %c, float* %p5, align 4
  %p6 = getelementptr [32 x float], [32 x float]* %object, i32 0, i32 6
  store float %d, float* %p6, align 4
  %p7 = getelementptr [32 x float], [32 x float]* %object, i32 0, i32 7
  store float %e, float* %p7, align 4
  ret void
}

; CHECK-LABEL: @read_past_boundary(
; CHECK: load <3 x float>
; CHECK: load float
; CHECK-NOT: load
define float @read_past_boundary() {
  %object = alloca [8 x float], align 16
  %p1 = getelementptr [8 x float], [8 x float]* %object, i32 0, i32 1
  %a = load float, float* %p1, align 4
  %p2 = getelementptr [8 x float], [8 x float]* %object, i32 0, i32 2
  %b = load float, float* %p2, align 4
  %p3 = getelementptr [8 x float], [8 x float]* %object, i32 0, i32 3
  %c = load float, float* %p3, align 4
  %p4 = getelementptr [8 x float], [8 x float]* %object, i32 0, i32 4
  %d = load float, float* %p4, align 4
  %ab = fadd float %a, %b
  %cd = fadd float %c, %d
  %sum = fadd float %ab, %cd
  ret float %sum
}

; Global memory, which the target reaches misaligned, keeps the row whole from where it starts.
; CHECK-LABEL: @row_past_boundary_in_global(
; CHECK: store <4 x float> {{.*}} align 4
; CHECK-NEXT: getelementptr
; CHECK-NEXT: store float %e, {{.*}} align 4
; CHECK-NOT: store
@global_row = internal addrspace(1) global [32 x float] zeroinitializer, align 16
define void @row_past_boundary_in_global(float %a, float %b, float %c, float %d, float %e) {
  %p3 = getelementptr [32 x float], [32 x float] addrspace(1)* @global_row, i32 0, i32 3
  store float %a, float addrspace(1)* %p3, align 4
  %p4 = getelementptr [32 x float], [32 x float] addrspace(1)* @global_row, i32 0, i32 4
  store float %b, float addrspace(1)* %p4, align 4
  %p5 = getelementptr [32 x float], [32 x float] addrspace(1)* @global_row, i32 0, i32 5
  store float %c, float addrspace(1)* %p5, align 4
  %p6 = getelementptr [32 x float], [32 x float] addrspace(1)* @global_row, i32 0, i32 6
  store float %d, float addrspace(1)* %p6, align 4
  %p7 = getelementptr [32 x float], [32 x float] addrspace(1)* @global_row, i32 0, i32 7
  store float %e, float addrspace(1)* %p7, align 4
  ret void
}
