; RUN: QuorSinkCommonCode

declare float @f(float) readnone
declare float @g(float) readnone

; The common tail moves into the join with a phi of the operand that differs, its entries in the order of the blocks.
; CHECK-LABEL: @two(
; CHECK: then:
; CHECK-NEXT: br label %join
; CHECK: else:
; CHECK-NEXT: br label %join
; CHECK: join:
; CHECK-NEXT: %x.sink = phi float [ %x, %then ], [ %y, %else ]
; CHECK-NEXT: %a = fmul float %x.sink, 2.0
; CHECK-NEXT: %a2 = fadd float %a, 1.0
; CHECK-NEXT: ret float %a2
define float @two(i1 %c, float %x, float %y) {
entry:
  br i1 %c, label %then, label %else
then:
  %a = fmul float %x, 2.0
  %a2 = fadd float %a, 1.0
  br label %join
else:
  %b = fmul float %y, 2.0
  %b2 = fadd float %b, 1.0
  br label %join
join:
  %r = phi float [ %b2, %else ], [ %a2, %then ]
  ret float %r
}

; Two of three predecessors end alike: their tail moves into a new block between them and the join.
; CHECK-LABEL: @three(
; CHECK: first:
; CHECK-NEXT: br label %join.gvnsink.split
; CHECK: second:
; CHECK-NEXT: br label %join.gvnsink.split
; CHECK: third:
; CHECK-NEXT: %c = fsub float %z, 3.0
; CHECK: join.gvnsink.split:
; CHECK-NEXT: %x.sink = phi float [ %x, %first ], [ %y, %second ]
; CHECK-NEXT: %a = fmul float %x.sink, 3.0
; CHECK-NEXT: %a1 = fmul float %a, %a
; CHECK-NEXT: %a2 = fadd float %a1, 1.0
; CHECK-NEXT: br label %join
; CHECK: join:
; CHECK-NEXT: %r = phi float [ %c, %third ], [ %a2, %join.gvnsink.split ]
define float @three(i32 %k, float %x, float %y, float %z) {
entry:
  switch i32 %k, label %first [ i32 1, label %second
                                i32 2, label %third ]
first:
  %a = fmul float %x, 3.0
  %a1 = fmul float %a, %a
  %a2 = fadd float %a1, 1.0
  br label %join
second:
  %b = fmul float %y, 3.0
  %b1 = fmul float %b, %b
  %b2 = fadd float %b1, 1.0
  br label %join
third:
  %c = fsub float %z, 3.0
  br label %join
join:
  %r = phi float [ %a2, %first ], [ %b2, %second ], [ %c, %third ]
  ret float %r
}

; Calls of different functions stay where they are, since a phi of the callees would make an indirect call.
; CHECK-LABEL: @callees(
; CHECK: then:
; CHECK-NEXT: %a = call float @f(float %x)
; CHECK: else:
; CHECK-NEXT: %b = call float @g(float %x)
; CHECK: join:
; CHECK-NEXT: %a.sink = phi float [ %a, %then ], [ %b, %else ]
; CHECK-NEXT: %a2 = fadd float %a.sink, 1.0
define float @callees(i1 %c, float %x) {
entry:
  br i1 %c, label %then, label %else
then:
  %a = call float @f(float %x)
  %a2 = fadd float %a, 1.0
  br label %join
else:
  %b = call float @g(float %x)
  %b2 = fadd float %b, 1.0
  br label %join
join:
  %r = phi float [ %a2, %then ], [ %b2, %else ]
  ret float %r
}

; A value with several uses is alike in both blocks when its uses are, and a store moves with what it stores.
; CHECK-LABEL: @shuffles(
; CHECK: join:
; CHECK-NEXT: %x.sink2 = phi <4 x float> [ %x, %then ], [ %y, %else ]
; CHECK-NEXT: %x.sink = phi <4 x float> [ %x, %then ], [ %y, %else ]
; CHECK-NEXT: %v = fmul <4 x float> %x.sink, %x.sink2
; CHECK-NEXT: %s1 = shufflevector <4 x float> %v, <4 x float> undef, <2 x i32> <i32 2, i32 2>
; CHECK-NEXT: %s2 = shufflevector <4 x float> %v, <4 x float> undef, <2 x i32> <i32 3, i32 3>
; CHECK-NEXT: %m = fadd <2 x float> %s1, %s2
; CHECK-NEXT: store <2 x float> %m, <2 x float>* %p
; CHECK-NEXT: ret void
define void @shuffles(i1 %c, <4 x float> %x, <4 x float> %y, <2 x float>* %p) {
entry:
  br i1 %c, label %then, label %else
then:
  %v = fmul <4 x float> %x, %x
  %s1 = shufflevector <4 x float> %v, <4 x float> undef, <2 x i32> <i32 2, i32 2>
  %s2 = shufflevector <4 x float> %v, <4 x float> undef, <2 x i32> <i32 3, i32 3>
  %m = fadd <2 x float> %s1, %s2
  store <2 x float> %m, <2 x float>* %p
  br label %join
else:
  %w = fmul <4 x float> %y, %y
  %t1 = shufflevector <4 x float> %w, <4 x float> undef, <2 x i32> <i32 2, i32 2>
  %t2 = shufflevector <4 x float> %w, <4 x float> undef, <2 x i32> <i32 3, i32 3>
  %n = fadd <2 x float> %t1, %t2
  store <2 x float> %n, <2 x float>* %p
  br label %join
join:
  ret void
}
