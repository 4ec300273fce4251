#pragma once

#include <chrono>
#include <cstdint>
#include <deque>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <unordered_map>
#include <vector>

#include "core/StatusBoard.h"
#include "peer/PeerContext.h"
#include "peer/Relations.h"
#include "protocol/PeerChannel.h"
#include "protocol/ZmqSocket.h"
#include "store/Operations.h"
#include "sync/FileFetcher.h"
#include "sync/MorvexFile.h"
#include "sync/PassMemory.h"
#include "sync/PassRecord.h"
#include "sync/SyncMonitor.h"
#include "sync/VersionKeeper.h"

namespace morvex::sync {

// Changed records one pass holds at most between its listing and its
// batches. Measured on an endless listing of new files (EndlessListingTest,
// 2026-12-13): 1,000,000 held records took the process from 16 to 181 MB,
// so this bounds a pass's lists near 350 MB (a record with a local one
// holds about 100 bytes more), far above the largest trees measured
// (100,000 files in 59 MiB); a peer whose listing goes past it, a listing
// that never ends among them, ends the pass with nothing applied.
constexpr int64_t kMaxPassRecords = 2'000'000;

// A pass that held this many records gives the freed heap back to the
// system at its end (malloc_trim): glibc keeps it otherwise. In the same
// measurement the 181 MB stayed after the lists were freed, and went back
// to 20 MB with the trim.
constexpr int64_t kTrimAfterRecords = 100'000;

// How a pass cuts its work into batches; each batch is fetched and then
// committed as one transaction, so progress is kept piecewise and a failing
// peer stops the pass early.
// Pages one listing may take. A peer that ends a page early for time says
// there is more; one that says so without end, with pages of nothing, holds
// no records and would never reach kMaxPassRecords. 20,000 pages is four
// times what a listing of kMaxPassRecords changes in full pages takes.
constexpr int32_t kMaxListingPages = 20'000;

struct PassLimits {
  int32_t pageSize = 5000;                 // records per listing request
  int32_t batchFiles = 500;                // files per batch
  int64_t batchBytes = 32 * 1024 * 1024;   // remote bytes per batch (fetched lists)
  int32_t listWaitMs = 1500;               // for one listing page
  // A relation lists the whole peer tree at least this often; in between
  // only what changed since its last complete pass (CListingStart).
  std::chrono::seconds fullListingEvery = std::chrono::hours(1);
  int64_t maxRecords = kMaxPassRecords;    // changed records held by one pass
  int32_t maxPages = kMaxListingPages;     // listing pages asked for by one pass
  FetchLimits fetch;
};

// One list of a pass's records, in the order its batches take them.
using PassRecords = std::deque<PassRecord>;

// The work of one pass, sorted into what is done with each remote record.
// A list holds compact records (PassRecord) for the whole pass; the files a
// batch acts on (CMorvexFile, with their paths and temporary files) are
// made from them when the batch starts and go with it. Those files count
// the steps refused for leaving the tree into `escapes`, which outlives
// them; for that the lists stay where they were made. A list is let go
// as soon as its batches are done.
struct PassLists {
  PassLists() = default;
  PassLists(const PassLists&) = delete;
  PassLists& operator=(const PassLists&) = delete;

  int32_t escapes = 0;
  // Deques: a list grows a page at a time to a size known only at the end,
  // and a vector's growth would hold its old and new copy at once.
  PassRecords conflicts;
  PassRecords directories;
  PassRecords deletions;
  PassRecords newFiles;
  PassRecords updates;
};

// One relation between a local tree and a tree on a peer, and the pass that
// pulls the peer's newer state into the local tree. A pass never pushes:
// the peer pulls from this device in its own passes.
//
// A pass lists the records of the peer tree changed since the last complete
// pass (all of them now and then, see CListingStart), keeps those whose
// clock is not equal to the local record's, sorts them (PassLists), and applies them in
// a fixed order: conflicts, directories, deletions (deepest first), new
// files, updates. Data lands in "<path>.~morvex" files, is verified against
// its SHA-1 and is renamed into place only by the batch that records it.
// What a batch overwrites or deletes goes to the tree's versions folder
// when the tree keeps versions (index/FolderSettings.h, CVersionKeeper).
//
// Threads: one pass on one sync worker thread at a time per relation; passes
// of other relations may run at once and share only the database and the
// file system.
class CSyncDir {
 public:
  explicit CSyncDir(int32_t syncId);
  bool Valid() const { return valid_; }
  const peer::Relation& Relation() const { return relation_; }
  // The local tree's UUID sorts first: on a conflict its file gives way.
  bool IsLower() const { return relation_.treeUuid < relation_.peerTreeUuid; }

