; The entry points that the front end calls for enqueue_kernel and the kernel queries, which OpenCL C cannot define:
; the kernel and the block come as generic addresses, the range through a private pointer, and the local sizes as an
; array of their count. device_enqueue.cl does the work.

%opencl.queue_t = type opaque
%opencl.clk_event_t = type opaque
%struct.ndrange_t = type { i32, [3 x i64], [3 x i64], [3 x i64] }
%struct.__device_command_queue = type opaque
%struct.__clk_event_record = type opaque

declare i32 @__vesl_enqueue_kernel(%struct.__device_command_queue addrspace(1)*, %struct.ndrange_t*, i8 addrspace(4)*, i8 addrspace(4)*, i32,
                                   i64*, i32, %struct.__clk_event_record addrspace(1)* addrspace(4)*, %struct.__clk_event_record addrspace(1)* addrspace(4)*)
declare i32 @__vesl_enqueue_marker(%struct.__device_command_queue addrspace(1)*, i32, %struct.__clk_event_record addrspace(1)* addrspace(4)*, %struct.__clk_event_record addrspace(1)* addrspace(4)*)
declare %struct.__device_command_queue addrspace(1)* @__vesl_get_default_queue()
declare %struct.__clk_event_record addrspace(1)* @__vesl_create_user_event()
declare void @__vesl_retain_event(%struct.__clk_event_record addrspace(1)*)
declare void @__vesl_release_event(%struct.__clk_event_record addrspace(1)*)
declare void @__vesl_set_user_event_status(%struct.__clk_event_record addrspace(1)*, i32)
declare zeroext i1 @__vesl_is_valid_event(%struct.__clk_event_record addrspace(1)*)
declare void @__vesl_capture_event_profiling_info(%struct.__clk_event_record addrspace(1)*, i32, i8 addrspace(1)*)
declare i32 @__vesl_kernel_work_group_size()
declare i32 @__vesl_kernel_preferred_work_group_size_multiple()
declare i32 @__vesl_kernel_max_sub_group_size_for_ndrange(%struct.ndrange_t*)
declare i32 @__vesl_kernel_sub_group_count_for_ndrange(%struct.ndrange_t*)

; ---- enqueue_kernel, with and without events and local sizes; the flags ask for nothing that the queue does not do

define i32 @__enqueue_kernel_basic(%opencl.queue_t addrspace(1)* %queue, i32 %flags, %struct.ndrange_t* %range,
                                   i8 addrspace(4)* %kernel, i8 addrspace(4)* %block) #0 {
  %target = bitcast %opencl.queue_t addrspace(1)* %queue to %struct.__device_command_queue addrspace(1)*
  %status = call i32 @__vesl_enqueue_kernel(%struct.__device_command_queue addrspace(1)* %target, %struct.ndrange_t* %range, i8 addrspace(4)* %kernel,
                                            i8 addrspace(4)* %block, i32 0, i64* null, i32 0,
                                            %struct.__clk_event_record addrspace(1)* addrspace(4)* null, %struct.__clk_event_record addrspace(1)* addrspace(4)* null)
  ret i32 %status
}

define i32 @__enqueue_kernel_basic_events(%opencl.queue_t addrspace(1)* %queue, i32 %flags,
                                          %struct.ndrange_t* %range, i32 %wait_count,
                                          %opencl.clk_event_t addrspace(1)* addrspace(4)* %wait_list,
                                          %opencl.clk_event_t addrspace(1)* addrspace(4)* %returned,
                                          i8 addrspace(4)* %kernel, i8 addrspace(4)* %block) #0 {
  %target = bitcast %opencl.queue_t addrspace(1)* %queue to %struct.__device_command_queue addrspace(1)*
  %waits = bitcast %opencl.clk_event_t addrspace(1)* addrspace(4)* %wait_list to %struct.__clk_event_record addrspace(1)* addrspace(4)*
  %gives = bitcast %opencl.clk_event_t addrspace(1)* addrspace(4)* %returned to %struct.__clk_event_record addrspace(1)* addrspace(4)*
  %status = call i32 @__vesl_enqueue_kernel(%struct.__device_command_queue addrspace(1)* %target, %struct.ndrange_t* %range, i8 addrspace(4)* %kernel,
                                            i8 addrspace(4)* %block, i32 0, i64* null, i32 %wait_count,
                                            %struct.__clk_event_record addrspace(1)* addrspace(4)* %waits, %struct.__clk_event_record addrspace(1)* addrspace(4)* %gives)
  ret i32 %status
}

