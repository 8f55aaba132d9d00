; RUN: loop-simplify lcssa

; Loops one after another, the last with a nested loop that it may skip: each loop gets the preheader and the dedicated
; exits that LLVM's own pass gives it, named and placed as LLVM places them, and the loop-closed form that follows finds
; the dominators of the blocks inserted.
; CHECK-LABEL: @chain(
; CHECK: br i1 %i.more, label %first, label %second.preheader
; CHECK: second.preheader:
; CHECK-NEXT: %a.next.lcssa = phi float [ %a.next, %first ]
; CHECK-NEXT: br label %second
; CHECK: br i1 %j.more, label %second, label %outer.preheader
; CHECK: outer.preheader:
; CHECK-NEXT: %b.next.lcssa = phi float [ %b.next, %second ]
; CHECK-NEXT: br label %outer
; CHECK: %c = phi float [ %e, %outer.latch ], [ %b.next.lcssa, %outer.preheader ]
; CHECK-NEXT: br i1 %skip, label %outer.latch, label %inner.preheader
; CHECK: inner.preheader:
; CHECK-NEXT: br label %inner
; CHECK: br i1 %l.more, label %inner, label %outer.latch.loopexit
; CHECK: outer.latch.loopexit:
; CHECK-NEXT: %d.next.lcssa = phi float [ %d.next, %inner ]
; CHECK-NEXT: br label %outer.latch
; CHECK: %e = phi float [ %c, %outer ], [ %d.next.lcssa, %outer.latch.loopexit ]
; CHECK: done:
; CHECK-NEXT: %e.lcssa = phi float [ %e, %outer.latch ]
; CHECK-NEXT: ret float %e.lcssa
define float @chain(float %x, i32 %n, i1 %skip) {
entry:
  br label %first
first:
  %i = phi i32 [ 0, %entry ], [ %i.next, %first ]
  %a = phi float [ %x, %entry ], [ %a.next, %first ]
  %a.next = fmul float %a, 1.5
  %i.next = add i32 %i, 1
  %i.more = icmp slt i32 %i.next, %n
  br i1 %i.more, label %first, label %second
second:
  %j = phi i32 [ 0, %first ], [ %j.next, %second ]
  %b = phi float [ %a.next, %first ], [ %b.next, %second ]
  %b.next = fmul float %b, 0.5
  %j.next = add i32 %j, 1
  %j.more = icmp slt i32 %j.next, %n
  br i1 %j.more, label %second, label %outer
outer:
  %k = phi i32 [ 0, %second ], [ %k.next, %outer.latch ]
  %c = phi float [ %b.next, %second ], [ %e, %outer.latch ]
  br i1 %skip, label %outer.latch, label %inner
inner:
  %l = phi i32 [ 0, %outer ], [ %l.next, %inner ]
  %d = phi float [ %c, %outer ], [ %d.next, %inner ]
  %d.next = fadd float %d, 1.0
  %l.next = add i32 %l, 1
  %l.more = icmp slt i32 %l.next, %n
  br i1 %l.more, label %inner, label %outer.latch
outer.latch:
  %e = phi float [ %c, %outer ], [ %d.next, %inner ]
  %k.next = add i32 %k, 1
  %k.more = icmp slt i32 %k.next, %n
  br i1 %k.more, label %outer, label %done
done:
  ret float %e
}
