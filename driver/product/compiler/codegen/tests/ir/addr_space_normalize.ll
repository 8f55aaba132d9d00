; RUN: QuorAddrSpaceNormalize

@shared = addrspace(3) global i32 0

; Each atomic gets its own cast; a global variable's is a constant; other accesses keep their pointers.
; CHECK-LABEL: @atomics(
; CHECK-NEXT: [[FIRST:%.*]] = addrspacecast i32 addrspace(3)* %local to i32 addrspace(1)*
; CHECK-NEXT: atomicrmw add i32 addrspace(1)* [[FIRST]], i32 1
; CHECK-NEXT: [[SECOND:%.*]] = addrspacecast i32 addrspace(3)* %local to i32 addrspace(1)*
; CHECK-NEXT: cmpxchg i32 addrspace(1)* [[SECOND]], i32 0, i32 1
; CHECK-NEXT: [[PRIVATE:%.*]] = addrspacecast i32* %private to i32 addrspace(1)*
; CHECK-NEXT: atomicrmw sub i32 addrspace(1)* [[PRIVATE]], i32 1
; CHECK-NEXT: atomicrmw xchg i32 addrspace(1)* %global, i32 2
; CHECK-NEXT: atomicrmw add i32 addrspace(1)* addrspacecast (i32 addrspace(3)* @shared to i32 addrspace(1)*), i32 3
; CHECK-NEXT: load i32, i32 addrspace(3)* %local
; CHECK-NEXT: store i32 %loaded, i32* %private
define void @atomics(i32 addrspace(3)* %local, i32* %private, i32 addrspace(1)* %global) {
  %a = atomicrmw add i32 addrspace(3)* %local, i32 1 monotonic
  %b = cmpxchg i32 addrspace(3)* %local, i32 0, i32 1 monotonic monotonic
  %c = atomicrmw sub i32* %private, i32 1 monotonic
  %d = atomicrmw xchg i32 addrspace(1)* %global, i32 2 monotonic
  %e = atomicrmw add i32 addrspace(3)* @shared, i32 3 monotonic
  %loaded = load i32, i32 addrspace(3)* %local
  store i32 %loaded, i32* %private
  ret void
}
