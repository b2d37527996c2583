// How the engine reports to the shell (and to tests): events for the interface, and diagnostic lines.
#pragma once

#include <string>
#include <string_view>

namespace quelto::sync {

enum class LogLevel { error, info };

class EventSink {
 public:
  virtual ~EventSink() = default;

  // name: "sync:status", "sync:activity" or "sync:error"; payload: JSON text (status record, activity
  // record, or the error text as a JSON string). Called from engine threads; implementations must be
  // thread-safe. A failure to deliver is the implementation's to swallow: the engine never retries.
  virtual void emit(std::string_view name, const std::string& payload_json) = 0;

  // Diagnostic lines ("[sync] ..."). The program keeps none, so by default no level is taken and the
  // engine does not even format the line; a sink that wants them overrides both.
  virtual bool takes_log(LogLevel /*level*/) const { return false; }
  virtual void log(LogLevel /*level*/, std::string_view /*line*/) {}
};

}  // namespace quelto::sync
