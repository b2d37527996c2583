// bench_hash FILE: the engine's own file hash (hash_file, the one the push and the conflict check
// use), timed. Prints one JSON line with the digest, so the run can check it against sha256sum's,
// and the seconds it took.
#include <chrono>
#include <iostream>
#include <nlohmann/json.hpp>

#include "sync/file_hash.h"

int main(int argc, char** argv) {
  if (argc != 2) {
    std::cerr << "usage: bench_hash FILE\n";
    return 2;
  }
  const auto start = std::chrono::steady_clock::now();
  auto digest = quelto::sync::hash_file(argv[1]);
  const double seconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
  if (!digest) {
    std::cerr << "bench_hash: " << digest.error() << "\n";
    return 1;
  }
  std::cout << nlohmann::json{{"sha256", *digest}, {"seconds", seconds}}.dump() << std::endl;
}
