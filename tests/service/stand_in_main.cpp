// quelto-stand-in: runs the stand-in service until SIGINT or SIGTERM. The first line on standard
// output is the port it listens on, so scripts can start it with --port 0 and read the port.
// SIGUSR1 writes one line of counters, {"requests":N,"connections":M}, so a benchmark can read
// them from outside without a request of its own skewing them. --log FILE appends every request
// (method, path, query, headers) to FILE as a JSON line.
#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <iostream>
#include <string>

#include "stand_in.h"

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
  std::cout << (*service)->port() << std::endl;
  int signal = 0;
  while (sigwait(&stop_signals, &signal) == 0 && signal == SIGUSR1) {
    std::cout << "{\"requests\":" << (*service)->request_count()
              << ",\"connections\":" << (*service)->connection_count() << "}" << std::endl;
  }
  return 0;
}
