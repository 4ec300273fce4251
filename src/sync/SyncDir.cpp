#include "sync/SyncDir.h"

#include <dirent.h>
#include <fcntl.h>
#include <glog/logging.h>
#include <malloc.h>

#include <algorithm>
#include <cstring>
#include <functional>
#include <mutex>
#include <set>
#include <utility>

#include "core/BroadcastService.h"
#include "core/LogThrottle.h"
#include "device/DeviceQueries.h"
#include "index/FileUtils.h"
#include "index/FolderSettings.h"
#include "index/IgnoreFileCache.h"
#include "index/IgnoreRules.h"
#include "index/QoFile.h"
#include "index/Tree.h"
#include "index/VectorClock.h"
#include "index/Versions.h"
#include "peer/DeviceChannel.h"
#include "platform/UniqueDir.h"
#include "platform/UniqueFd.h"
#include "protocol/ErrorText.h"
#include "protocol/ProtectedMsg.h"
#include "protocol/WorkerChannel.h"
#include "store/ContentResolver.h"
#include "sync/ApplyFailures.h"
#include "sync/Conditions.h"
#include "sync/ListingPage.h"
#include "sync/ListingStart.h"
#include "sync/SyncBatch.h"
#include "sync/TreeFiles.h"

namespace morvex::sync {

using store::CContentResolver;

namespace {

using Batch = std::vector<CMorvexFile*>;
using Files = std::vector<std::unique_ptr<CMorvexFile>>;

// Records [begin, end) of a list.
struct BatchRange {
  size_t begin;
  size_t end;
};

// Cuts a sorted list into batches of at most `files` entries and, with
// bytes > 0, closes a batch as soon as its remote lengths reach `bytes`.
std::vector<BatchRange> CutBatches(const PassRecords& items, int32_t files, int64_t bytes) {
  std::vector<BatchRange> batches;
  size_t begin = 0;
  int64_t size = 0;
  for (size_t i = 0; i < items.size(); ++i) {
    size += items[i].Length();
    if (static_cast<int32_t>(i + 1 - begin) >= files || (bytes > 0 && size >= bytes)) {
      batches.push_back({begin, i + 1});
      begin = i + 1;
      size = 0;
    }
  }
  if (begin < items.size()) batches.push_back({begin, items.size()});
  return batches;
}

// Every full path is the root joined with the wire path, so the order of
// the wire paths is the order of the full paths.
void SortByPath(PassRecords& items, bool descending) {
  std::sort(items.begin(), items.end(), [descending](const PassRecord& a, const PassRecord& b) {
    return descending ? a.WirePath() > b.WirePath() : a.WirePath() < b.WirePath();
  });
}

// Lets a list's memory go once its batches are done.
void Release(PassRecords& items) { PassRecords().swap(items); }

void ReleaseAll(PassLists& lists) {
  for (PassRecords* each : {&lists.conflicts, &lists.directories, &lists.deletions, &lists.newFiles, &lists.updates}) {
    Release(*each);
  }
}

// The peer's record of a file as the relation's memory compares it: a new
// record (another usn, clock, SHA-1 or length) is a new file to fetch.
std::string RecordKey(const CMorvexFile& file) {
  std::string key = std::to_string(file.Usn()) + "/" + file.Sha1() + "/" + std::to_string(file.Length()) + "/";
  for (const int32_t counter : file.VClock()->Data()) key += std::to_string(counter) + ",";
  return key;
}

// What a pass report says of a failed fetch.
std::string FailureText(const CMorvexFile& file) {
  switch (file.Failure()) {
    case FetchFailure::kChecksum:
      return "its data did not match the checksum the other device listed";
    case FetchFailure::kNoSpace:
      return "it does not fit in the free space of the disk";
    case FetchFailure::kWriteError:
      return std::string("it could not be written: ") + std::strerror(file.FailureError());
    case FetchFailure::kNotFetched:
    case FetchFailure::kTempFile:
      break;
  }
  return "could not be fetched";
}

// Failures that come back at once when the same record is fetched again.
bool FailsAgainSoon(FetchFailure failure) {
  return failure == FetchFailure::kChecksum || failure == FetchFailure::kNoSpace ||
         failure == FetchFailure::kWriteError;
}

std::string TurnText(const CRelationMemory::Turn& turn) {
  if (turn.kind == CRelationMemory::Turn::kGivenUp) {
    return turn.reason + "; not tried again until the file changes on the other device";
  }
  return turn.reason + "; tried again in " + std::to_string(turn.wait.count()) + " s";
}

// Names a peer lists that cannot be written here: each is told once per
// link, but a peer can list many of them.
core::LogThrottle& InvalidNames() {
  static core::LogThrottle throttle;
  return throttle;
}

Batch View(const Files& files) {
  Batch batch;
  batch.reserve(files.size());
  for (const auto& file : files) batch.push_back(file.get());
  return batch;
}

// No transfer is needed: nothing to fetch, or the same content is here.
bool NeedsNoTransfer(const CMorvexFile& item) {
  return item.Type() == qo::DIR || item.Status() == qo::REMOVED ||
         (item.HasLocal() && item.Sha1() == item.Local().Sha1() && item.Local().Status() != qo::REMOVED);
}

// The operations of an applied batch whose change is not in the database:
// their step refused, their statement failed, or their insert was ignored
// for a record already there (one the indexer wrote after the listing).
// Each must be listed again.
int32_t CountUnrecorded(const CSyncBatch& list) {
  int32_t unrecorded = 0;
  for (int i = 0; i < list.Size(); ++i) {
    const store::CContentOperation& operation = *list.At(i);
    const store::COperationCondition* condition = operation.GetCondition();
    if (condition != nullptr && condition->Refused()) {
      ++unrecorded;
    } else if (operation.Rows() < 0 || (operation.GetKind() == store::kOperationInsert && operation.Rows() == 0)) {
      ++unrecorded;
    }
  }
  return unrecorded;
}

// Applies the batch and tells the interfaces of the conflict copies it made:
// a copy is on disk once its move ran, whatever became of the batch.
// `unrecorded` counts the operations whose change is not in the database;
// all of them when the batch failed as a whole, which applied none: then
// the answer is -1.
int64_t Apply(CSyncBatch& list, const peer::Relation& relation, int32_t& unrecorded) {
  if (list.Size() == 0) return 0;
  // Last: flushes the folders of the batch's renames before it commits. It
  // changes no row, so it does not count as an applied operation.
  index::AppendNoChange(list).SetCondition(std::make_unique<CConditionFlushFolders>(list.Flushes()));
  int64_t applied = CContentResolver::Instance().ApplyBatch(store::kAuthority, list);
  if (applied < 0) {
    LOG(ERROR) << "A batch of relation " << relation.id << " could not be recorded; its changes are listed again";
    unrecorded += list.Size();
    applied = -1;
  } else {
    unrecorded += CountUnrecorded(list);
  }
  for (const std::string& copy : list.ConflictCopies()) {
    core::CBroadcastService::Instance().Broadcast(core::BM_CONFLICT_COPY,
                                                  core::PathEvent{relation.peerDeviceUuid, copy});
  }
  return applied;
}

std::mutex leftoverMutex;
std::set<std::string> cleanedTrees;  // tree UUIDs; guarded by leftoverMutex

// Walks by descriptors, never through a link, so that a folder swapped for
// a link meanwhile cannot lead the deletions out of the tree.
void RemoveTempFilesIn(platform::UniqueFd dirFd, const std::string& dir) {
  platform::UniqueFd listing(::dup(dirFd.Get()));
  if (!listing.Valid()) return;
  platform::UniqueDir stream(::fdopendir(listing.Get()));
  if (!stream) return;
  listing.Release();  // owned by `stream` now
  std::vector<std::string> subdirs;
  while (const dirent* entry = ::readdir(stream.get())) {
    const std::string name = entry->d_name;
    if (name == "." || name == "..") continue;
    if (entry->d_type == DT_DIR) {
      subdirs.push_back(name);
    } else if (entry->d_type == DT_REG && index::IsTmpFile(name)) {
      LOG(INFO) << "Removing leftover temporary file: " << dir << "/" << name;
      ::unlinkat(dirFd.Get(), name.c_str(), 0);
    }
  }
  stream.reset();
  for (const std::string& subdir : subdirs) {
    platform::UniqueFd child(::openat(dirFd.Get(), subdir.c_str(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC));
    if (child.Valid()) RemoveTempFilesIn(std::move(child), dir + "/" + subdir);
  }
}

}  // namespace

void RemoveLeftoverTempFiles(const std::string& treeUuid, const std::string& root) {
  std::lock_guard lock(leftoverMutex);
  if (!cleanedTrees.insert(treeUuid).second) return;
  platform::UniqueFd rootFd(::open(root.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC));
  if (rootFd.Valid()) RemoveTempFilesIn(std::move(rootFd), root);
}

CSyncDir::CSyncDir(int32_t syncId) { valid_ = peer::LoadRelation(syncId, relation_); }

protocol::PeerChannel CSyncDir::OpenChannel(peer::PeerContext& peer) const {
  return peer::OpenDeviceChannel(peer, relation_.peerDeviceUuid, peer::PeerKey::kTrusted);
}

bool CSyncDir::ListChanges(protocol::PeerChannel& channel, const PassLimits& limits, PassLists& lists,
                           int64_t since) {
  listedUpTo_ = since;
  if (!memory_) memory_ = std::make_shared<CRelationMemory>();
  if (!channel.HasRoute()) {
    LOG(WARNING) << "empty route_uri, may be device off line";
    report_.problem = core::PassProblem::kPeerUnreachable;
    return false;
  }

  const std::shared_ptr<const index::IgnoreFile> localRules = index::CurrentIgnoreFile(relation_.treeRoot);
  int32_t refusedServiceRecords = 0;
  int32_t pages = 0;
  for (bool first = true;; first = false) {
    if (!first && Stopping()) {
      LOG(INFO) << "The service is stopping: the listing of relation " << relation_.id << " ends";
      return false;
    }
    qo::MsgFindRequest find;
    find.set_sync_uuid(relation_.syncUuid);
    find.set_tree_uuid(relation_.peerTreeUuid);
    find.set_since(since);
    find.set_limit(limits.pageSize);
    const protocol::PeerReply reply = channel.Ask(qo::MC_FIND_REQUEST, &find, limits.listWaitMs,
                                                  exitNotice_ ? &*exitNotice_ : nullptr);
    if (reply.stopping) {
      goOn_ = false;
      LOG(INFO) << "The service is stopping: the listing of relation " << relation_.id << " ends";
      return false;
    }
    if (!reply.answered()) {
      if (reply.receiveError == 0) {
        LOG(ERROR) << "Failed to send MsgFindRequest: " << reply.status.text();  // nothing was awaited
      } else {
        LOG(ERROR) << "Msg.ReceiveError(): " << qo::ErrorCode_Name(static_cast<qo::ErrorCode>(reply.receiveError));
      }
      report_.problem = core::PassProblem::kPeerUnreachable;
      // Shown offline at once rather than when its announcements age out;
      // its next datagram or answer brings it back.
      device::MarkOffline(relation_.peerDeviceUuid);
      return false;
    }
    // It answered, if only to refuse: shown online at once again (once a
    // cable is back, say), which also brings back the subscription to its
    // change notices. A device already online is not written.
    if (first) device::MarkOnline(relation_.peerDeviceUuid);
    if (reply.refused()) {
      if (reply.peerError) {
        LOG(ERROR) << "Peer return error: " << qo::ErrorCode_Name(static_cast<qo::ErrorCode>(*reply.peerError));
      } else {
        LOG(ERROR) << "Peer return error with invalid body";
      }
      report_.problem = core::PassProblem::kRefused;
      report_.peerError = reply.peerError.value_or(0);
      return false;
    }
    qo::MsgFindResponse response;
    if (!DecodeListingPage(reply.body, response)) {
      LOG(ERROR) << "Bad data format for MsgFindResponse";
      report_.problem = core::PassProblem::kRefused;
      report_.peerError = qo::ZE_BAD_FORMAT;
      return false;
    }
    const int64_t pageStart = since;
    const std::vector<std::string> uuids(response.uuids().begin(), response.uuids().end());
    const index::ClockIndexMap map = index::MapClockUuids(relation_.treeId, uuids);
    for (const qo::Stat& stat : response.stats()) {
      since = std::max(since, stat.usn());
      // A peer's path must stay inside the tree, whatever it sends.
      ListedPlace place = PlaceOfRecord(relation_.treeRoot, stat);
      if (place.kind == ListedPlace::kTreeRoot) continue;
      if (place.kind == ListedPlace::kServiceArea) {
        ++refusedServiceRecords;
        continue;
      }
      if (place.kind == ListedPlace::kInvalidName) {
        if (stat.status() == qo::NORMAL) {
          // Never written here, whatever the retry: the pass names it among
          // its items at every pass, but tells it once per link.
          if (memory_->FirstSkip(stat.path())) {
            if (const auto skipped = InvalidNames().Occur()) {
              LOG(WARNING) << "[InvalidName] relation " << relation_.id << ": " << stat.path()
                           << core::LogThrottle::Repeated(*skipped);
            }
            core::CBroadcastService::Instance().Broadcast(
                core::BM_INVALID_NAME, core::PathEvent{relation_.peerDeviceUuid, relation_.treeRoot + stat.path()});
          }
          ++settledItems_;
          report_.AddItem(relation_.treeRoot + stat.path(), "name not valid here, skipped");
        }
        continue;
      }
      // What this device ignores is neither fetched, nor made, nor deleted
      // here, and no failure of the pass.
      if (localRules->Ignored(stat.path(), stat.type() == qo::DIR)) {
        VLOG(1) << "[Ignored   ] " << place.fullPath;
        continue;
      }
      const index::CVectorClock remote(map, stat.vclock());
      PassRecord record(stat, remote);
      index::CQoFile local;
      if (!local.LoadByPath(relation_.treeId, place.fullPath)) {
        if (!Keep(record.Type() == qo::DIR ? lists.directories : lists.newFiles, std::move(record), limits, lists)) {
          return false;
        }
        continue;
      }
      const index::CVectorClock* localClock = local.VClock();
      const index::CVectorClock none;
      const index::ClockOrder order = index::Compare(localClock != nullptr ? *localClock : none, remote);
      record.SetLocal(local);
      PassRecords* list = nullptr;
      switch (order) {
        case index::VC_LESS:
          if (record.Status() == qo::REMOVED) {
            list = &lists.deletions;
          } else if (record.Type() == qo::DIR) {
            list = &lists.directories;
          } else {
            list = &lists.updates;
          }
          break;
        case index::VC_CONFLICT:
          list = &lists.conflicts;
          break;
        default:
          break;  // equal, or the local version is newer
      }
      if (list != nullptr && !Keep(*list, std::move(record), limits, lists)) return false;
    }
    // A page the peer ended early (its ignore rules took their time) says
    // so and how far it looked, listed or passed over: the next page starts
    // there. A "more" that does not move on is taken as the end.
    if (response.has_listed_to()) since = std::max(since, response.listed_to());
    listedUpTo_ = since;
    const bool cutShort = response.more() && since > pageStart;
    if (response.stats_size() < limits.pageSize && !cutShort) break;
    if (++pages >= limits.maxPages) {
      LOG(WARNING) << "The listing of relation " << relation_.id << " took " << pages
                   << " pages without an end: the pass ends with nothing applied";
      ReleaseAll(lists);
      report_.problem = core::PassProblem::kListingTooLong;
      return false;
    }
  }
  // Once per pass: a peer can list any number of them.
  if (refusedServiceRecords > 0) {
    LOG(WARNING) << "Refused " << refusedServiceRecords << " records of relation " << relation_.id << " under "
                 << index::kFolderServiceName << "/: the peer may not write there";
  }
  return true;
}

bool CSyncDir::Keep(PassRecords& list, PassRecord&& record, const PassLimits& limits, PassLists& lists) {
  if (heldRecords_ >= limits.maxRecords) {
    LOG(WARNING) << "The listing of relation " << relation_.id << " passed " << limits.maxRecords
                 << " changed records: the pass ends with nothing applied";
    ReleaseAll(lists);
    report_.problem = core::PassProblem::kListingTooLong;
    return false;
  }
  ++heldRecords_;
  list.push_back(std::move(record));
  return true;
}

bool CSyncDir::Stopping() {
  // The notice is left unread, so every later question hears it too.
  const bool stop = stopping_ ? stopping_() : exitNotice_ && exitNotice_->WaitForInput(0);
  if (stop) goOn_ = false;
  return stop;
}

core::PassReport CSyncDir::Report() const {
  core::PassReport report = report_;
  if (report.problem == core::PassProblem::kNone && !Complete()) report.problem = core::PassProblem::kItemsFailed;
  return report;
}

bool CSyncDir::RunPass(peer::PeerContext& peer, const PassLimits& limits) {
  if (!valid_) return false;
  // One conversation for the whole pass: the listing and every fetch
  // batch use the route and key looked up here.
  protocol::PeerChannel channel = OpenChannel(peer);
  // Subscribed before the first request, so a notice sent during the pass
  // is heard.
  exitNotice_.emplace(protocol::SubscribeExit(peer.zmq));
  // The listing reads the same version of the rules, unless their file
  // changed meanwhile; then the next pass differs from the kept version
  // and lists in full.
  const CListingStart start(relation_.id, relation_.peerTreeUuid, limits.fullListingEvery,
                            index::CurrentIgnoreFile(relation_.treeRoot));
  PassLists lists;
  const bool listed = ListChanges(channel, limits, lists, start.Since());
  if (listed) ApplyChanges(peer, channel, limits, lists);
  // A large pass's records are freed by now, but the allocator keeps the
  // heap they took: given back, the service shrinks to its size at rest.
  if (heldRecords_ >= kTrimAfterRecords) ::malloc_trim(0);
  if (!listed) return false;
  // Only a pass that recorded every listed change moves the start on; any
  // other lists the same records again next time.
  if (Complete() && unrecorded_ == 0) {
    start.PassCompleted(listedUpTo_);
  } else {
    LOG(INFO) << "Relation " << relation_.id << " keeps listing from " << start.Since() << ": the pass was incomplete";
  }
  return true;
}

void CSyncDir::ApplyChanges(peer::PeerContext& peer, protocol::PeerChannel& channel, const PassLimits& limits,
                            PassLists& lists) {
  if (!memory_) memory_ = std::make_shared<CRelationMemory>();
  RemoveLeftoverTempFiles(relation_.treeUuid, relation_.treeRoot);
  // Read at every pass: a changed setting holds from the next one on.
  if (index::KeepVersionsDays(relation_.treeId) > 0) {
    versions_.emplace(relation_.treeRoot);
  } else {
    versions_.reset();
  }
  int64_t applied = 0;
  {
    // A step that failed on disk leaves its record as it was; the pass
    // counts it and keeps its path and reason for the status.
    const CApplyFailureSink sink([this](const std::string& path, int error) {
      ++failedFiles_;
      report_.AddItem(path, std::strerror(error));
    });
    applied = ApplyLists(channel, limits, lists);
  }
  // A step refused for leaving the tree wrote nothing; its change is not
  // recorded, and the pass says so.
  const int32_t escapes = std::exchange(lists.escapes, 0);
  failedFiles_ += escapes;
  for (int32_t i = 0; i < escapes; ++i) {
    report_.AddItem(relation_.treeRoot, "a path from the peer leads outside the folder");
  }
  if (applied > 0) {
    index::PublishFileChange(peer.zmq, peer.config.Snapshot()->deviceUuid, relation_.syncUuid, relation_.treeUuid);
  }
}

int64_t CSyncDir::ApplyBatch(CSyncBatch& operations, size_t files) {
  const int64_t applied = Apply(operations, relation_, unrecorded_);
  if (applied >= 0) return applied;
  failedFiles_ += static_cast<int32_t>(files);
  report_.AddItem(relation_.treeRoot, "the database could not record these changes");
  return 0;
}

bool CSyncDir::FetchBatch(protocol::PeerChannel& channel, const PassLimits& limits, CSyncMonitor& monitor,
                          const std::vector<CMorvexFile*>& batch, NotReadyFiles& notReady) {
  std::vector<IFetchFile*> wanted;
  std::vector<CMorvexFile*> fetched;
  for (CMorvexFile* item : batch) {
    if (item->Ready()) continue;
    // A file that failed lately in a way that would come back at once
    // waits its turn; one that failed too often waits for a new record.
    const CRelationMemory::Turn turn = memory_->TurnOf(item->RemotePath(), RecordKey(*item));
    if (turn.kind != CRelationMemory::Turn::kFetch) {
      notReady[item] = {TurnText(turn), turn.kind == CRelationMemory::Turn::kGivenUp};
      continue;
    }
    wanted.push_back(item);
    fetched.push_back(item);
  }
  if (wanted.empty() || !goOn_) return goOn_;
  CFileFetcher fetcher({channel, relation_.peerTreeUuid}, &monitor, limits.fetch);
  if (!fetcher.Fetch(wanted)) {
    LOG(ERROR) << "Failed to fetch data from: " << relation_.peerDeviceUuid;
    goOn_ = false;
    report_.problem = core::PassProblem::kPeerUnreachable;
    return goOn_;
  }
  for (CMorvexFile* item : fetched) {
    if (item->Ready()) {
      memory_->FetchSucceeded(item->RemotePath());
    } else if (FailsAgainSoon(item->Failure())) {
      const CRelationMemory::Turn turn =
          memory_->FetchFailed(item->RemotePath(), RecordKey(*item), FailureText(*item),
                               item->Failure() == FetchFailure::kChecksum ? CRelationMemory::Blame::kRecord
                                                                          : CRelationMemory::Blame::kThisDevice);
      notReady[item] = {turn.kind == CRelationMemory::Turn::kFetch ? FailureText(*item) : TurnText(turn),
                        turn.kind == CRelationMemory::Turn::kGivenUp};
    } else {
      notReady[item] = {FailureText(*item), false};
    }
  }
  return goOn_;
}

std::vector<std::unique_ptr<CMorvexFile>> CSyncDir::MakeBatch(PassRecords& records, size_t begin,
                                                               size_t end, int32_t* escapes) {
  Files files;
  files.reserve(end - begin);
  for (size_t i = begin; i < end; ++i) {
    PassRecord& record = records[i];
    // It joined when the listing placed it; the root has not changed since.
    std::optional<std::string> fullPath = index::JoinPath(relation_.treeRoot, record.WirePath());
    if (!fullPath) {
      ++failedFiles_;
      report_.AddItem(relation_.treeRoot + record.WirePath(), "invalid name");
      continue;
    }
    files.push_back(
        std::make_unique<CMorvexFile>(relation_.treeId, relation_.treeRoot, std::move(*fullPath), std::move(record),
                                      escapes, versions_ ? &*versions_ : nullptr));
  }
  return files;
}

int64_t CSyncDir::ApplyLists(protocol::PeerChannel& channel, const PassLimits& limits, PassLists& lists) {
  const int32_t fileCount = static_cast<int32_t>(lists.newFiles.size() + lists.updates.size());
  int64_t byteTotal = 0;
  for (const auto* list : {&lists.conflicts, &lists.newFiles, &lists.updates}) {
    for (const PassRecord& item : *list) byteTotal += item.Length();
  }
  CSyncMonitor monitor(relation_.treeId, relation_.id, fileCount, byteTotal);
  goOn_ = true;
  int64_t total = 0;
  const bool isLower = IsLower();

  // Readiness without transfer; what needs none is taken off the bytes.
  const auto markReady = [&](const Batch& batch) {
    for (CMorvexFile* item : batch) {
      if (NeedsNoTransfer(*item)) {
        item->SetReady();
        monitor.BytesSkipped(item->Length());
      } else {
        item->SetFailed(FetchFailure::kNotFetched);
      }
    }
  };

  // Fetches a list batch by batch and applies what arrived whole; countsFiles
  // says whether the list is part of the monitor's file count.
  const auto transferList = [&](PassRecords& items, bool countsFiles,
                                const std::function<void(CMorvexFile&, CSyncBatch&)>& applyOne) {
    SortByPath(items, false);
    for (const BatchRange& range : CutBatches(items, limits.batchFiles, limits.batchBytes)) {
      if (!goOn_ || Stopping()) break;
      const Files files = MakeBatch(items, range.begin, range.end, &lists.escapes);
      const Batch batch = View(files);
      markReady(batch);
      NotReadyFiles notReady;
      if (!FetchBatch(channel, limits, monitor, batch, notReady)) break;
      CSyncBatch operations;
      size_t readyFiles = 0;
      for (CMorvexFile* item : batch) {
        if (item->Ready()) {
          applyOne(*item, operations);
          ++readyFiles;
          continue;
        }
        const auto why = notReady.find(item);
        const NotReady failed = why == notReady.end() ? NotReady{"could not be fetched", false} : why->second;
        ++(failed.settled ? settledItems_ : failedFiles_);
        report_.AddItem(item->Path(), failed.reason);
        VLOG(1) << "Not fetched: " << item->Path() << ": " << failed.reason;
      }
      const int64_t applied = ApplyBatch(operations, readyFiles);
      for (CMorvexFile* item : batch) item->ReleaseTemp();
      if (countsFiles && applied > 0) monitor.FilesDone(static_cast<int32_t>(applied));
      total += applied;
    }
    Release(items);
  };

  transferList(lists.conflicts, false,
               [isLower](CMorvexFile& item, CSyncBatch& operations) { item.ApplyConflict(operations, isLower); });

  SortByPath(lists.directories, false);
  for (const BatchRange& range : CutBatches(lists.directories, limits.batchFiles, 0)) {
    const Files files = MakeBatch(lists.directories, range.begin, range.end, &lists.escapes);
    CSyncBatch operations;
    for (const auto& item : files) {
      if (item->OnlyAttributesDiffer()) {
        item->ApplyAttributes(operations);
      } else {
        item->ApplyDirectory(operations);
      }
    }
    total += ApplyBatch(operations, files.size());
  }
  Release(lists.directories);

  SortByPath(lists.deletions, true);
  for (const BatchRange& range : CutBatches(lists.deletions, limits.batchFiles, 0)) {
    const Files files = MakeBatch(lists.deletions, range.begin, range.end, &lists.escapes);
    CSyncBatch operations;
    for (const auto& item : files) item->ApplyDelete(operations);
    const int64_t applied = ApplyBatch(operations, files.size());
    if (applied > 0) {
      core::CBroadcastService::Instance().Broadcast(
          core::BM_DELETE_APPLIED,
          core::DeletionsEvent{relation_.peerDeviceUuid, relation_.treeRoot, static_cast<int32_t>(applied)});
    }
    total += applied;
  }
  Release(lists.deletions);

  transferList(lists.newFiles, true,
               [](CMorvexFile& item, CSyncBatch& operations) { item.ApplyNewFile(operations); });
  transferList(lists.updates, true, [](CMorvexFile& item, CSyncBatch& operations) {
    if (item.OnlyAttributesDiffer()) {
      item.ApplyAttributes(operations);
    } else {
      item.ApplyUpdate(operations);
    }
  });
  return total;
}

}  // namespace morvex::sync
