; RUN: VestrelPreISel

; Each kind of instruction still reaches the rules that may rewrite it.

; A negated product negates a source of the product instead.
; CHECK-LABEL: @negatedProduct(
; CHECK: [[A:%.*]] = fneg float %a
; CHECK-NEXT: [[P:%.*]] = fmul float [[A]], %b
; CHECK-NEXT: ret float [[P]]
define float @negatedProduct(float %a, float %b) {
  %p = fmul float %a, %b
  %n = fsub float -0.0, %p
  ret float %n
}

; A vector sum of which only one lane is read is a sum of that lane.
; CHECK-LABEL: @oneLaneOfSum(
; CHECK-DAG: [[A:%.*]] = extractelement <2 x half> %a, i64 1
; CHECK-DAG: [[B:%.*]] = extractelement <2 x half> %b, i64 1
; CHECK: [[S:%.*]] = fadd half [[A]], [[B]]
; CHECK-NEXT: ret half [[S]]
define half @oneLaneOfSum(<2 x half> %a, <2 x half> %b) {
  %s = fadd <2 x half> %a, %b
  %l = extractelement <2 x half> %s, i32 1
  ret half %l
}

; A narrowed shift and the sum that reads it stay in the shift's type.
; CHECK-LABEL: @shiftedSum(
; CHECK: [[W:%.*]] = zext i16 %y to i32
; CHECK-NEXT: [[S:%.*]] = add i32 %shift, [[W]]
; CHECK-NEXT: [[N:%.*]] = trunc i32 [[S]] to i16
; CHECK-NEXT: ret i16 [[N]]
define i16 @shiftedSum(i32 %x, i32 %z) {
  %shift = lshr i32 %x, 3
  %narrow = trunc i32 %shift to i16
  %y = trunc i32 %z to i16
  %s = add i16 %narrow, %y
  ret i16 %s
}

; CHECK-LABEL: @trailingZeros(
; CHECK: [[R:%.*]] = call i32 @llvm.bitreverse.i32(i32 %x)
; CHECK-NEXT: [[Z:%.*]] = call i32 @llvm.ctlz.i32(i32 [[R]], i1 false)
; CHECK-NEXT: ret i32 [[Z]]
define i32 @trailingZeros(i32 %x) {
  %z = call i32 @llvm.cttz.i32(i32 %x, i1 false)
  ret i32 %z
}

; An index whose known bits leave one lane is that lane.
; CHECK-LABEL: @oneLaneIndex(
; CHECK: [[L:%.*]] = extractelement <4 x float> %v, i32 0
; CHECK-NEXT: ret float [[L]]
define float @oneLaneIndex(<4 x float> %v, i32 %j) {
  %i = shl i32 %j, 4
  %l = extractelement <4 x float> %v, i32 %i
  ret float %l
}

; A boolean that each way into a block implies is compared again there.
; CHECK-LABEL: @conditionPhi(
; CHECK: join:
; CHECK-NEXT: [[C:%.*]] = icmp eq i32 %a, 0
; CHECK-NEXT: [[S:%.*]] = select i1 [[C]], float %x, float %y
define float @conditionPhi(i32 %a, float %x, float %y) {
entry:
  %c = icmp eq i32 %a, 0
  br i1 %c, label %join, label %mid
mid:
  br i1 %c, label %exit, label %join
join:
  %p = phi i1 [ true, %entry ], [ false, %mid ]
  %s = select i1 %p, float %x, float %y
  ret float %s
exit:
  ret float %x
}

declare i32 @llvm.cttz.i32(i32, i1)
