/*
 * Keeps progress counters for the sync folders page and turns them, and the last pass report, into
 * translated status texts. Track fixes which tree and relation ids are followed, and OnBroadcast
 * then adds or subtracts event counts only on those entries. A pointer from Relation stays valid
 * until Track drops that id. The free functions read only their arguments and choose singular or
 * plural wording by count.
 */
#include "desktop/FolderActivity.h"

#include <algorithm>
#include <set>

#include "core/BroadcastService.h"
#include "desktop/StatusText.h"
#include "desktop/Strings.h"
#include "reasons/PassProblemText.h"

namespace morvex::desktop {

namespace {

// Erases every entry whose id is not in `ids`, then adds the missing ones value-initialised;
// try_emplace leaves an existing counter alone. Known {1:5, 2:3} with ids {2, 4} becomes {2:3,
// 4:0}.
template <typename Value>
void KeepOnly(std::map<int32_t, Value>& known, const std::vector<int32_t>& ids) {
  const std::set<int32_t> listed(ids.begin(), ids.end());
  std::erase_if(known, [&listed](const auto& entry) { return !listed.contains(entry.first); });
  for (const int32_t id : ids) known.try_emplace(id);
}

}  // namespace

void FolderActivity::Track(const std::vector<int32_t>& treeIds, const std::vector<int32_t>& relationIds) {
  KeepOnly(indexing_, treeIds);
  KeepOnly(relations_, relationIds);
}

bool FolderActivity::OnBroadcast(int code, const std::any& parameter) {
  switch (code) {
    case core::BM_INDEX_BEGIN:
    case core::BM_INDEX_PROGRESS: {
      const auto event = core::ParameterAs<core::IndexEvent>(parameter);
      const auto tree = indexing_.find(event.treeId);
      // Begin adds the announced items and progress takes off those finished: begin 10 then
      // progress 4 leaves 6. Nothing clamps the total, and IndexingText shows nothing at zero or
      // below.
      if (tree != indexing_.end()) tree->second += code == core::BM_INDEX_BEGIN ? event.count : -event.count;
      return true;
    }
    case core::BM_BYTES_TOTAL:
    case core::BM_BYTES_DONE:
    case core::BM_BYTES_SKIPPED: {
      const auto event = core::ParameterAs<core::ByteEvent>(parameter);
      RelationActivity* relation = Relation(event.syncId);
      if (relation == nullptr) return true;
      // Totals add, and done and skipped bytes subtract. Only done bytes feed the speed, so
      // skipped bytes shorten the time left without raising the speed.
      relation->bytesLeft += code == core::BM_BYTES_TOTAL ? event.bytes : -event.bytes;
      if (code == core::BM_BYTES_DONE) relation->bytesSinceRefresh += event.bytes;
      return true;
    }
    case core::BM_FILES_TOTAL:
    case core::BM_FILES_DONE:
    case core::BM_FILES_LEFT: {
      const auto event = core::ParameterAs<core::FileEvent>(parameter);
      RelationActivity* relation = Relation(event.syncId);
      // Only a files-total event adds; done and left events both subtract their count.
      if (relation != nullptr) relation->files += code == core::BM_FILES_TOTAL ? event.count : -event.count;
      return true;
    }
    default:
      return false;
  }
}

int32_t FolderActivity::Indexing(int32_t treeId) const {
  const auto tree = indexing_.find(treeId);
  return tree == indexing_.end() ? 0 : tree->second;
}

RelationActivity* FolderActivity::Relation(int32_t relationId) {
  const auto relation = relations_.find(relationId);
  return relation == relations_.end() ? nullptr : &relation->second;
}

std::optional<std::string> PendingText(int32_t files, int64_t bytesLeft, int64_t bytesSinceRefresh) {
  if (files <= 0) return std::nullopt;
  // The refresh runs once a second: the bytes of the interval are the speed.
  const int64_t secondsLeft = bytesSinceRefresh > 0 ? bytesLeft / bytesSinceRefresh : 0;
  const auto n = static_cast<unsigned long>(files);
  if (bytesSinceRefresh > 0 && secondsLeft > 0) {
    return Printf(core::TrN(StrPair(217).one, StrPair(217).many, n), files,
                  SpeedText(static_cast<double>(bytesSinceRefresh)).c_str(),
                  TimeText(static_cast<uint64_t>(secondsLeft)).c_str());
  }
  if (bytesSinceRefresh > 0) {
    return Printf(core::TrN(StrPair(216).one, StrPair(216).many, n), files,
                  SpeedText(static_cast<double>(bytesSinceRefresh)).c_str());
  }
  return Printf(core::TrN(StrPair(215).one, StrPair(215).many, n), files);
}

std::optional<std::string> LastPassFailure(const core::RelationStatus& status, const std::string& peerName) {
  if (status.lastPassEnd == 0 || status.lastPassOk || status.lastPass.problem == core::PassProblem::kNone) {
    return std::nullopt;
  }
  const core::PassReport& report = status.lastPass;
  // Counts whichever is larger, the reported item count or the items listed, so neither an empty
  // list nor a zero count hides failures.
  const auto failedCount = std::max<int32_t>(report.itemCount, static_cast<int32_t>(report.items.size()));
  std::string text = reasons::PassProblemText(report.problem, report.peerError, failedCount, peerName);
  if (text.empty()) return std::nullopt;
  return text;
}

std::optional<std::string> LastPassFailureInFull(const core::RelationStatus& status, const std::string& peerName) {
  std::optional<std::string> reason = LastPassFailure(status, peerName);
  // Without listed items the short reason is the whole text.
  if (!reason || status.lastPass.items.empty()) return reason;
  const core::FailedItem& first = status.lastPass.items.front();
  if (first.reason.empty()) return Printf(core::Tr(text::kFirstFailedItemNoReason), reason->c_str(), first.path.c_str());
  return Printf(core::Tr(text::kFirstFailedItem), reason->c_str(), first.path.c_str(), first.reason.c_str());
}

std::string IndexingText(int32_t items) {
  if (items <= 0) return {};
  return Printf(core::TrN(StrPair(206).one, StrPair(206).many, static_cast<unsigned long>(items)), items);
}

}  // namespace morvex::desktop
