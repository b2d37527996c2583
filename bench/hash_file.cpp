// bench_hash FILE: the engine's streamed SHA-256 of a file, timed. Prints one JSON line with the
// digest (so the run can check it against sha256sum's) and the seconds it took.
#include <fcntl.h>
#include <unistd.h>

#include <chrono>
#include <iostream>
#include <nlohmann/json.hpp>
#include <string>
#include <vector>

#include "sync/sha256.h"

int main(int argc, char** argv) {
  if (argc != 2) {
    std::cerr << "usage: bench_hash FILE\n";
    return 2;
  }
  const auto start = std::chrono::steady_clock::now();
  const int fd = ::open(argv[1], O_RDONLY | O_CLOEXEC);
  if (fd < 0) {
    std::cerr << "bench_hash: cannot open " << argv[1] << "\n";
    return 1;
  }
  quelto::sync::Sha256 hash;
  std::vector<char> buffer(1 << 20);
  std::uint64_t bytes = 0;
  ssize_t got = 0;
  while ((got = ::read(fd, buffer.data(), buffer.size())) > 0) {
    hash.update(std::string_view(buffer.data(), static_cast<std::size_t>(got)));
    bytes += static_cast<std::uint64_t>(got);
  }
  ::close(fd);
  if (got < 0) {
    std::cerr << "bench_hash: cannot read " << argv[1] << "\n";
    return 1;
  }
  const double seconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
  std::cout << nlohmann::json{{"sha256", hash.hex_digest()}, {"bytes", bytes}, {"seconds", seconds}}.dump()
            << std::endl;
}
