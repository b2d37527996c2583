// An inotify watch limit of a process's own: it enters a user namespace of its own and sets that
// namespace's limit, so a test can reach the limit while the machine's (which every process of the user
// shares) stays as it is.
#pragma once

#include <sched.h>
#include <unistd.h>

#include <fstream>
#include <string>

namespace quelto::sync::testing {

// Only a process with a single thread may enter a user namespace. The user and group stay the same
// inside, so the files keep their owner. False when the system refuses any step.
inline bool set_own_watch_limit(long limit) {
  const auto write_text = [](const char* file, const std::string& text) {
    std::ofstream out(file);
    out << text;
    out.close();
    return out.good();
  };
  const std::string uid = std::to_string(geteuid()), gid = std::to_string(getegid());
  return unshare(CLONE_NEWUSER) == 0 && write_text("/proc/self/uid_map", uid + " " + uid + " 1") &&
         write_text("/proc/self/setgroups", "deny") &&
         write_text("/proc/self/gid_map", gid + " " + gid + " 1") &&
         write_text("/proc/sys/user/max_inotify_watches", std::to_string(limit));
}

}  // namespace quelto::sync::testing
