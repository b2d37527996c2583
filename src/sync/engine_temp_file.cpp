/*
 * Builds and recognises the engine's temporary file names: each is a fixed prefix followed by the
 * first 16 lower-case hex digits of the SHA-256 of the target's file name, placed in the target's
 * directory. Recognition checks only the name's shape, not which target it belongs to.
 */
#include "sync/engine_temp_file.h"

#include <string>

#include "sync/sha256.h"

namespace quelto::sync {

namespace {

constexpr std::string_view kPrefix = ".quelto-part-";
constexpr std::size_t kDigits = 16;

}  // namespace

std::filesystem::path engine_temp_path(const std::filesystem::path& target) {
  Sha256 name_hash;
  name_hash.update(target.filename().native());
  // Only the final name is hashed, so every temporary name is 13 + 16 = 29 characters long.
  return target.parent_path() / (std::string(kPrefix) + name_hash.hex_digest().substr(0, kDigits));
}

bool is_engine_temp_file(const std::filesystem::path& path) {
  const std::string name = path.filename().native();
  if (name.size() != kPrefix.size() + kDigits || !name.starts_with(kPrefix)) return false;
  for (char c : std::string_view(name).substr(kPrefix.size())) {
    if (!((c >= '0' && c <= '9') || (c >= 'a' && c <= 'f'))) return false;
  }
  return true;
}

}  // namespace quelto::sync
