/*
 * Serialises work per path: claim blocks on one condition variable until no held key equals the
 * path's key, try_claim takes the key only if it is free, and a Claim's destructor erases its key
 * and wakes every waiter; wait_until_none waits for the set to empty.
 */
#include "sync/path_claims.h"

#include "sync/path_components.h"

namespace quelto::sync {

namespace {

// Equal paths give equal keys: the components joined by NUL, which no component contains.
std::string key_of(const std::filesystem::path& path) {
  std::string key;
  for (const auto component : path_components(path.native())) {
    key.append(component);
    key.push_back('\0');
  }
  return key;
}

}  // namespace

PathClaims::Claim PathClaims::claim(const std::filesystem::path& path) {
  std::string key = key_of(path);
  std::unique_lock lock(mutex_);
  // Each release wakes every waiter, and each one rechecks only its own key.
  released_.wait(lock, [&] { return !held_.contains(key); });
  held_.insert(key);
  return Claim(*this, std::move(key));
}

bool PathClaims::wait_until_none(std::chrono::milliseconds limit) {
  std::unique_lock lock(mutex_);
  return released_.wait_for(lock, limit, [&] { return held_.empty(); });
}

std::unique_ptr<PathClaims::Claim> PathClaims::try_claim(const std::filesystem::path& path) {
  std::string key = key_of(path);
  std::lock_guard lock(mutex_);
  if (!held_.insert(key).second) return nullptr;
  return std::unique_ptr<Claim>(new Claim(*this, std::move(key)));
}

PathClaims::Claim::~Claim() {
  {
    std::lock_guard lock(owner_.mutex_);
    owner_.held_.erase(key_);
  }
  // All waiters are woken, because those waiting for different keys and wait_until_none share this
  // one condition.
  owner_.released_.notify_all();
}

}  // namespace quelto::sync
