// A process that runs one pull pass and exits, so a test can kill an engine in the middle of a download.
// Usage: pull_driver DATA_DIR FOLDER API_BASE TOKEN
#include <iostream>

#include "sync/engine.h"
#include "sync/pull.h"

int main(int argc, char** argv) {
  using namespace quelto::sync;
  if (argc != 5) {
    std::cerr << "usage: pull_driver DATA_DIR FOLDER API_BASE TOKEN\n";
    return 2;
  }
  auto engine = SyncEngine::create(argv[1], nullptr);
  if (!engine) {
    std::cerr << engine.error() << "\n";
    return 1;
  }
  SyncSettings settings;
  settings.folder = argv[2];
  settings.api_base = argv[3];
  settings.token = argv[4];
  if (auto started = sync_start(**engine, settings); !started) {
    std::cerr << started.error() << "\n";
    return 1;
  }
  sync_stop(**engine);  // this pass is driven here, not by the engine's own loop
  HttpClient client;
  auto pass = pull_all((*engine)->ref(), client);
  if (!pass) std::cerr << pass.error() << "\n";
  return pass ? 0 : 1;
}
