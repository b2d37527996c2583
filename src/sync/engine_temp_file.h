// The names of the engine's own temporary files. A download is written to a temporary file beside its
// target and renamed over it once complete; the watch loop and the initial scan recognise these names
// and leave such files alone, so a half-written download is never pushed.
#pragma once

#include <filesystem>
#include <string_view>

namespace quelto::sync {

// The temporary file for a download to `target`: in the same directory (so the rename stays on one file
// system), hidden, and of fixed length whatever the target's name. The same target always gives the same
// name, so a download cut short by a crash leaves at most one such file, which the next download of that
// target reuses.
std::filesystem::path engine_temp_path(const std::filesystem::path& target);

// True when the path's final component has the form of an engine temporary file.
bool is_engine_temp_file(const std::filesystem::path& path);

}  // namespace quelto::sync