define i32 @__enqueue_kernel_varargs(%opencl.queue_t addrspace(1)* %queue, i32 %flags, %struct.ndrange_t* %range,
                                     i8 addrspace(4)* %kernel, i8 addrspace(4)* %block, i32 %locals,
                                     i64* %local_sizes) #0 {
  %target = bitcast %opencl.queue_t addrspace(1)* %queue to %struct.__device_command_queue addrspace(1)*
  %status = call i32 @__vesl_enqueue_kernel(%struct.__device_command_queue addrspace(1)* %target, %struct.ndrange_t* %range, i8 addrspace(4)* %kernel,
                                            i8 addrspace(4)* %block, i32 %locals, i64* %local_sizes, i32 0,
                                            %struct.__clk_event_record addrspace(1)* addrspace(4)* null, %struct.__clk_event_record addrspace(1)* addrspace(4)* null)
  ret i32 %status
}

define i32 @__enqueue_kernel_events_varargs(%opencl.queue_t addrspace(1)* %queue, i32 %flags,
                                            %struct.ndrange_t* %range, i32 %wait_count,
                                            %opencl.clk_event_t addrspace(1)* addrspace(4)* %wait_list,
                                            %opencl.clk_event_t addrspace(1)* addrspace(4)* %returned,
                                            i8 addrspace(4)* %kernel, i8 addrspace(4)* %block, i32 %locals,
                                            i64* %local_sizes) #0 {
  %target = bitcast %opencl.queue_t addrspace(1)* %queue to %struct.__device_command_queue addrspace(1)*
  %waits = bitcast %opencl.clk_event_t addrspace(1)* addrspace(4)* %wait_list to %struct.__clk_event_record addrspace(1)* addrspace(4)*
  %gives = bitcast %opencl.clk_event_t addrspace(1)* addrspace(4)* %returned to %struct.__clk_event_record addrspace(1)* addrspace(4)*
  %status = call i32 @__vesl_enqueue_kernel(%struct.__device_command_queue addrspace(1)* %target, %struct.ndrange_t* %range, i8 addrspace(4)* %kernel,
                                            i8 addrspace(4)* %block, i32 %locals, i64* %local_sizes, i32 %wait_count,
                                            %struct.__clk_event_record addrspace(1)* addrspace(4)* %waits, %struct.__clk_event_record addrspace(1)* addrspace(4)* %gives)
  ret i32 %status
}

; ---- What a kernel may ask of the kernels that it enqueues

define i32 @__get_kernel_work_group_size_impl(i8 addrspace(4)* %kernel, i8 addrspace(4)* %block) #0 {
  %size = call i32 @__vesl_kernel_work_group_size()
  ret i32 %size
}

define i32 @__get_kernel_preferred_work_group_size_multiple_impl(i8 addrspace(4)* %kernel,
                                                                  i8 addrspace(4)* %block) #0 {
  %multiple = call i32 @__vesl_kernel_preferred_work_group_size_multiple()
  ret i32 %multiple
}

define i32 @__get_kernel_max_sub_group_size_for_ndrange_impl(%struct.ndrange_t* %range, i8 addrspace(4)* %kernel,
                                                              i8 addrspace(4)* %block) #0 {
  %size = call i32 @__vesl_kernel_max_sub_group_size_for_ndrange(%struct.ndrange_t* %range)
  ret i32 %size
}

define i32 @__get_kernel_sub_group_count_for_ndrange_impl(%struct.ndrange_t* %range, i8 addrspace(4)* %kernel,
                                                          i8 addrspace(4)* %block) #0 {
  %count = call i32 @__vesl_kernel_sub_group_count_for_ndrange(%struct.ndrange_t* %range)
  ret i32 %count
}

; ---- Queues, markers and events, which are the addresses of their records

