// A device's engine in a process of its own (engine_process_driver.cpp), against the stand-in: paused and
// resumed as a busy machine would be, or run with an inotify watch limit of its own, and asked what it
// reported.
#pragma once

#include <fcntl.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>

#include <filesystem>
#include <fstream>
#include <memory>
#include <nlohmann/json.hpp>
#include <optional>
#include <string>
#include <vector>

extern char** environ;

namespace quelto::sync::testing {

class EngineProcess {
 public:
  // Starts the engine on `folder` with its state in `data`; its events go to `log`.
  static std::unique_ptr<EngineProcess> start(const std::filesystem::path& data,
                                              const std::filesystem::path& folder, const std::string& origin,
                                              const std::string& token, const std::filesystem::path& log,
                                              std::optional<int> watch_limit = std::nullopt) {
    std::vector<std::string> args{QUELTO_ENGINE_PROCESS_DRIVER};
    if (watch_limit) args.insert(args.end(), {"--watch-limit", std::to_string(*watch_limit)});
    args.insert(args.end(), {data.string(), folder.string(), origin, token});
    std::vector<char*> argv;
    for (auto& arg : args) argv.push_back(arg.data());
    argv.push_back(nullptr);
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_addopen(&actions, STDOUT_FILENO, log.c_str(), O_WRONLY | O_CREAT | O_TRUNC,
                                     0600);
    pid_t pid = 0;
    const int spawned = posix_spawn(&pid, argv[0], &actions, nullptr, argv.data(), environ);
    posix_spawn_file_actions_destroy(&actions);
    if (spawned != 0) return nullptr;
    return std::unique_ptr<EngineProcess>(new EngineProcess(pid, log));
  }

  ~EngineProcess() {
    kill(pid_, SIGKILL);
    waitpid(pid_, nullptr, 0);
  }
  EngineProcess(const EngineProcess&) = delete;
  EngineProcess& operator=(const EngineProcess&) = delete;

  // Returns once the process has stopped: nothing of it runs until resume().
  bool pause() {
    int status = 0;
    return kill(pid_, SIGSTOP) == 0 && waitpid(pid_, &status, WUNTRACED) == pid_ && WIFSTOPPED(status);
  }
  void resume() { kill(pid_, SIGCONT); }

  // The texts of the errors it reported so far.
  std::vector<std::string> errors() const {
    std::vector<std::string> texts;
    std::ifstream in(log_);
    for (std::string line; std::getline(in, line);) {
      const auto event = nlohmann::json::parse(line, nullptr, false);
      if (!event.is_discarded() && event["event"] == "sync:error") texts.push_back(event["payload"]);
    }
    return texts;
  }

 private:
  EngineProcess(pid_t pid, std::filesystem::path log) : pid_(pid), log_(std::move(log)) {}

  pid_t pid_;
  std::filesystem::path log_;
};

}  // namespace quelto::sync::testing
