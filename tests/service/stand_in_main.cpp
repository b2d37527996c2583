// quelto-stand-in: runs the stand-in service until SIGINT or SIGTERM. The first line on standard
// output is the port it listens on, so scripts can start it with --port 0 and read the port.
// SIGUSR1 writes one line of counters, {"requests":N,"connections":M}, so a benchmark can read
// them from outside without a request of its own skewing them. --log FILE appends every request
// (method, path, query, headers) to FILE as a JSON line.
// Each line on standard input tells it to fail the next requests of a method and path, as
// StandIn::fail_next does: {"method":"GET","path":"/api/drive/files","status":503,
// "body":"{...}","content_type":"application/json","delay_ms":0,"drop":false,"times":1}
// (all but method and path optional). Each line is answered on standard output, once the fault
// is in place, by {"fault":"added"}, or {"fault":"WHY"} when the line is not one.
#include <chrono>
#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <iostream>
#include <mutex>
#include <nlohmann/json.hpp>
#include <string>
#include <thread>

#include "stand_in.h"

namespace {

std::mutex output_mutex;
// Held while a fault is added; once the service is stopping, none is.
std::mutex service_mutex;
bool service_gone = false;

void say(const std::string& line) {
  std::lock_guard lock(output_mutex);
  std::cout << line << std::endl;
}

// Reads fault lines until standard input ends.
void read_faults(quelto::stand_in::StandIn& service) {
  std::string line;
  while (std::getline(std::cin, line)) {
    std::string answer = "added";
    try {
      const auto request = nlohmann::json::parse(line);
      quelto::stand_in::Fault fault;
      fault.status = request.value("status", 0);
      fault.body = request.value("body", std::string());
      fault.content_type = request.value("content_type", fault.content_type);
      fault.delay = std::chrono::milliseconds(request.value("delay_ms", 0));
      fault.drop = request.value("drop", false);
      std::lock_guard lock(service_mutex);
      if (service_gone) return;
      service.fail_next(request.at("method").get<std::string>(), request.at("path").get<std::string>(),
                        std::move(fault), request.value("times", 1));
    } catch (const nlohmann::json::exception& failure) {
      answer = failure.what();
    }
    say(nlohmann::json{{"fault", answer}}.dump());
  }
}

}  // namespace

int main(int argc, char** argv) {
  quelto::stand_in::Options options;
  for (int i = 1; i < argc; ++i) {
    const std::string flag = argv[i];
    if (i + 1 >= argc) {
      std::cerr << "quelto-stand-in: " << flag << " needs a value\n";
      return 2;
    }
    const std::string value = argv[++i];
    if (flag == "--port") {
      options.port = std::atoi(value.c_str());
    } else if (flag == "--user") {
      options.email = value;
    } else if (flag == "--password") {
      options.password = value;
    } else if (flag == "--data") {
      options.data_dir = value;
    } else if (flag == "--host") {
      options.host = value;
    } else if (flag == "--log") {
      options.request_log = value;
    } else {
      std::cerr << "usage: quelto-stand-in --port N --user EMAIL --password PW --data DIR [--host ADDR] "
                   "[--log FILE]\n";
      return 2;
    }
  }

  // Block the stop signals in every thread (the server's threads inherit the mask) and wait for them here.
  sigset_t stop_signals;
  sigemptyset(&stop_signals);
  sigaddset(&stop_signals, SIGINT);
  sigaddset(&stop_signals, SIGTERM);
  sigaddset(&stop_signals, SIGUSR1);
  pthread_sigmask(SIG_BLOCK, &stop_signals, nullptr);
  std::signal(SIGPIPE, SIG_IGN);

  auto service = quelto::stand_in::StandIn::start(options);
  if (!service) {
    std::cerr << "quelto-stand-in: " << service.error() << "\n";
    return 1;
  }
  say(std::to_string((*service)->port()));
  // Detached: it may be waiting for a line that never comes when the service stops, and it
  // leaves the service alone from then on.
  std::thread(read_faults, std::ref(**service)).detach();
  int signal = 0;
  while (sigwait(&stop_signals, &signal) == 0 && signal == SIGUSR1) {
    say("{\"requests\":" + std::to_string((*service)->request_count()) +
        ",\"connections\":" + std::to_string((*service)->connection_count()) + "}");
  }
  std::lock_guard lock(service_mutex);
  service_gone = true;
  return 0;
}
