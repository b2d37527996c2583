// Handing work from other threads to the GTK main loop.
#pragma once

#include <functional>

namespace quelto::shell {

// Queues `work` on the default main context; the main loop runs it and then destroys it, so
// whatever it holds is also released on the main thread. It never runs on the calling thread,
// not even when no loop is running (on the way out, after the loop has ended): then it never runs.
void post_to_main_loop(std::function<void()> work);

}  // namespace quelto::shell
