; RUN: inexpensiveic sroa inexpensiveic latesimplifycfg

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

; The second combining finds what the promotion between the two has made, though the first left nothing to combine.
; CHECK-LABEL: @combine_again(
; CHECK-NEXT: entry:
; CHECK-NEXT: ret i32 6
define i32 @combine_again() {
entry:
  %slot = alloca i32
  store i32 5, i32* %slot
  br label %next
next:
  %value = load i32, i32* %slot
  %sum = add i32 %value, 1
  ret i32 %sum
}
