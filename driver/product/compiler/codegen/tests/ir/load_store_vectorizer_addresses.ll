; RUN: QuorLoadStoreVectorizer

; The addresses of the merged stores go with them, and the new store's address counts from the first one's, never
; stepping back from a later one.
; CHECK-LABEL: @row(
; CHECK: %first = bitcast
; CHECK-NOT: getelementptr
; CHECK-NOT: %second
; CHECK-NOT: %third
; CHECK-NOT: %fourth
; CHECK: store <4 x float>
; CHECK-NOT: store
; CHECK: ret
define void @row(float %a, float %b, float %c, float %d) {
  %row = alloca [16 x i8], align 16
  %base = getelementptr inbounds [16 x i8], [16 x i8]* %row, i32 0, i32 0
  %first = bitcast i8* %base to float*
  store float %a, float* %first, align 16
  %second.bytes = getelementptr inbounds i8, i8* %base, i64 4
  %second = bitcast i8* %second.bytes to float*
  store float %b, float* %second, align 4
  %third.bytes = getelementptr inbounds i8, i8* %base, i64 8
  %third = bitcast i8* %third.bytes to float*
  store float %c, float* %third, align 4
  %fourth = getelementptr inbounds i8, i8* %base, i64 12
  %fourth.float = bitcast i8* %fourth to float*
  store float %d, float* %fourth.float, align 4
  %index = call i32 @index()
  %at = getelementptr inbounds [16 x i8], [16 x i8]* %row, i32 0, i32 %index
  %read = load i8, i8* %at
  call void @use(i8 %read)
  ret void
}

; An address that something else still uses stays.
; CHECK-LABEL: @shared(
; CHECK: %first = getelementptr
; CHECK: store <2 x i32>
; CHECK: load volatile i32, i32* %first
define i32 @shared(i32* %p, i32 %x, i32 %y) {
  %first = getelementptr i32, i32* %p, i32 2
  store i32 %x, i32* %first, align 8
  %second = getelementptr i32, i32* %p, i32 3
  store i32 %y, i32* %second, align 4
  %again = load volatile i32, i32* %first
  ret i32 %again
}

; Reads may share an address: once the first of them has taken it, the others find it gone.
; CHECK-LABEL: @one_address(
; CHECK: load <2 x i32>
; CHECK-NOT: load
; CHECK-NOT: %next
; CHECK: ret
define i32 @one_address(i32* %p) {
  %first = getelementptr i32, i32* %p, i32 2
  %a = load i32, i32* %first, align 8
  %next = getelementptr i32, i32* %p, i32 3
  %b = load i32, i32* %next, align 4
  %c = load i32, i32* %next, align 4
  %ab = add i32 %a, %b
  %abc = add i32 %ab, %c
  ret i32 %abc
}

declare i32 @index()
declare void @use(i8)
