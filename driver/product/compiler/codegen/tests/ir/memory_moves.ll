; RUN: QuorStoreLoadForwarding QuorOptimizeRP
; STAGE: compute

; CHECK-LABEL: @write_back(
; CHECK: store volatile
; CHECK-NOT: store
define void @write_back(i32* noalias %p, i32* noalias %q) {
  %a = load i32, i32* %p
  %b = load i32, i32* %q
  br label %next
next:
  store volatile i32 %b, i32* %q
  store i32 %a, i32* %p
  ret void
}

; CHECK-LABEL: @sink(
; CHECK: %stays = load
; CHECK: second:
; CHECK-NEXT: load i32, i32* %p
define i32 @sink(i32* %p, i32* %q) {
  %sinks = load i32, i32* %p
  %stays = load i32, i32* %q
  br label %first
first:
  br label %second
second:
  store i32 %sinks, i32* %q
  br label %third
third:
  ret i32 %stays
}

; A volatile read happens on every path, as often as it is written.
; CHECK-LABEL: @volatile(
; CHECK-NEXT: load volatile i32, i32* %p
; CHECK-NEXT: br label %first
define i32 @volatile(i32* %p, i1 %c) {
  %kept = load volatile i32, i32* %p
  br label %first
first:
  br i1 %c, label %second, label %other
second:
  br label %third
third:
  ret i32 %kept
other:
  ret i32 0
}

; The moved read serves every use that its new place dominates: below it in its block, further down, and on the edges
; that leave from there.
; CHECK-LABEL: @dominated_uses(
; CHECK: target:
; CHECK-NEXT: [[MOVED:%.*]] = load i32, i32* %p
; CHECK-NEXT: %near = add i32 [[MOVED]], 1
; CHECK: below:
; CHECK-NEXT: %far = add i32 [[MOVED]], %near
; CHECK: join:
; CHECK-NEXT: %merged = phi i32 [ [[MOVED]], %below ], [ 0, %other ]
define i32 @dominated_uses(i32* %p, i1 %c) {
  %read = load i32, i32* %p
  br label %step
step:
  br i1 %c, label %target, label %other
target:
  %near = add i32 %read, 1
  br label %below
below:
  %far = add i32 %read, %near
  br label %join
other:
  br label %join
join:
  %merged = phi i32 [ %read, %below ], [ 0, %other ]
  %summed = phi i32 [ %far, %below ], [ 0, %other ]
  %all = add i32 %merged, %summed
  ret i32 %all
}

; A read stays before a store or a call on the way to its use that may write what it reads.
; CHECK-LABEL: @written_on_the_way(
; CHECK-NEXT: %read = load i32, i32* %p
; CHECK-LABEL: @called_on_the_way(
; CHECK-NEXT: %read = load i32, i32* %p
; CHECK-LABEL: @written_in_a_loop(
; CHECK-NEXT: entry:
; CHECK-NEXT: %read = load i32, i32* %p
define i32 @written_on_the_way(i32* %p, i32* %q) {
  %read = load i32, i32* %p
  br label %first
first:
  store i32 7, i32* %q
  br label %second
second:
  br label %third
third:
  ret i32 %read
}

declare void @anything(i32*)

define i32 @called_on_the_way(i32* %p) {
  %read = load i32, i32* %p
  call void @anything(i32* %p)
  br label %first
first:
  br label %second
second:
  ret i32 %read
}

define i32 @written_in_a_loop(i32* %p, i32* %q, i1 %c) {
entry:
  %read = load i32, i32* %p
  br label %loop
loop:
  store i32 7, i32* %q
  br i1 %c, label %loop, label %exit
exit:
  br label %after
after:
  ret i32 %read
}