  // False when the listing failed (nothing was applied); true otherwise.
  // The service's exit notice ends the pass between listing pages and
  // between batches, as it ends a fetch: a large pass must not hold up the
  // service's stop.
  bool RunPass(peer::PeerContext& peer, const PassLimits& limits = {});
  // What the relation's earlier passes learnt (files that keep failing,
  // names already told), kept by whoever runs the passes; without it the
  // pass remembers for itself alone.
  void SetMemory(std::shared_ptr<CRelationMemory> memory) { memory_ = std::move(memory); }
  // Tests: asked instead of the exit notice, before each listing page after
  // the first and before each batch; true ends the pass there.
  void SetStopProbe(std::function<bool()> stopping) { stopping_ = std::move(stopping); }
  // After a pass: every change it found was fetched and handed to a batch.
  bool Complete() const { return goOn_ && failedFiles_ == 0 && settledItems_ == 0; }
  // After a pass: all that is left are items no retry soon would mend
  // (names this device cannot take, files given up until the peer changes
  // them). Such a pass is not retried; its report still names them.
  bool OnlySettledLeft() const { return goOn_ && failedFiles_ == 0 && settledItems_ > 0; }
  // After an incomplete pass: why (the peer, or the items that failed).
  core::PassReport Report() const;

  // The conversation a pass holds with the relation's peer (RunPass opens
  // one and lends it to the listing and to every fetch batch).
  protocol::PeerChannel OpenChannel(peer::PeerContext& peer) const;
  // Listing and classification alone (the first half of a pass): the
  // records with a usn above `since`, all of them for 0, but for those the
  // local tree's ignore file ignores.
  bool ListChanges(protocol::PeerChannel& channel, const PassLimits& limits, PassLists& lists, int64_t since = 0);
  // After a listing: the highest usn it saw (its `since` when it saw none).
  int64_t ListedUpTo() const { return listedUpTo_; }
  // Fetching and applying what the listing found (the second half).
  void ApplyChanges(peer::PeerContext& peer, protocol::PeerChannel& channel, const PassLimits& limits,
                    PassLists& lists);

 private:
  int64_t ApplyLists(protocol::PeerChannel& channel, const PassLimits& limits, PassLists& lists);
  // Why a file of a batch is not ready, and whether a retry soon could
  // mend it (not `settled`).
  struct NotReady {
    std::string reason;
    bool settled = false;
  };
  using NotReadyFiles = std::unordered_map<const CMorvexFile*, NotReady>;
  // Fetches what the batch needs but for the files the relation's memory
  // holds back, and notes in `notReady` why each file failed or waits.
  bool FetchBatch(protocol::PeerChannel& channel, const PassLimits& limits, CSyncMonitor& monitor,
                  const std::vector<CMorvexFile*>& batch, NotReadyFiles& notReady);
  // A changed record kept for a batch, unless the pass holds too many
  // already: then false, with the lists let go and the report saying why.
  bool Keep(PassRecords& list, PassRecord&& record, const PassLimits& limits, PassLists& lists);
  // The files of records [begin, end) of a list, each at its full local
  // path; a record whose path no longer joins the root is a failed item.
  std::vector<std::unique_ptr<CMorvexFile>> MakeBatch(PassRecords& records, size_t begin, size_t end,
                                                      int32_t* escapes);

  // Applies one batch (see Apply); a batch the database could not record
  // makes its files failed items of the pass, with a line in its report.
  int64_t ApplyBatch(CSyncBatch& operations, size_t files);

  // Whether the pass should end now; noted in goOn_.
  bool Stopping();

  peer::Relation relation_;
  std::function<bool()> stopping_;                 // tests' probe, asked instead of the notice
  std::optional<protocol::ZmqSocket> exitNotice_;  // subscribed by RunPass
  bool valid_ = false;
  bool goOn_ = true;
  int32_t failedFiles_ = 0;
  // Items left undone that no retry soon would mend: names skipped as
  // invalid here, files given up (CRelationMemory).
  int32_t settledItems_ = 0;
  int64_t heldRecords_ = 0;  // changed records the listing kept
  std::shared_ptr<CRelationMemory> memory_;
  // Operations whose change is not recorded (a step refused: a file changed
  // again, a folder not empty; an insert met a record the indexer wrote
  // meanwhile; the batch failed in the database): the listing must show
  // them again, so the pass keeps its listing start.
  int32_t unrecorded_ = 0;
  int64_t listedUpTo_ = 0;
  core::PassReport report_;  // its problem is set only by a failed listing or fetch
  // Set by ApplyChanges when the tree keeps versions of what it replaces.
  std::optional<CVersionKeeper> versions_;
};

// Deletes the temporary files a killed service left in the tree, once per
// tree and process, before the first pass of that tree fetches anything.
void RemoveLeftoverTempFiles(const std::string& treeUuid, const std::string& root);

}  // namespace morvex::sync
