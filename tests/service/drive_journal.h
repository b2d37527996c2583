// The journal that keeps a stand-in's drive from one start to the next: every change of an item
// appends the item as it is after the change, as one JSON line, and a start replays the lines.
#pragma once

#include <cstdint>
#include <filesystem>
#include <string>
#include <vector>

#include "common/result.h"
#include "drive.h"

namespace quelto::stand_in {

struct JournalEntry {
  std::uint64_t seq = 0;  // the order of the changes; lines may be written out of it
  Item item;
};

// The line for one change, with its newline.
std::string journal_line(std::uint64_t seq, const Item& item);

// Every complete line of the journal (none when there is no journal yet). A last line cut short by a
// stop in the middle of a write is left out; any other line that is no entry fails, with its number.
Result<std::vector<JournalEntry>> read_journal(const std::filesystem::path& file);

}  // namespace quelto::stand_in
