; RUN: inexpensiveic latesimplifycfg

; CHECK-LABEL: @combine(
; CHECK-NEXT: ret i32 %x
define i32 @combine(i32 %x) {
  %a = add i32 %x, 0
  %b = mul i32 %a, 1
  ret i32 %b
}

; Late in the pipeline a loop need not keep its preheader.
; CHECK-LABEL: @loop(
; CHECK-NEXT: entry:
; CHECK-NEXT: br i1 %c, label %loop, label %exit
define void @loop(i1 %c, i32* %p) {
entry:
  br i1 %c, label %before, label %exit
before:
  br label %loop
loop:
  store volatile i32 0, i32* %p
  br i1 %c, label %loop, label %exit
exit:
  ret void
}
