// The engine's shared state and its control: SyncEngine (one per process, held by the shell),
// SyncEngineRef (the handle every task carries), and the bodies of the four native commands.
#pragma once

#include <atomic>
#include <chrono>
#include <cstdint>
#include <filesystem>
#include <memory>
#include <mutex>
#include <optional>
#include <set>
#include <string>
#include <string_view>

#include "common/result.h"
#include "sync/cell.h"
#include "sync/echo_list.h"
#include "sync/event_sink.h"
#include "sync/path_claims.h"
#include "sync/path_queue.h"
#include "sync/racy_rows.h"
#include "sync/settings.h"
#include "sync/state_db.h"
#include "sync/status.h"
#include "sync/timings.h"

namespace quelto::sync {

// One run of the engine, from a successful sync_start to the next sync_stop or sync_start. Its identity is
// what lets a task tell its own run from a newer one, which the running flag alone cannot (a stop and a
// start in quick succession would otherwise leave two watch loops on one folder). Once a newer run has
// begun, this one stays superseded: after a later stop no run is current, and comparing with the current
// run alone would let its tasks work beside the newer run's again.
class Run {
 public:
  void supersede() { superseded_.store(true); }
  bool superseded() const { return superseded_.load(); }

  // True the first time the run is asked about `text`: a condition met at every pass is reported once.
  bool first_report(const std::string& text) {
    std::lock_guard lock(reported_mutex_);
    return reported_.insert(text).second;
  }
  // True the first time the run is told of this spell of an unreadable state file.
  bool first_unreadable_report(std::uint64_t spell) { return unreadable_reported_.exchange(spell) != spell; }

 private:
  std::atomic<bool> superseded_{false};
  std::atomic<std::uint64_t> unreadable_reported_{0};
  std::mutex reported_mutex_;
  std::set<std::string> reported_;  // guarded by reported_mutex_
};

// The cells shared by the engine and every SyncEngineRef; each is an object with its own lock, and lives
// as long as its last holder.
struct EngineCells {
  std::shared_ptr<Cell<SyncSettings>> settings;
  std::shared_ptr<StateDb> db;
  std::shared_ptr<EchoList> sentinels;
  // The paths a push or a download is working on.
  std::shared_ptr<PathClaims> claims;
  // Rows written while their file's second was running, until their real time is written.
  std::shared_ptr<RacyRows> racy_rows;
  // The run under way; none while the engine is stopped, so "running" is "holds a run".
  std::shared_ptr<Cell<std::shared_ptr<Run>>> running;
  std::shared_ptr<Cell<std::optional<std::string>>> last_push_at;
  std::shared_ptr<Cell<std::optional<std::string>>> last_pull_at;
  std::shared_ptr<Cell<std::optional<std::string>>> last_error;

  // Copies each cell under its own lock, one at a time.
  SyncStatus snapshot() const;
};

// A task's handle on the engine: cheap to copy, shares the cells, and knows the run it was made for.
class SyncEngineRef {
 public:
  // True while the run this handle was made for is the engine's current run and has not been stopped.
  // The tasks' loops end when this turns false.
  bool run_is_current() const;
  // True once a newer run has begun. A stopped run's work goes on to its next check, but a superseded
  // run's tasks also stop between items, so they never work beside the new run's.
  bool run_is_superseded() const;

  SyncStatus status() const { return cells_.snapshot(); }
  SyncSettings settings() const { return cells_.settings->get(); }
  StateDb& db() const { return *cells_.db; }
  EchoList& sentinels() const { return *cells_.sentinels; }
  RacyRows& racy_rows() const { return *cells_.racy_rows; }
  // Waits until no push or download of any run works on the path, then holds it for the caller.
  PathClaims::Claim claim_path(const std::filesystem::path& path) const { return cells_.claims->claim(path); }
  // Holds the path only when nothing works on it now; a caller that holds a claim already takes its second
  // this way.
  std::unique_ptr<PathClaims::Claim> try_claim_path(const std::filesystem::path& path) const {
    return cells_.claims->try_claim(path);
  }
  const Timings& timings() const { return timings_; }
  void set_last_push_at(std::string time_text) const { cells_.last_push_at->set(std::move(time_text)); }
  void set_last_pull_at(std::string time_text) const { cells_.last_pull_at->set(std::move(time_text)); }

