// engine_driver: runs the real engine library headless on a folder against a given service and
// prints every event of the engine as one JSON line on standard output, for benchmarks and for
// debugging. It is not part of the program.
//
//   engine_driver --folder DIR --api-base URL --token TOKEN --data DIR [options]
//
// Each line is {"t":SECONDS,"event":NAME,"payload":JSON}, t counted from sync_start. The last
// line is {"t":...,"event":"driver:end","reason":...,"pushes":N,"pulls":N,"errors":N,
// "pull_passes":N,"max_rss_kib":N,"read_kib":N}, read_kib being what the process read through
// read calls (files, database, sockets: /proc/self/io's rchar). The driver stops at the first of:
// --until-pushes N push activities, --until-pulls N pull activities, --until-pull-passes N passes that set
// the last pull time, --run-seconds S, SIGINT or SIGTERM.
#include <pthread.h>
#include <sys/resource.h>
#include <unistd.h>

#include <chrono>
#include <condition_variable>
#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <iostream>
#include <mutex>
#include <nlohmann/json.hpp>
#include <optional>
#include <string>
#include <thread>

#include "sync/engine.h"

namespace {

using Json = nlohmann::ordered_json;
using Clock = std::chrono::steady_clock;

struct Limits {
  std::optional<long> pushes, pulls, pull_passes;
};

// Writes each event as a line and keeps the counts that the stop conditions look at.
class PrintingSink final : public quelto::sync::EventSink {
 public:
  explicit PrintingSink(Limits limits) : limits_(limits) {}

  void emit(std::string_view name, const std::string& payload_json) override {
    Json payload = Json::parse(payload_json, nullptr, false);
    std::lock_guard lock(mutex_);
    // The stopped engine may still report (a pass ending after the stop); driver:end stays last.
    if (ended_) return;
    if (name == "sync:activity") {
      const std::string kind = payload.value("kind", "");
      if (kind == "push") ++pushes_;
      if (kind == "pull") ++pulls_;
    } else if (name == "sync:error") {
      ++errors_;
    } else if (name == "sync:status") {
      // A pass that ends without error sets a new last pull time; nothing else changes it.
      const Json pulled = payload.value("last_pull_at", Json());
      if (pulled.is_string() && pulled != last_pull_at_) {
        ++pull_passes_;
        last_pull_at_ = pulled;
      }
    }
    print_line(Json{{"t", seconds()}, {"event", name}, {"payload", payload}});
    if (!reason_) {
      if (limits_.pushes && pushes_ >= *limits_.pushes) reason_ = "pushes";
      if (limits_.pulls && pulls_ >= *limits_.pulls) reason_ = "pulls";
      if (limits_.pull_passes && pull_passes_ >= *limits_.pull_passes) reason_ = "pull passes";
      if (reason_) done_.notify_all();
    }
  }

  void started() {
    std::lock_guard lock(mutex_);
    start_ = Clock::now();
  }

  void stop(std::string reason) {
    std::lock_guard lock(mutex_);
    if (!reason_) reason_ = std::move(reason);
    done_.notify_all();
  }

  // Waits for a stop condition, or until the deadline when one is given.
  std::string wait(std::optional<Clock::time_point> deadline) {
    std::unique_lock lock(mutex_);
    auto stopped = [&] { return reason_.has_value(); };
    if (deadline) {
      if (!done_.wait_until(lock, *deadline, stopped)) reason_ = "run time";
    } else {
      done_.wait(lock, stopped);
    }
    return *reason_;
  }

  // What the process has read through read calls, in KiB; -1 when the kernel does not tell.
  static long long read_kib() {
    std::ifstream io("/proc/self/io");
    std::string key;
    long long value = 0;
    while (io >> key >> value) {
      if (key == "rchar:") return value / 1024;
    }
    return -1;
  }

  void print_end(const std::string& reason) {
    rusage usage{};
    getrusage(RUSAGE_SELF, &usage);
    std::lock_guard lock(mutex_);
    ended_ = true;
    print_line(Json{{"t", seconds()},
                    {"event", "driver:end"},
                    {"reason", reason},
                    {"pushes", pushes_},
                    {"pulls", pulls_},
                    {"errors", errors_},
                    {"pull_passes", pull_passes_},
                    {"max_rss_kib", usage.ru_maxrss},
                    {"read_kib", read_kib()}});
  }

