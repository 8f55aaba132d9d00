; RUN: gvn

; A case whose edge every way into its block passes, also where its block is a loop's header, takes the case's value
; for what computes the same as the switch's condition, in its blocks and in those that they dominate; the block that
; two cases enter, the one that another case goes on to and the default's take the condition itself.

; CHECK-LABEL: @main(
; CHECK-LABEL: one:
; CHECK-NEXT: call void @use(i32 1)
; CHECK-NEXT: call void @use(i32 1)
; CHECK-LABEL: shared:
; CHECK-NEXT: call void @use(i32 %k)
; CHECK-LABEL: loop:
; CHECK: call void @use(i32 4)
; CHECK: icmp slt i32 %i.next, 4
; CHECK-LABEL: five:
; CHECK-NEXT: call void @use(i32 %k)
; CHECK-LABEL: other:
; CHECK-NEXT: call void @use(i32 %k)
define void @main() {
entry:
  %k = call i32 @read(i32 0)
  switch i32 %k, label %other [i32 1, label %one
                               i32 2, label %shared
                               i32 3, label %shared
                               i32 4, label %loop
                               i32 5, label %five
                               i32 6, label %six]
one:
  %a = call i32 @read(i32 0)
  call void @use(i32 %a)
  br label %one.next
one.next:
  %b = call i32 @read(i32 0)
  call void @use(i32 %b)
  br label %end
shared:
  %c = call i32 @read(i32 0)
  call void @use(i32 %c)
  br label %end
loop:
  %i = phi i32 [0, %entry], [%i.next, %loop]
  %d = call i32 @read(i32 0)
  call void @use(i32 %d)
  %i.next = add i32 %i, 1
  %again = icmp slt i32 %i.next, %d
  br i1 %again, label %loop, label %end
six:
  call void @use(i32 6)
  br label %five
five:
  %f = call i32 @read(i32 0)
  call void @use(i32 %f)
  br label %end
other:
  %e = call i32 @read(i32 0)
  call void @use(i32 %e)
  br label %end
end:
  ret void
}

; The same where the switch is reached only on one side of a branch.
; CHECK-LABEL: @guarded(
; CHECK-LABEL: one:
; CHECK-NEXT: call void @use(i32 1)
; CHECK-LABEL: other:
; CHECK-NEXT: call void @use(i32 %k)
define void @guarded(i1 %taken) {
entry:
  br i1 %taken, label %choose, label %end
choose:
  %k = call i32 @read(i32 0)
  switch i32 %k, label %other [i32 1, label %one]
one:
  %a = call i32 @read(i32 0)
  call void @use(i32 %a)
  br label %end
other:
  %e = call i32 @read(i32 0)
  call void @use(i32 %e)
  br label %end
end:
  ret void
}

declare i32 @read(i32) readnone nounwind willreturn
declare void @use(i32)
