// Carries the engine's events, sent from its threads, to the pages through the main loop.
#pragma once

#include "shell/app.h"
#include "sync/event_sink.h"

namespace quelto::app {

class EventRelay : public sync::EventSink {
 public:
  explicit EventRelay(shell::App& app) : app_(app) {}
  void emit(std::string_view name, const std::string& payload_json) override {
    app_.post_emit(std::string(name), payload_json);
  }

 private:
  shell::App& app_;  // lives until the process ends
};

}  // namespace quelto::app
