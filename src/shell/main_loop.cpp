#include "shell/main_loop.h"

#include <glib.h>

namespace quelto::shell {

void post_to_main_loop(std::function<void()> work) {
  using Work = std::function<void()>;
  // Not g_main_context_invoke: from a thread that can take the context (no loop running) it
  // runs the work right there.
  g_idle_add_full(
      G_PRIORITY_DEFAULT,
      +[](gpointer data) -> gboolean {
        (*static_cast<Work*>(data))();
        return G_SOURCE_REMOVE;
      },
      new Work(std::move(work)), +[](gpointer data) { delete static_cast<Work*>(data); });
}

}  // namespace quelto::shell
