/*
 * Builds and prints the command-line client's view of the sync service. ReadServiceState sends one
 * status request and parses it. It joins each per-link sync entry with the local database's
 * relation row (id, folder root, paused flag), the service's progress entries and its last-pass
 * problems. It can also report what each linked folder's ignore file does. Entries without a
 * remote device become trees that are still indexing. Idle and WaitVerdict judge such a snapshot
 * for the wait command, and PrintStatusJson and PrintStatusText render it. PendingText,
 * ProgressLine, SpeedText and TimeText turn counts, rates and durations into readable text.
 */
#include "ctl/ServiceStatus.h"

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <ctime>

#include "Morvex.pb.h"
#include "core/StringPrintf.h"
#include "core/Text.h"
#include "ctl/Json.h"
#include "ctl/TerminalText.h"
#include "index/Tree.h"
#include "peer/Relations.h"
#include "reasons/PassProblemText.h"

namespace morvex::ctl {
namespace {

// Bits of SyncInfo.total_count in the service's status answer.
constexpr int64_t kRunning = 1;
// The bits are tested one by one, so a total_count of 5 (1|4) reads as running, not queued, last
// pass complete.
constexpr int64_t kQueued = 2;
constexpr int64_t kLastPassOk = 4;

// One decimal and a unit, as "%.1lf" + unit.
std::string WithUnit(double value, const char* unit) {
  char text[32];
  std::snprintf(text, sizeof text, "%.1lf", value);
  return std::string(text) + unit;
}

// An empty list stands for every tree, so Idle(state, {}) checks all of them. Otherwise a tree
// counts only when its uuid is listed.
bool Counts(const std::vector<std::string>& treeUuids, const std::string& tree) {
  return treeUuids.empty() || std::find(treeUuids.begin(), treeUuids.end(), tree) != treeUuids.end();
}

void TakeProblem(const qo::PassProblemInfo& info, RelationState& relation) {
  // For a kind outside 1 to 3 the relation keeps kNone, and no peer error or items are taken.
  if (info.kind() < 1 || info.kind() > 3) return;  // a kind this client does not know
  relation.problem = static_cast<LastPassProblem>(info.kind());
  relation.peerError = info.peer_error();
  for (const qo::FailedItemInfo& item : info.items()) relation.failedItems.push_back({item.path(), item.reason()});
  // The count is the larger of the service's total and the items listed, so it is never below the
  // list length. For example, item_count 0 with 2 items gives 2.
  relation.failedCount = std::max<int32_t>(info.item_count(), static_cast<int32_t>(relation.failedItems.size()));
}

// kNone, and any value outside the cases, returns nullptr, which PrintStatusJson writes as null.
const char* ProblemKey(LastPassProblem problem) {
  switch (problem) {
    case LastPassProblem::kPeerUnreachable:
      return "peer-unreachable";
    case LastPassProblem::kRefused:
      return "refused";
    case LastPassProblem::kItemsFailed:
      return "items-failed";
    case LastPassProblem::kListingTooLong:
      return "listing-too-long";
    case LastPassProblem::kNone:
      break;
  }
  return nullptr;
}

std::string StateText(const RelationState& r) {
  // A pass that was running when the link was paused ends as usual.
  if (r.running && r.paused) return core::Tr("running, paused");
  if (r.running) return r.queued ? core::Tr("running, queued") : core::Tr("running");
  if (r.paused) return core::Tr("paused");
  return r.queued ? core::Tr("queued") : core::Tr("idle");
}

// Whole seconds only: the millisecond part is dropped by integer division. If conversion or
// formatting fails, the raw millisecond count is shown instead.
std::string LocalTime(int64_t ms) {
  const std::time_t seconds = static_cast<std::time_t>(ms / 1000);
  std::tm parts{};
  char text[32];
  if (::localtime_r(&seconds, &parts) == nullptr ||
      std::strftime(text, sizeof text, "%Y-%m-%d %H:%M:%S", &parts) == 0) {
    return std::to_string(ms);
  }
  return text;
}

std::string LastPassText(const RelationState& r) {
  if (r.lastPassEnd == 0) return core::Tr("no pass yet");
  return LocalTime(r.lastPassEnd) + " " + (r.lastPassOk ? core::Tr("complete") : core::Tr("incomplete"));
}

// Files and bytes pending, and while work runs its share done, rate and
// time left in the progress line's words.
std::string PendingText(const RelationState& r) {
  // A relation with no files and no bytes pending says so and shows no progress.
  if (r.pendingFiles <= 0 && r.pendingBytes <= 0) return core::Tr("nothing pending");
  // done is the part of the current work already applied. For example, workBytes 1000 with 400
  // pending gives 600, and 3 s after workStart that is a rate of 200 B/s. The rate stays 0 when
  // the total is unknown, nothing is done yet or no time has passed, and ProgressLine then shows
  // no speed or time left.
  const int64_t done = r.workBytes - r.pendingBytes;
  const double seconds = static_cast<double>(r.now - r.workStart) / 1000.0;
  const double rate = r.workBytes > 0 && done > 0 && seconds > 0 ? static_cast<double>(done) / seconds : 0;
  std::string text = ProgressLine(r.pendingFiles, r.pendingBytes, rate) + ", " +
                     core::StringPrintf(core::Tr("%lld bytes"), static_cast<long long>(r.pendingBytes));
  // In the example above this adds ", 60% done". When pending exceeds the work total, done is
  // negative and no share is shown.
  if (r.workBytes > 0 && done >= 0) {
    text += core::StringPrintf(core::Tr(", %d%% done"),
                               static_cast<int>(static_cast<double>(done) * 100.0 / static_cast<double>(r.workBytes)));
  }
  return text;
}

// kTooManyRules and any value outside the cases fall through to the last key.
const char* ProblemKey(index::IgnoreFile::Problem::Kind kind) {
  switch (kind) {
    case index::IgnoreFile::Problem::kNotAPattern:
      return "not-a-pattern";
    case index::IgnoreFile::Problem::kTooManyDoubleStars:
      return "too-many-double-stars";
    case index::IgnoreFile::Problem::kTooManyWildcardRules:
      return "too-many-wildcard-rules";
    case index::IgnoreFile::Problem::kTooManyRules:
      break;
  }
  return "too-many-rules";
}

std::string RuleJson(const index::IgnoreFile::RuleSource& rule) {
  return "{\"rule\": " + JsonString(rule.text) + ", \"line\": " + std::to_string(rule.line) + "}";
}

std::string IgnoreReportJson(const index::IgnoreReport& report) {
  // hides_all is null when no rule hides the whole folder.
  std::string json = "{\"hides_all\": " + (report.hidesAll ? RuleJson(*report.hidesAll) : std::string("null"));
  json += ", \"hidden\": [";
  for (size_t i = 0; i < report.hidden.size(); ++i) {
    const index::HiddenByRule& hidden = report.hidden[i];
    json += (i == 0 ? "" : ", ") + std::string("{\"rule\": ") + JsonString(hidden.rule.text) +
            ", \"line\": " + std::to_string(hidden.rule.line) + ", \"items\": " + std::to_string(hidden.items) +
            ", \"example\": " + JsonString(hidden.example) + "}";
  }
  // hidden_at_least carries report.cut: when it is set, each item count may be only a lower bound,
  // as the text form's "at least" says.
  json += "], \"hidden_at_least\": " + std::string(JsonBool(report.cut)) + ", \"problems\": [";
  for (size_t i = 0; i < report.problems.size(); ++i) {
    const index::IgnoreFile::Problem& problem = report.problems[i];
    json += (i == 0 ? "" : ", ") + std::string("{\"kind\": ") + JsonString(ProblemKey(problem.kind)) +
            ", \"line\": " + std::to_string(problem.line) + ", \"text\": " + JsonString(problem.text) +
            ", \"count\": " + std::to_string(problem.count) + "}";
  }
  // problem_count can exceed the problems listed; the text form reports the difference as lines
  // left out.
  return json + "], \"problem_count\": " + std::to_string(report.problemCount) + "}";
}

}  // namespace

std::optional<ServiceState> ReadServiceState(CtlClient& client, const std::string& metadir, CtlAnswer& failure,
                                             IgnoreReports ignoreReports) {
  // The request is sent before the database is opened. When the request fails, failure already
  // holds the service's status and message for the caller. On success its body holds the status
  // message to parse.
  failure = client.Request(qo::MC_LINUX_STATUS_REQUEST, nullptr);
  qo::MsgStatusResponse response;
  if (failure.status != kExitOk) return std::nullopt;
  // An answer that does not parse is reported as a service error, not as a success with no links.
  if (!response.ParseFromString(failure.body)) {
    failure.status = kExitServiceError;
    failure.message = core::Tr("unreadable status answer");
    return std::nullopt;
  }
  std::string error;
  if (!OpenLocalDatabase(metadir, error)) {
    failure.status = kExitServiceError;
    failure.message = error;
    return std::nullopt;
  }
  const std::optional<std::vector<peer::Relation>> rows = peer::FindRelations();
  if (!rows) {
    failure.status = kExitServiceError;
    failure.message = LocalDatabaseUnreadable(metadir);
    return std::nullopt;
  }
  ServiceState state;
  for (const qo::SyncInfo& info : response.syncs()) {
    // An entry without a remote device stands for a local tree's indexing work. Its root is empty
    // when the tree is gone.
    if (info.remote_device_uuid().empty()) {
      state.trees.push_back(
          {info.local_tree_uuid(), index::LocalTree::ByUuid(info.local_tree_uuid()).Root(), info.dirty_count()});
      continue;
    }
    RelationState relation;
    relation.localTreeUuid = info.local_tree_uuid();
    relation.remoteTreeUuid = info.remote_tree_uuid();
    // The row is matched on both tree uuids. With no match the relation keeps id 0, an empty root
    // and not paused; with several matches the last one wins.
    for (const peer::Relation& row : *rows) {
      if (row.treeUuid == relation.localTreeUuid && row.peerTreeUuid == relation.remoteTreeUuid) {
        relation.id = row.id;
        relation.localRoot = row.treeRoot;
        relation.paused = row.paused;
      }
    }
    relation.running = (info.total_count() & kRunning) != 0;
    relation.queued = (info.total_count() & kQueued) != 0;
    relation.lastPassOk = (info.total_count() & kLastPassOk) != 0;
    relation.pendingFiles = info.dirty_count();
    relation.pendingBytes = info.dirty_size();
    relation.lastPassEnd = info.last_sync();
    relation.peerName = info.remote_device_name();
    // The clock is read for each relation, and PendingText measures elapsed work time from it.
    relation.now = std::chrono::duration_cast<std::chrono::milliseconds>(
                       std::chrono::system_clock::now().time_since_epoch())
                       .count();
    // With no matching progress entry, workBytes stays 0, meaning unknown. With several, the last
    // one wins.
    for (const qo::WorkProgressInfo& progress : response.progress()) {
      if (progress.local_tree_uuid() == relation.localTreeUuid &&
          progress.remote_tree_uuid() == relation.remoteTreeUuid) {
        relation.workBytes = progress.total_bytes();
        relation.workStart = progress.started();
      }
    }
    // Each matching problem goes through TakeProblem, whose failed items are appended to those
    // already taken.
    for (const qo::PassProblemInfo& problem : response.problems()) {
      if (problem.local_tree_uuid() == relation.localTreeUuid &&
          problem.remote_tree_uuid() == relation.remoteTreeUuid) {
        TakeProblem(problem, relation);
      }
    }
    state.relations.push_back(std::move(relation));
  }
  // Read here, not by the service: the client has the database and the
  // folder, and a costly rule set then costs the asker only.
  for (const RelationState& relation : state.relations) {
    // With kNo the loop stops before reading any ignore file.
    if (ignoreReports == IgnoreReports::kNo) break;
    // A relation with no database row has no root to read. A folder shared by several links is
    // read only once.
    if (relation.localRoot.empty() || state.ignoreReports.count(relation.localTreeUuid) != 0) continue;
    const index::LocalTree tree = index::LocalTree::ByUuid(relation.localTreeUuid);
    if (!tree.Valid()) continue;
    index::IgnoreReport report = index::ReportIgnoreFile(tree.Id(), tree.Root());
    // Only reports with something to say are kept, so a folder with no entry has nothing worth
    // reporting.
    if (!report.Empty()) state.ignoreReports.emplace(relation.localTreeUuid, std::move(report));
  }
  return state;
}

// The paused flag is not checked, so a paused link with files or bytes pending keeps the state
// from being idle.
bool Idle(const ServiceState& state, const std::vector<std::string>& treeUuids) {
  for (const RelationState& r : state.relations) {
    if (!Counts(treeUuids, r.localTreeUuid)) continue;
    if (r.running || r.queued || r.pendingFiles > 0 || r.pendingBytes > 0) return false;
  }
  for (const TreeState& t : state.trees) {
    if (Counts(treeUuids, t.treeUuid) && t.indexing > 0) return false;
  }
  return true;
}

// Only links that are concerned, have finished a pass, ended incomplete and are not paused are
// considered. The first such link whose peer refused or was unreachable decides at once; any other
// reason, kNone included, gives kExitItemsFailed. For example, links A (items failed) and B
// (refused) in that order give kExitServiceError.
std::optional<int> WaitVerdict(const ServiceState& state, const std::vector<std::string>& treeUuids) {
  if (!Idle(state, treeUuids)) return std::nullopt;
  int verdict = kExitOk;
  for (const RelationState& r : state.relations) {
    // A paused link is not waited for: its last pass stays as it was.
    if (!Counts(treeUuids, r.localTreeUuid) || r.lastPassEnd == 0 || r.lastPassOk || r.paused) continue;
    if (r.problem == LastPassProblem::kPeerUnreachable || r.problem == LastPassProblem::kRefused) {
      return r.problem == LastPassProblem::kRefused ? kExitServiceError : kExitPeerUnreachable;
    }
    verdict = kExitItemsFailed;
  }
  return verdict;
}

std::vector<std::string> IgnoreReportLines(const index::IgnoreReport& report) {
  using Problem = index::IgnoreFile::Problem;
  // Every line names the ignore file by this file name.
  const std::string file(index::kIgnoreFileName);
  std::vector<std::string> lines;
  if (report.hidesAll) {
    lines.push_back(core::StringPrintf(core::Tr("rule '%s' (line %d) of %s hides everything in the folder that no "
                                                "later rule takes back"),
                                       report.hidesAll->text.c_str(), static_cast<int>(report.hidesAll->line),
                                       file.c_str()));
  }
  for (const index::HiddenByRule& hidden : report.hidden) {
    const auto items = static_cast<unsigned long>(hidden.items);
    // When report.cut is set, each count reads "at least N items".
    const std::string count =
        report.cut ? core::StringPrintf(core::TrN("at least %lld item", "at least %lld items", items),
                                        static_cast<long long>(hidden.items))
                   : core::StringPrintf(core::TrN("%lld item", "%lld items", items), static_cast<long long>(hidden.items));
    lines.push_back(core::StringPrintf(core::Tr("%s hidden by rule '%s' (line %d) of %s, such as %s"), count.c_str(),
                                       hidden.rule.text.c_str(), static_cast<int>(hidden.rule.line), file.c_str(),
                                       hidden.example.c_str()));
  }
  // Each problem kind gets its own wording, and the limit lines quote the limit constant involved.
  for (const Problem& problem : report.problems) {
    switch (problem.kind) {
      case Problem::kNotAPattern:
        lines.push_back(core::StringPrintf(core::Tr("%s line %d is not a pattern and was left out: %s"), file.c_str(),
                                           static_cast<int>(problem.line), problem.text.c_str()));
        break;
      case Problem::kTooManyDoubleStars:
        lines.push_back(core::StringPrintf(core::Tr("%s line %d has more than %d \"**\" and was left out: %s"),
                                           file.c_str(), static_cast<int>(problem.line),
                                           static_cast<int>(index::IgnoreFile::kMaxDoubleStars), problem.text.c_str()));
        break;
      case Problem::kTooManyRules:
        lines.push_back(core::StringPrintf(
            core::TrN("%s: only the first %d rules apply; %d rule from line %d on was left out",
                      "%s: only the first %d rules apply; %d rules from line %d on were left out",
                      static_cast<unsigned long>(problem.count)),
            file.c_str(), static_cast<int>(index::IgnoreFile::kMaxRules), static_cast<int>(problem.count),
            static_cast<int>(problem.line)));
        break;
      case Problem::kTooManyWildcardRules:
        lines.push_back(core::StringPrintf(
            core::TrN("%s: only the first %d rules with wildcards apply; %d rule with wildcards from line %d on "
                      "was left out",
                      "%s: only the first %d rules with wildcards apply; %d rules with wildcards from line %d on "
                      "were left out",
                      static_cast<unsigned long>(problem.count)),
            file.c_str(), static_cast<int>(index::IgnoreFile::kMaxWildcardRules), static_cast<int>(problem.count),
            static_cast<int>(problem.line)));
        break;
    }
  }
  // For example, problemCount 7 with 5 problems listed adds "2 more lines left out".
  if (report.problemCount > report.problems.size()) {
    const size_t more = report.problemCount - report.problems.size();
    lines.push_back(core::StringPrintf(
        core::TrN("%s: %d more line left out", "%s: %d more lines left out", static_cast<unsigned long>(more)),
        file.c_str(), static_cast<int>(more)));
  }
  return lines;
}

std::string ProblemText(const RelationState& r) {
  return reasons::PassProblemText(static_cast<core::PassProblem>(r.problem), r.peerError, r.failedCount, r.peerName);
}

// Writes a single JSON object with a "relations" array and a "trees" array, ended by a newline.
void PrintStatusJson(const ServiceState& state, std::ostream& out) {
  out << "{\"relations\": [";
  for (size_t i = 0; i < state.relations.size(); ++i) {
    const RelationState& r = state.relations[i];
    out << (i == 0 ? "" : ", ") << "{\"id\": " << r.id << ", \"running\": " << JsonBool(r.running)
        << ", \"queued\": " << JsonBool(r.queued) << ", \"pending_files\": " << r.pendingFiles
        << ", \"pending_bytes\": " << r.pendingBytes << ", \"last_pass_end\": " << r.lastPassEnd
        << ", \"last_pass_ok\": " << JsonBool(r.lastPassOk) << ", \"paused\": " << JsonBool(r.paused)
        << ", \"local_path\": " << JsonString(r.localRoot)
        << ", \"peer_name\": " << JsonString(r.peerName) << ", \"reason\": ";
    const char* key = ProblemKey(r.problem);
    out << (key == nullptr ? std::string("null") : JsonString(key));
    // peer_error appears only for a refused pass; for other kinds the key is absent, not zero.
    if (r.problem == LastPassProblem::kRefused) out << ", \"peer_error\": " << r.peerError;
    out << ", \"failed_count\": " << r.failedCount << ", \"failed_items\": [";
    for (size_t j = 0; j < r.failedItems.size(); ++j) {
      out << (j == 0 ? "" : ", ") << "{\"path\": " << JsonString(r.failedItems[j].path)
          << ", \"reason\": " << JsonString(r.failedItems[j].reason) << "}";
    }
    out << "]";
    const auto ignore = state.ignoreReports.find(r.localTreeUuid);
    // The ignore_file key appears only when the folder has a report. Links sharing a folder each
    // carry the same report.
    if (ignore != state.ignoreReports.end()) out << ", \"ignore_file\": " << IgnoreReportJson(ignore->second);
    out << "}";
  }
  out << "], \"trees\": [";
  for (size_t i = 0; i < state.trees.size(); ++i) {
    out << (i == 0 ? "" : ", ") << "{\"tree_uuid\": " << JsonString(state.trees[i].treeUuid)
        << ", \"root\": " << JsonString(state.trees[i].root)
        << ", \"indexing\": " << state.trees[i].indexing << "}";
  }
  out << "]}\n";
}

void PrintStatusText(const ServiceState& state, std::ostream& out) {
  // This summary covers all trees and links and comes before any table.
  if (Idle(state, {})) out << core::Tr("no task is running") << "\n";
  for (const TreeState& t : state.trees) {
    // A tree whose root is gone is shown by its uuid.
    const std::string where = TerminalText(t.root.empty() ? t.treeUuid : t.root);
    out << core::StringPrintf(core::Tr("indexing %lld items in %s"), static_cast<long long>(t.indexing),
                              where.c_str())
        << "\n";
  }
  if (state.relations.empty()) return;
  // One line per link under a header, then why an incomplete pass was
  // incomplete and the items it could not apply, indented under it.
  out << core::Tr("FOLDER") << "\t" << core::Tr("PEER") << "\t" << core::Tr("STATE") << "\t" << core::Tr("PENDING")
      << "\t" << core::Tr("LAST PASS") << "\n";
  std::vector<std::string> folders;  // whose ignore file was said already
  for (const RelationState& r : state.relations) {
    // A peer without a name is shown by its remote tree uuid.
    out << TerminalText(r.localRoot) << "\t" << TerminalText(r.peerName.empty() ? r.remoteTreeUuid : r.peerName)
        << "\t" << StateText(r) << "\t" << PendingText(r) << "\t" << LastPassText(r) << "\n";
    const auto ignore = state.ignoreReports.find(r.localTreeUuid);
    // A folder's ignore-file lines appear once, under the first of its links.
    if (ignore != state.ignoreReports.end() &&
        std::find(folders.begin(), folders.end(), r.localTreeUuid) == folders.end()) {
      folders.push_back(r.localTreeUuid);
      for (const std::string& line : IgnoreReportLines(ignore->second)) out << "  " << TerminalText(line) << "\n";
    }
    // The reason lines are shown only when a pass has ended incomplete with a known reason.
    if (r.lastPassEnd == 0 || r.lastPassOk || r.problem == LastPassProblem::kNone) continue;
    out << "  " << TerminalText(ProblemText(r)) << "\n";
    for (const FailedPath& item : r.failedItems) {
      out << "    " << TerminalText(item.path) << ": " << TerminalText(item.reason) << "\n";
    }
    // For example, failedCount 12 with 5 items listed prints "and 7 more".
    const int32_t unlisted = r.failedCount - static_cast<int32_t>(r.failedItems.size());
    if (unlisted > 0) {
      out << "    "
          << core::StringPrintf(core::TrN("and %d more", "and %d more", static_cast<unsigned long>(unlisted)),
                                static_cast<int>(unlisted))
          << "\n";
    }
  }
}

// The value is divided by 1024 for each step. For example, 1536 gives "1.5KB/s", since WithUnit
// adds the unit with no space. Everything past the GB step is shown in TB/s.
std::string SpeedText(double speed) {
  if (speed < 1024) return WithUnit(speed, core::Tr("B/s"));
  speed /= 1024;
  if (speed < 1024) return WithUnit(speed, core::Tr("KB/s"));
  speed /= 1024;
  if (speed < 1024) return WithUnit(speed, core::Tr("MB/s"));
  speed /= 1024;
  if (speed < 1024) return WithUnit(speed, core::Tr("GB/s"));
  return WithUnit(speed / 1024, core::Tr("TB/s"));
}

// For example, 3725 s gives "1h 2m" and 90000 s gives "1d 1h". Three days or more give a fixed
// text with no number.
std::string TimeText(uint64_t seconds) {
  char text[64];
  if (seconds < 60) {
    std::snprintf(text, sizeof text, core::Tr("%ds"), static_cast<int>(seconds));
  } else if (seconds < 3600) {
    std::snprintf(text, sizeof text, core::Tr("%dm %ds"), static_cast<int>(seconds / 60),
                  static_cast<int>(seconds % 60));
  } else if (seconds < 86400) {
    std::snprintf(text, sizeof text, core::Tr("%dh %dm"), static_cast<int>(seconds / 3600),
                  static_cast<int>(seconds % 3600 / 60));
  } else if (seconds < 3 * 86400) {
    std::snprintf(text, sizeof text, core::Tr("%dd %dh"), static_cast<int>(seconds / 86400),
                  static_cast<int>(seconds % 86400 / 3600));
  } else {
    return core::Tr("a while, please be patient");
  }
  return text;
}

// The time left is bytes divided by rate, truncated to whole seconds. For example, 5000 bytes at
// 1000 B/s gives 5 s. Under one second it is 0, and only the speed is shown.
std::string ProgressLine(int64_t files, int64_t bytes, double bytesPerSecond) {
  char text[160];
  const uint64_t left = bytesPerSecond > 0 ? static_cast<uint64_t>(static_cast<double>(bytes) / bytesPerSecond) : 0;
  // No files left reads as no task running, whatever bytes remain.
  if (files <= 0) return core::Tr("no task is running");
  const auto count = static_cast<unsigned long>(files);
  if (left != 0 && bytesPerSecond > 0) {
    std::snprintf(text, sizeof text, core::TrN("syncing %d file, %s, %s left", "syncing %d files, %s, %s left", count),
                  static_cast<int>(files), SpeedText(bytesPerSecond).c_str(), TimeText(left).c_str());
  } else if (bytesPerSecond > 0) {
    std::snprintf(text, sizeof text, core::TrN("syncing %d file at %s", "syncing %d files at %s", count),
                  static_cast<int>(files), SpeedText(bytesPerSecond).c_str());
  } else {
    std::snprintf(text, sizeof text, core::TrN("syncing %d file", "syncing %d files", count), static_cast<int>(files));
  }
  return text;
}

}  // namespace morvex::ctl
