#pragma once

#include <chrono>
#include <cstdint>
#include <functional>
#include <string>
#include <vector>

#include "index/IgnoreFile.h"
#include "index/VectorClock.h"

namespace morvex::index {

// One File record as a peer's listing carries it. The path is the stored
// (absolute) one; the listing's reader makes it relative to the tree root.
struct ListedRecord {
  std::string path;
  int32_t type = 0;
  int32_t status = 0;
  int64_t length = 0;
  int64_t mtime = 0;
  std::string sha1;
  int32_t modifier = 0;
  CVectorClock clock;
  int64_t usn = 0;
  int32_t winAttr = 0;
  int32_t unixAttr = 0;
  int32_t androidAttr = 0;
};

// The tree UUIDs of tree `treeId`'s clock components 1 and up, in component
// order (its VCUuid rows by clock_index).
std::vector<std::string> ClockUuids(int32_t treeId);

// The records of tree `treeId` other than its root (`root`) with a usn above
// `sinceUsn`, by ascending usn. At least `limit` records when there are that
// many, and more only to finish the usn group the limit falls in: records
// removed together share one usn, and the reader asks for "usn above the
// largest seen" next, so a cut group's rest would never be listed. Records
// in the tree's own ".morvex" folder (index/Versions.h) are never listed.
//
// Threads: any thread; one read of the File table.
std::vector<ListedRecord> RecordsSince(int32_t treeId, const std::string& root, int64_t sinceUsn, int32_t limit);

// How long one page of a peer's listing may take to make. The fetching side
// waits 1.5 s for a page (sync::PassLimits::listWaitMs) and marks a device
// that does not answer in time offline; a folder's ignore rules can make
// every record cost much, so a page is answered with what is ready when
// this is spent, a third of that wait, which leaves the rest for the
// transfer, a busy router and the usn group being finished. It also keeps a
// request worker from being held by one tree's rules.
inline constexpr std::chrono::milliseconds kListingPageTime{500};

// One page of a peer's listing.
struct ListingPage {
  std::vector<ListedRecord> records;
  // The page ended because its time was spent, not because the tree has no
  // more: records after `listedTo` may follow.
  bool more = false;
  // The largest usn the page looked at, listed or passed over as ignored:
  // the next page starts after it.
  int64_t listedTo = 0;
};

using ListingClock = std::function<std::chrono::steady_clock::time_point()>;

// The page of tree `treeId` after `sinceUsn` as a peer gets it: the records
// of RecordsSince that `rules` do not ignore, up to `limit` of them and the
// rest of the usn group the limit falls in (a page that lost records to the
// rules is filled from the records after them, read `limit` at a time).
// Records `withheld` names (when given) are passed over as ignored ones are.
// Once `budget` is spent (by `now`), the page ends at the next usn group
// with what it has, `more` set; it always holds at least one group looked
// at, so that paging gets on however costly the rules.
//
// Threads: any thread; reads the File table.
ListingPage ListPage(int32_t treeId, const std::string& root, int64_t sinceUsn, int32_t limit,
                     const IgnoreFile& rules, const std::function<bool(const ListedRecord&)>& withheld = {},
                     std::chrono::steady_clock::duration budget = kListingPageTime,
                     const ListingClock& now = std::chrono::steady_clock::now);

}  // namespace morvex::index
