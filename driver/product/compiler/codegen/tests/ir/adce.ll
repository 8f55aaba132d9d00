; RUN: adce

; One block, all of it live: nothing goes.
; CHECK-LABEL: @live(
; CHECK-NEXT: %a = add i32 %x, 1
; CHECK-NEXT: store volatile i32 %a, i32* %p
; CHECK-NEXT: %b = mul i32 %a, %x
; CHECK-NEXT: ret i32 %b
define i32 @live(i32 %x, i32* %p) {
  %a = add i32 %x, 1
  store volatile i32 %a, i32* %p
  %b = mul i32 %a, %x
  ret i32 %b
}

; One block with a chain that only its end shows dead.
; CHECK-LABEL: @deadChain(
; CHECK-NEXT: ret i32 %x
define i32 @deadChain(i32 %x) {
  %a = add i32 %x, 1
  %b = mul i32 %a, %a
  %c = sub i32 %b, %x
  ret i32 %x
}

; A loop that also counts what nothing reads: the count and its increment read each other, and liveness alone finds
; them dead. The loop stays.
; CHECK-LABEL: @deadCycle(
; CHECK: loop:
; CHECK-NEXT: %i = phi i32 [ 0, %entry ], [ %next, %loop ]
; CHECK-NEXT: %next = add i32 %i, 1
; CHECK-NEXT: %done = icmp eq i32 %next, %n
define void @deadCycle(i32 %n) {
entry:
  br label %loop
loop:
  %i = phi i32 [ 0, %entry ], [ %next, %loop ]
  %count = phi i32 [ 0, %entry ], [ %more, %loop ]
  %more = add i32 %count, 1
  %next = add i32 %i, 1
  %done = icmp eq i32 %next, %n
  br i1 %done, label %exit, label %loop
exit:
  ret void
}

; A call that profiles a constant value goes, though it writes memory.
; CHECK-LABEL: @profiled(
; CHECK-NEXT: ret i32 %x
define i32 @profiled(i32 %x) {
  call void @__llvm_profile_instrument_target(i64 7, i8* null, i32 0)
  ret i32 %x
}

declare void @__llvm_profile_instrument_target(i64, i8*, i32)

; A switch whose cases each bring a value to the join: every case decides what is stored, and all stays.
; CHECK-LABEL: @liveCases(
; CHECK: switch i32 %k, label %join [
; CHECK: one:
; CHECK-NEXT: %a = add i32 %x, 1
; CHECK: two:
; CHECK-NEXT: br label %join
; CHECK: join:
; CHECK-NEXT: %v = phi i32 [ %x, %entry ], [ %a, %one ], [ 7, %two ]
; CHECK-NEXT: store volatile i32 %v, i32* %p
define void @liveCases(i32 %k, i32 %x, i32* %p) {
entry:
  switch i32 %k, label %join [
    i32 1, label %one
    i32 2, label %two
  ]
one:
  %a = add i32 %x, 1
  br label %join
two:
  br label %join
join:
  %v = phi i32 [ %x, %entry ], [ %a, %one ], [ 7, %two ]
  store volatile i32 %v, i32* %p
  ret void
}

; Cases that all lead to the join, and one that computes what nothing reads: that goes.
; CHECK-LABEL: @deadInACase(
; CHECK: one:
; CHECK-NEXT: %a = add i32 %x, 1
; CHECK-NEXT: br label %join
define void @deadInACase(i32 %k, i32 %x, i32* %p) {
entry:
  switch i32 %k, label %join [
    i32 1, label %one
  ]
one:
  %a = add i32 %x, 1
  %unread = mul i32 %a, %a
  br label %join
join:
  %v = phi i32 [ %x, %entry ], [ %a, %one ]
  store volatile i32 %v, i32* %p
  ret void
}

; A branch between two blocks that do nothing decides nothing: it goes, with its condition.
; CHECK-LABEL: @emptyDiamond(
; CHECK-NOT: icmp
; CHECK-NOT: br i1
; CHECK: store volatile i32 %x, i32* %p
define void @emptyDiamond(i32 %x, i32* %p) {
entry:
  %c = icmp eq i32 %x, 0
  br i1 %c, label %left, label %right
left:
  br label %join
right:
  br label %join
join:
  store volatile i32 %x, i32* %p
  ret void
}

; The only live block that the branch reaches runs whichever way it goes, so the branch decides nothing and goes.
; CHECK-LABEL: @liveOnlyAfter(
; CHECK-NOT: icmp
; CHECK-NOT: br i1
; CHECK: store volatile i32 %x, i32* %p
define void @liveOnlyAfter(i32 %x, i32* %p) {
entry:
  %c = icmp eq i32 %x, 0
  br i1 %c, label %then, label %join
then:
  br label %join
join:
  store volatile i32 %x, i32* %p
  ret void
}
