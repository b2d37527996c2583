// A device's engine in a process of its own, for scenes that pause the program as a busy machine would
// (SIGSTOP) or give it an inotify watch limit of its own. With --watch-limit N it first enters a user
// namespace of its own and sets that namespace's limit to N: the machine's limit, and every other
// process, stay as they are. Runs with the scenes' short waits, prints each event as one JSON line
// ({"event":NAME,"payload":JSON}), and runs until it is killed, at the latest when the thread that
// started it ends.
// Usage: engine_process_driver [--watch-limit N] DATA_DIR FOLDER API_BASE TOKEN
#include <sys/prctl.h>
#include <unistd.h>

#include <csignal>
#include <cstdio>
#include <iostream>
#include <mutex>
#include <nlohmann/json.hpp>
#include <string>

#include "own_watch_limit.h"
#include "sync/engine.h"
#include "test_timings.h"

namespace {

class PrintingSink final : public quelto::sync::EventSink {
 public:
  void emit(std::string_view name, const std::string& payload_json) override {
    const nlohmann::json line{{"event", name}, {"payload", nlohmann::json::parse(payload_json)}};
    const std::string text = line.dump(-1, ' ', false, nlohmann::json::error_handler_t::replace) + "\n";
    std::lock_guard lock(mutex_);
    std::fwrite(text.data(), 1, text.size(), stdout);
    std::fflush(stdout);
  }

 private:
  std::mutex mutex_;
};

}  // namespace

int main(int argc, char** argv) {
  using namespace quelto::sync;
  prctl(PR_SET_PDEATHSIG, SIGKILL);
  int first = 1;
  if (argc > 2 && std::string(argv[1]) == "--watch-limit") {
    // First, while this process has one thread.
    if (!testing::set_own_watch_limit(std::stol(argv[2]))) {
      std::perror("engine_process_driver: watch limit");
      return 1;
    }
    first = 3;
  }
  if (argc - first != 4) {
    std::cerr << "usage: engine_process_driver [--watch-limit N] DATA_DIR FOLDER API_BASE TOKEN\n";
    return 2;
  }
  auto engine = SyncEngine::create(argv[first], std::make_shared<PrintingSink>(), testing::scene_timings());
  if (!engine) {
    std::cerr << engine.error() << "\n";
    return 1;
  }
  SyncSettings settings{
      .enabled = true, .folder = argv[first + 1], .api_base = argv[first + 2], .token = argv[first + 3]};
  if (auto started = sync_start(**engine, settings); !started) {
    std::cerr << started.error() << "\n";
    return 1;
  }
  for (;;) pause();
}
