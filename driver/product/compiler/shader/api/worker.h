// The one thread of the process that generates the code of a program's second shader.
#pragma once

#include <functional>

namespace quor {

// Runs `here` on the calling thread and `there` on the worker, which is started on first need, and waits for both.
// Neither may throw. When the worker is serving another call, or cannot be started, both run here.
void run_with_worker(const std::function<void()>& here, const std::function<void()>& there);

}  // namespace quor