define %opencl.queue_t addrspace(1)* @_Z17get_default_queuev() #0 {
  %own = call %struct.__device_command_queue addrspace(1)* @__vesl_get_default_queue()
  %queue = bitcast %struct.__device_command_queue addrspace(1)* %own to %opencl.queue_t addrspace(1)*
  ret %opencl.queue_t addrspace(1)* %queue
}

define i32 @_Z14enqueue_marker9ocl_queuejPU3AS4K12ocl_clkeventPU3AS4S0_(%opencl.queue_t addrspace(1)* %queue, i32 %wait_count,
                                                                     %opencl.clk_event_t addrspace(1)* addrspace(4)* %wait_list,
                                                                     %opencl.clk_event_t addrspace(1)* addrspace(4)* %returned) #0 {
  %target = bitcast %opencl.queue_t addrspace(1)* %queue to %struct.__device_command_queue addrspace(1)*
  %waits = bitcast %opencl.clk_event_t addrspace(1)* addrspace(4)* %wait_list to %struct.__clk_event_record addrspace(1)* addrspace(4)*
  %gives = bitcast %opencl.clk_event_t addrspace(1)* addrspace(4)* %returned to %struct.__clk_event_record addrspace(1)* addrspace(4)*
  %status = call i32 @__vesl_enqueue_marker(%struct.__device_command_queue addrspace(1)* %target, i32 %wait_count, %struct.__clk_event_record addrspace(1)* addrspace(4)* %waits,
                                            %struct.__clk_event_record addrspace(1)* addrspace(4)* %gives)
  ret i32 %status
}

define %opencl.clk_event_t addrspace(1)* @_Z17create_user_eventv() #0 {
  %own = call %struct.__clk_event_record addrspace(1)* @__vesl_create_user_event()
  %event = bitcast %struct.__clk_event_record addrspace(1)* %own to %opencl.clk_event_t addrspace(1)*
  ret %opencl.clk_event_t addrspace(1)* %event
}

define void @_Z12retain_event12ocl_clkevent(%opencl.clk_event_t addrspace(1)* %event) #0 {
  %own = bitcast %opencl.clk_event_t addrspace(1)* %event to %struct.__clk_event_record addrspace(1)*
  call void @__vesl_retain_event(%struct.__clk_event_record addrspace(1)* %own)
  ret void
}

define void @_Z13release_event12ocl_clkevent(%opencl.clk_event_t addrspace(1)* %event) #0 {
  %own = bitcast %opencl.clk_event_t addrspace(1)* %event to %struct.__clk_event_record addrspace(1)*
  call void @__vesl_release_event(%struct.__clk_event_record addrspace(1)* %own)
  ret void
}

define void @_Z21set_user_event_status12ocl_clkeventi(%opencl.clk_event_t addrspace(1)* %event, i32 %status) #0 {
  %own = bitcast %opencl.clk_event_t addrspace(1)* %event to %struct.__clk_event_record addrspace(1)*
  call void @__vesl_set_user_event_status(%struct.__clk_event_record addrspace(1)* %own, i32 %status)
  ret void
}

define zeroext i1 @_Z14is_valid_event12ocl_clkevent(%opencl.clk_event_t addrspace(1)* %event) #0 {
  %own = bitcast %opencl.clk_event_t addrspace(1)* %event to %struct.__clk_event_record addrspace(1)*
  %valid = call zeroext i1 @__vesl_is_valid_event(%struct.__clk_event_record addrspace(1)* %own)
  ret i1 %valid
}

define void @_Z28capture_event_profiling_info12ocl_clkevent18clk_profiling_infoPU3AS1v(%opencl.clk_event_t addrspace(1)* %event, i32 %name,
                                                                                      i8 addrspace(1)* %value) #0 {
  %own = bitcast %opencl.clk_event_t addrspace(1)* %event to %struct.__clk_event_record addrspace(1)*
  call void @__vesl_capture_event_profiling_info(%struct.__clk_event_record addrspace(1)* %own, i32 %name, i8 addrspace(1)* %value)
  ret void
}

attributes #0 = { alwaysinline nounwind }
