// What a sync pass holds per changed record between its listing and its
// batches, measured in one run for the two forms a record can take there:
// the file object a batch acts on (CMorvexFile: full path, temporary file
// name, local record), as passes kept it for every record until their end,
// and the compact record a pass keeps now (PassRecord). Records arrive as
// the listing reads them: pages of 5,000 Stats parsed from the wire, their
// clocks mapped and their local records looked up in a real store. With
// --local every path has a local record first (a pass of updates).
//   pass_memory_driver METADIR [RECORDS] [--local]
#include <malloc.h>
#include <sys/stat.h>

#include <cstdio>
#include <cstring>
#include <fstream>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "index/QoFile.h"
#include "index/Tree.h"
#include "index/UsnAllocator.h"
#include "index/VectorClock.h"
#include "store/ContentResolver.h"
#include "sync/ListingPage.h"
#include "sync/MorvexFile.h"
#include "sync/PassRecord.h"
#include "sync/SyncDir.h"

namespace {

using namespace morvex;

constexpr int kPageSize = 5000;
constexpr int kPerFolder = 1000;
const std::string kPeerTree = "0d7c8a3e-1b2c-4d5e-8f60-00000000000a";

// A value of /proc/self/status in bytes ("VmHWM", "VmRSS").
long long StatusBytes(const char* key) {
  std::ifstream status("/proc/self/status");
  std::string line;
  while (std::getline(status, line)) {
    if (line.rfind(key, 0) == 0) return std::stoll(line.substr(std::strlen(key) + 1)) * 1024;
  }
  return 0;
}

// Lets the peak RSS start again from the current RSS.
void ResetPeak() { std::ofstream("/proc/self/clear_refs") << "5"; }

std::string WirePath(int i) {
  char text[32];
  std::snprintf(text, sizeof text, "/d%d/f%03d", i / kPerFolder, i % kPerFolder);
  return text;
}

std::string Sha1Of(int i) {
  char text[48];
  std::snprintf(text, sizeof text, "%08x%032x", i, 0x5eed);
  return text;
}

// One listing page as the peer sends it: records [first, first + count).
std::string Page(int first, int count) {
  qo::MsgFindResponse page;
  page.add_uuids(kPeerTree);
  for (int i = first; i < first + count; ++i) {
    qo::Stat& stat = *page.add_stats();
    stat.set_path(WirePath(i));
    stat.set_type(qo::REG);
    stat.set_status(qo::NORMAL);
    stat.add_vclock(1);
    stat.set_length(100);
    stat.set_mtime(1700000000LL + i);
    stat.set_sha1(Sha1Of(i));
    stat.set_usn(i + 1);
    stat.set_win_attr(0);
    stat.set_unix_attr(0644);
  }
  return page.SerializeAsString();
}

// Local records of every path, older than the peer's (local_clock 1).
void StoreLocalRecords(int32_t treeId, const std::string& root, int records) {
  for (int first = 0; first < records; first += kPageSize) {
    store::COperationList list;
    for (int i = first; i < std::min(records, first + kPageSize); ++i) {
      index::FileInfo info;
      info.valid = true;
      info.kind = index::FileKind::kRegular;
      info.unix_attr = 0644;
      info.mtime = 1600000000LL;
      info.length = 90;
      index::CQoFileBuilder(root + WirePath(i), std::string(40, '0'), treeId, 0644, 0, info).AppendInsert(list);
    }
    store::CContentResolver::Instance().ApplyBatch(store::kAuthority, list);
  }
}

// Reads every page as the listing does and hands each placed record, with
// its mapped clock and full path, to `keep`.
void List(int32_t treeId, const std::string& root, int records,
          const std::function<void(const qo::Stat&, std::string, const index::CVectorClock&)>& keep) {
  for (int first = 0; first < records; first += kPageSize) {
    qo::MsgFindResponse page;
    if (!sync::DecodeListingPage(Page(first, std::min(kPageSize, records - first)), page)) return;
    const std::vector<std::string> uuids(page.uuids().begin(), page.uuids().end());
    const index::ClockIndexMap map = index::MapClockUuids(treeId, uuids);
    for (const qo::Stat& stat : page.stats()) {
      sync::ListedPlace place = sync::PlaceOfRecord(root, stat);
      if (place.kind != sync::ListedPlace::kLocal) continue;
      keep(stat, std::move(place.fullPath), index::CVectorClock(map, stat.vclock()));
    }
  }
}

struct Measure {
  long long heapBefore = static_cast<long long>(mallinfo2().uordblks);
  long long rssBefore = StatusBytes("VmRSS:");
  void Print(const char* form, int records) const {
    const double heap = static_cast<double>(static_cast<long long>(mallinfo2().uordblks) - heapBefore) / records;
    const double peak = static_cast<double>(StatusBytes("VmHWM:") - rssBefore) / records;
    std::printf("%-28s heap held %6.0f B/record   peak RSS %6.0f B/record\n", form, heap, peak);
  }
};

}  // namespace

int main(int argc, char** argv) {
  if (argc < 2) {
    std::fprintf(stderr, "usage: %s METADIR [RECORDS] [--local]\n", argv[0]);
    return 2;
  }
  const std::string metadir = argv[1];
  const int records = argc > 2 && argv[2][0] != '-' ? std::stoi(argv[2]) : 100000;
  const bool withLocal = std::string(argv[argc - 1]) == "--local";
  if (!store::InitContentFramework(metadir)) return 1;
  index::CUsnAllocator usn("bench-device");
  index::CUsnAllocator::Install(&usn);
  const std::string root = metadir + "/tree";
  ::mkdir(root.c_str(), 0755);
  index::CreateTree("0d7c8a3e-1b2c-4d5e-8f60-000000000002", root, "0d7c8a3e-1b2c-4d5e-8f60-000000000003", "bench");
  const int32_t treeId = index::LocalTree::ByRoot(root).Id();
  if (withLocal) StoreLocalRecords(treeId, root, records);
  std::printf("records %d, %s\n", records, withLocal ? "each with a local record" : "all new here");

  int32_t escapes = 0;
  {
    malloc_trim(0);
    ResetPeak();
    const Measure measure;
    std::vector<std::unique_ptr<sync::CMorvexFile>> files;
    List(treeId, root, records, [&](const qo::Stat& stat, std::string fullPath, const index::CVectorClock& clock) {
      auto file = std::make_unique<sync::CMorvexFile>(treeId, root, std::move(fullPath), stat, clock, &escapes);
      file->LoadLocal();
      files.push_back(std::move(file));
    });
    measure.Print("file objects (CMorvexFile):", records);
  }
  {
    malloc_trim(0);
    ResetPeak();
    const Measure measure;
    sync::PassRecords kept;
    List(treeId, root, records, [&](const qo::Stat& stat, std::string fullPath, const index::CVectorClock& clock) {
      sync::PassRecord record(stat, clock);
      index::CQoFile local;
      if (local.LoadByPath(treeId, fullPath)) record.SetLocal(local);
      kept.push_back(std::move(record));
    });
    measure.Print("compact records (PassRecord):", records);
  }
  std::printf("sizeof CMorvexFile %zu, PassRecord %zu, CQoFile %zu\n", sizeof(sync::CMorvexFile),
              sizeof(sync::PassRecord), sizeof(index::CQoFile));
  index::CUsnAllocator::Install(nullptr);
  store::ShutdownContentFramework();
  return 0;
}