  // Sends `sync:status` with the current snapshot.
  void emit_status() const;
  // Stores the text as the last error, writes "[sync] <text>", sends `sync:error`, then the status.
  void emit_error(std::string_view text) const;
  // The same, once per run for a given text (every time for a handle made while no run was current).
  void emit_error_once(std::string_view text) const;
  // A failure that says the state file cannot be read (is_unreadable_state): reported like emit_error,
  // once a run for each spell in which the file cannot be read, however many reads it fails.
  void emit_unreadable_state(std::string_view error) const;
  // Sends `sync:activity` for the path, stamped with the current time.
  void emit_activity(std::string_view kind, const std::filesystem::path& path,
                     std::optional<std::string_view> message) const;

  // The one way the engine writes a diagnostic line: "[sync] " and the text, which is built only when
  // the sink takes that level.
  template <class MakeText>
  void log(LogLevel level, MakeText&& make_text) const {
    if (sink_ && sink_->takes_log(level)) sink_->log(level, "[sync] " + std::string(make_text()));
  }

 private:
  friend class SyncEngine;
  SyncEngineRef(std::shared_ptr<EventSink> sink, EngineCells cells, std::shared_ptr<Run> run, Timings timings)
      : sink_(std::move(sink)), cells_(std::move(cells)), run_(std::move(run)), timings_(timings) {}

  void send(std::string_view name, const std::string& payload) const;

  std::shared_ptr<EventSink> sink_;
  EngineCells cells_;
  std::shared_ptr<Run> run_;
  Timings timings_;
};

class SyncEngine {
 public:
  // data_dir: the per-user data directory (the shell resolves it; "data dir: " failures are the
  // caller's). Creates it ("mkdir data: "), opens sync_state.db ("sqlite open: "), runs the schema
  // ("sqlite init: "). The engine starts idle.
  static Result<std::unique_ptr<SyncEngine>> create(const std::filesystem::path& data_dir,
                                                    std::shared_ptr<EventSink> sink, Timings timings = {});
  SyncEngine(const SyncEngine&) = delete;
  SyncEngine& operator=(const SyncEngine&) = delete;

  SyncStatus status() const { return cells_.snapshot(); }

  // A handle on the engine as it is now: bound to the current run, if any.
  SyncEngineRef ref() const;

  // The second half of sync_start, once the settings are stored: begins a new run (superseding any
  // earlier one), clears the last error, makes the run's path queue and starts its tasks.
  void start();

 private:
  friend SyncStatus sync_stop(SyncEngine& engine);
  friend bool stop_for_exit(SyncEngine& engine, std::chrono::milliseconds limit);
  friend Result<SyncStatus> sync_start(SyncEngine& engine, SyncSettings settings, std::string_view account);

  SyncEngine(std::shared_ptr<EventSink> sink, EngineCells cells, Timings timings)
      : sink_(std::move(sink)), cells_(std::move(cells)), timings_(timings) {}

  std::shared_ptr<EventSink> sink_;
  EngineCells cells_;
  // The engine's own sending end of the current path queue from a start until the next stop, an empty
  // one otherwise. Only the engine holds this cell.
  Cell<PathSender> path_sender_;
  // The run the last start began, current or stopped: the next start supersedes it. Only the engine
  // holds this cell.
  Cell<std::shared_ptr<Run>> last_run_;
  Timings timings_;
};

// The bodies of the native commands. They finish at once and never wait for a task.
inline SyncStatus sync_status(const SyncEngine& engine) { return engine.status(); }
// `account`: the signed-in account the settings' token belongs to; the state's rows are bound to it and
// to the settings' service origin (StateDb::bind_owner). Refuses with "Sync già attivo", "Cartella non
// impostata", "Token non disponibile (login richiesto)" or fails with "mkdir folder: <cause>" or
// "sqlite owner: <cause>", in that order; a refusal changes nothing.
Result<SyncStatus> sync_start(SyncEngine& engine, SyncSettings settings, std::string_view account = {});
SyncStatus sync_stop(SyncEngine& engine);
// For the end of the process: stops as sync_stop does, then waits up to `limit` for the push or
// download under way to finish its file, so that ending the process cuts none short. True when
// none was left working.
bool stop_for_exit(SyncEngine& engine, std::chrono::milliseconds limit);
// The home directory (or "." when none is known) joined with "Quelto Drive", as display text.
std::string sync_default_folder();

}  // namespace quelto::sync
