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