 private:
  double seconds() const { return std::chrono::duration<double>(Clock::now() - start_).count(); }
  static void print_line(const Json& line) {
    const std::string text = line.dump(-1, ' ', false, Json::error_handler_t::replace) + "\n";
    std::fwrite(text.data(), 1, text.size(), stdout);
    std::fflush(stdout);
  }

  const Limits limits_;
  std::mutex mutex_;
  std::condition_variable done_;
  Clock::time_point start_ = Clock::now();
  long pushes_ = 0, pulls_ = 0, errors_ = 0, pull_passes_ = 0;
  Json last_pull_at_;
  std::optional<std::string> reason_;
  bool ended_ = false;
};

[[noreturn]] void usage(const std::string& problem) {
  std::cerr << "engine_driver: " << problem << "\n"
            << "usage: engine_driver --folder DIR --api-base URL --token TOKEN --data DIR\n"
            << "       [--scan-delay-ms N] [--pull-first-ms N] [--pull-interval-ms N]\n"
            << "       [--until-pushes N] [--until-pulls N] [--until-pull-passes N] [--run-seconds S]\n";
  std::exit(2);
}

long number(const std::string& flag, const std::string& text) {
  char* end = nullptr;
  const long value = std::strtol(text.c_str(), &end, 10);
  if (text.empty() || *end != '\0' || value < 0) usage(flag + " needs a whole number, not " + text);
  return value;
}

}  // namespace

int main(int argc, char** argv) {
  quelto::sync::SyncSettings settings;
  settings.enabled = true;
  std::string data_dir;
  quelto::sync::Timings timings;
  Limits limits;
  std::optional<long> run_seconds;
  for (int i = 1; i < argc; ++i) {
    const std::string flag = argv[i];
    if (i + 1 >= argc) usage(flag + " needs a value");
    const std::string value = argv[++i];
    if (flag == "--folder") {
      settings.folder = value;
    } else if (flag == "--api-base") {
      settings.api_base = value;
    } else if (flag == "--token") {
      settings.token = value;
    } else if (flag == "--data") {
      data_dir = value;
    } else if (flag == "--scan-delay-ms") {
      timings.scan_delay = std::chrono::milliseconds(number(flag, value));
    } else if (flag == "--pull-first-ms") {
      timings.pull_first = std::chrono::milliseconds(number(flag, value));
    } else if (flag == "--pull-interval-ms") {
      timings.pull_interval = std::chrono::milliseconds(number(flag, value));
    } else if (flag == "--until-pushes") {
      limits.pushes = number(flag, value);
    } else if (flag == "--until-pulls") {
      limits.pulls = number(flag, value);
    } else if (flag == "--until-pull-passes") {
      limits.pull_passes = number(flag, value);
    } else if (flag == "--run-seconds") {
      run_seconds = number(flag, value);
    } else {
      usage("unknown option " + flag);
    }
  }
  if (data_dir.empty()) usage("--data is required");

  // The stop signals are taken by one thread that waits for them; every other thread, the
  // engine's included, inherits the blocked mask. Nothing polls, so the driver adds no wakeups
  // of its own to an idle engine.
  sigset_t stop_signals;
  sigemptyset(&stop_signals);
  sigaddset(&stop_signals, SIGINT);
  sigaddset(&stop_signals, SIGTERM);
  pthread_sigmask(SIG_BLOCK, &stop_signals, nullptr);

  auto sink = std::make_shared<PrintingSink>(limits);
  std::thread([sink, stop_signals] {
    int signal = 0;
    sigwait(&stop_signals, &signal);
    sink->stop("signal");
  }).detach();

  auto engine = quelto::sync::SyncEngine::create(data_dir, sink, timings);
  if (!engine) {
    std::cerr << "engine_driver: " << engine.error() << "\n";
    return 1;
  }
  sink->started();
  const auto started_at = Clock::now();
  auto status = quelto::sync::sync_start(**engine, settings);
  if (!status) {
    std::cerr << "engine_driver: " << status.error() << "\n";
    return 1;
  }

  std::optional<Clock::time_point> deadline;
  if (run_seconds) deadline = started_at + std::chrono::seconds(*run_seconds);
  const std::string reason = sink->wait(deadline);
  quelto::sync::sync_stop(**engine);
  sink->print_end(reason);
  // The stopped run's tasks end at their own checks (the pull loop only after its interval), and
  // nothing in the engine waits for them; the driver's work is done, so it leaves without them.
  std::fflush(stdout);
  _exit(0);
}
