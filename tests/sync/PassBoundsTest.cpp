// What a trusted peer cannot make a pass do: fill the disk with a file that
// does not fit, go on writing after the disk refused, hold an endless
// listing, fetch a file whose data never matches every 30 s for ever, or
// tell the same unusable name at every pass.
#include <sys/mount.h>
#include <sys/statvfs.h>

#include <atomic>
#include <cerrno>
#include <chrono>
#include <cstring>
#include <future>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include "core/BroadcastService.h"
#include "index/FileUtils.h"
#include "index/QoFile.h"
#include "protocol/ProtectedMsg.h"
#include "protocol/ZmqSocket.h"
#include "reasons/PassProblemText.h"
#include "sync/SyncFixture.h"

namespace morvex::sync {
namespace {

using namespace std::chrono_literals;
constexpr int64_t kMiB = 1024 * 1024;

// The names the passes tell the interfaces they skipped.
class SkippedNames final : public core::CBroadcastReceiver {
 public:
  SkippedNames() { core::CBroadcastService::Instance().Register(core::BM_INVALID_NAME, this); }
  ~SkippedNames() override { core::CBroadcastService::Instance().Unregister(core::BM_INVALID_NAME, this); }
  bool OnReceive(int, const std::any& parameter) override {
    std::lock_guard lock(mutex_);
    told_.push_back(std::any_cast<core::PathEvent>(parameter).path);
    return true;
  }
  std::vector<std::string> Told() {
    std::lock_guard lock(mutex_);
    return told_;
  }

 private:
  std::mutex mutex_;
  std::vector<std::string> told_;
};

// A small tmpfs mounted over a folder for the test's length.
class SmallDisk {
 public:
  SmallDisk(const std::string& at, int64_t bytes) : at_(at) {
    const std::string options = "size=" + std::to_string(bytes);
    mounted_ = ::mount("tmpfs", at.c_str(), "tmpfs", MS_NOSUID | MS_NODEV, options.c_str()) == 0;
    if (!mounted_) error_ = errno;
  }
  ~SmallDisk() {
    if (mounted_) ::umount2(at_.c_str(), MNT_DETACH);
  }
  SmallDisk(const SmallDisk&) = delete;
  SmallDisk& operator=(const SmallDisk&) = delete;
  bool Mounted() const { return mounted_; }
  int Error() const { return error_; }

 private:
  std::string at_;
  bool mounted_ = false;
  int error_ = 0;
};

// The passes of one relation as the router runs them: one memory across
// them, on a clock the test moves.
class PassBoundsTest : public SyncFixture {
 protected:
  std::unique_ptr<CSyncDir> RememberingPass(const PassLimits& limits = {}) {
    auto relation = std::make_unique<CSyncDir>(syncId_);
    relation->SetMemory(memory_);
    EXPECT_TRUE(relation->RunPass(*peer_, limits));
    return relation;
  }

  // The reason the report gives for `relative` in the local tree; empty
  // when it names no such item.
  std::string ReasonFor(const CSyncDir& relation, const std::string& relative) {
    for (const core::FailedItem& item : relation.Report().items) {
      if (item.path == At(localRoot_, relative)) return item.reason;
    }
    return {};
  }

  // A record of the peer's that no indexer would write: any length, any SHA-1.
  void InsertPeerRecord(const std::string& relative, int64_t length) {
    index::FileInfo info;
    info.valid = true;
    info.kind = index::FileKind::kRegular;
    info.length = length;
    store::COperationList list;
    index::CQoFileBuilder(At(peerRoot_, relative), std::string(40, 'a'), index::LocalTree::ByRoot(peerRoot_).Id(),
                          0644, 0, info)
        .AppendInsert(list);
    Resolver().ApplyBatch(store::kAuthority, list);
  }

  std::chrono::steady_clock::time_point now_{std::chrono::hours(1)};
  std::shared_ptr<CRelationMemory> memory_ = std::make_shared<CRelationMemory>([this] { return now_; });
};

bool Contains(const std::string& text, const std::string& part) { return text.find(part) != std::string::npos; }

// A peer whose listing never ends: every page it is asked for is full, of
// new files with ever higher usns; or, in kEmptyMore, every page is empty
// and says there is more, a little further on.
class EndlessListingTest : public PassBoundsTest {
 protected:
  EndlessListingTest() { startRouter_ = false; }

  void TearDown() override {
    stop_ = true;
    if (server_.joinable()) server_.join();
    PassBoundsTest::TearDown();
  }

  void StartEndlessPeer() {
    std::promise<bool> bound;
    std::future<bool> listening = bound.get_future();
    server_ = std::thread([this, &bound] { Serve(bound); });
    ASSERT_TRUE(listening.get());
  }

  std::atomic<int> pages_{0};
  enum Pages { kFull, kEmptyMore, kCutShortOnce };
  Pages kind_ = kFull;

 private:
  void Serve(std::promise<bool>& bound) {
    const auto self = config_.Snapshot();
    protocol::ZmqSocket router(zmq_, ZMQ_ROUTER);
    const bool listening = router.Bind("tcp://127.0.0.1:" + std::to_string(self->routePort));
    bound.set_value(listening);
    if (!listening) return;
    protocol::CMsgSender sender(router, self->deviceUuid, self->privateKey, self->publicKey);
    int64_t usn = 0;
    while (!stop_) {
      if (!router.WaitForInput(50)) continue;
      protocol::ZmqFrame identity;
      protocol::ZmqFrame empty;
      protocol::CInMsg in(*keys_);
      qo::MsgFindRequest find;
      if (!router.RecvFrame(identity) || !router.RecvFrame(empty) || !in.Recv(router, false, 1000) ||
          in.Code() != qo::MC_FIND_REQUEST || !find.ParseFromString(in.Body())) {
        continue;
      }
      qo::MsgFindResponse page;
      page.add_uuids(peerTree_);
      // kCutShortOnce: one folder a page, the first page ended early for
      // time and looking on past usns that it passed over.
      const int32_t records = kind_ == kFull ? find.limit() : kind_ == kCutShortOnce && pages_ < 2 ? 1 : 0;
      if (kind_ == kEmptyMore) {
        usn += 10;
        page.set_more(true);
        page.set_listed_to(usn);
      }
      for (int32_t i = 0; i < records; ++i) {
        qo::Stat& stat = *page.add_stats();
        ++usn;
        stat.set_path("/endless/f" + std::to_string(usn));
        stat.set_type(kind_ == kCutShortOnce ? qo::DIR : qo::REG);
        stat.set_status(qo::NORMAL);
        stat.add_vclock(static_cast<int32_t>(usn));
        stat.set_length(1);
        stat.set_mtime(1);
        stat.set_sha1(std::string(40, 'b'));
        stat.set_usn(usn);
      }
      if (kind_ == kCutShortOnce && pages_ == 0) {
        page.set_more(true);
        page.set_listed_to(usn + 5);
        usn += 5;
      }
      ++pages_;
      router.SendFrame(identity.ToString(), true);
      router.SendFrame(nullptr, 0, true);
      sender.Send(qo::MC_FIND_RESPONSE, &page, false);
    }
  }

  std::atomic<bool> stop_{false};
  std::thread server_;
};

TEST_F(EndlessListingTest, StopsAtTheRecordLimitWithNothingApplied) {
  StartEndlessPeer();
  PassLimits limits;
  limits.pageSize = 1000;
  limits.maxRecords = 20'000;

  CSyncDir relation(syncId_);
  EXPECT_FALSE(relation.RunPass(*peer_, limits));
  EXPECT_EQ(relation.Report().problem, core::PassProblem::kListingTooLong);
  EXPECT_EQ(reasons::PassProblemText(core::PassProblem::kListingTooLong, 0, 0, "host2"),
            "host2 listed more changes than one pass can hold; nothing was applied");
  EXPECT_EQ(pages_.load(), 21) << "the page that passed the limit was the last one asked for";
  EXPECT_FALSE(index::PathExists(At(localRoot_, "endless")));
}

TEST_F(EndlessListingTest, EmptyPagesThatSayThereIsMoreStopAtThePageLimit) {
  kind_ = kEmptyMore;
  StartEndlessPeer();
  PassLimits limits;
  limits.maxPages = 30;

  CSyncDir relation(syncId_);
  EXPECT_FALSE(relation.RunPass(*peer_, limits));
  EXPECT_EQ(relation.Report().problem, core::PassProblem::kListingTooLong);
  EXPECT_EQ(pages_.load(), 30);
}

// A page the peer ended early is followed by the next one, from where the
// first said it looked to, and the listing ends with a short page.
TEST_F(EndlessListingTest, APageCutShortIsFollowedFromWhereItLookedTo) {
  kind_ = kCutShortOnce;
  StartEndlessPeer();

  CSyncDir relation(syncId_);
  EXPECT_TRUE(relation.RunPass(*peer_, PassLimits{}));
  EXPECT_EQ(pages_.load(), 2) << "one cut short, then a short page that ends the listing";
  EXPECT_TRUE(index::PathExists(At(localRoot_, "endless/f1")));
  EXPECT_TRUE(index::PathExists(At(localRoot_, "endless/f7")));
}

TEST_F(PassBoundsTest, AFileLargerThanTheFreeSpaceIsRefusedUnwrittenNamedAndWaitsItsTurn) {
  test::WriteFile(At(peerRoot_, "fine.txt"), "fine");
  IndexPaths(peerRoot_, {"fine.txt"});
  InsertPeerRecord("huge.bin", int64_t{1} << 50);  // 1 PiB

  const auto first = RememberingPass();
  EXPECT_FALSE(first->Complete());
  EXPECT_EQ(first->Report().problem, core::PassProblem::kItemsFailed);
  const std::string reason = ReasonFor(*first, "huge.bin");
  EXPECT_TRUE(Contains(reason, "does not fit in the free space")) << reason;
  EXPECT_TRUE(Contains(reason, "tried again in 30 s")) << reason;
  EXPECT_EQ(test::ReadFile(At(localRoot_, "fine.txt")), "fine");
  EXPECT_FALSE(index::PathExists(At(localRoot_, "huge.bin.~morvex")));

  // Ten seconds on it is still waiting: not asked for again.
  now_ += 10s;
  const auto second = RememberingPass();
  EXPECT_TRUE(Contains(ReasonFor(*second, "huge.bin"), "tried again in 20 s")) << ReasonFor(*second, "huge.bin");
}

TEST_F(PassBoundsTest, AWriteTheDiskRefusesStopsTheFetchAndLeavesNoTemporaryFile) {
  if (::geteuid() != 0) GTEST_SKIP() << "mounting a small tmpfs needs root";
  SmallDisk disk(localRoot_, 2 * kMiB);
  if (!disk.Mounted()) GTEST_SKIP() << "no tmpfs here: " << std::strerror(disk.Error());
  test::WriteFile(At(peerRoot_, "big.bin"), std::string(6 * kMiB, 'b'));
  test::WriteFile(At(peerRoot_, "small.txt"), "small");
  IndexAll(peerRoot_);
  PassLimits limits;
  // The free-space check would refuse big.bin unwritten: told there is
  // room, the fetch meets the full disk itself.
  limits.fetch.diskSpace = [](const std::string&) { return DiskSpace{1, int64_t{1} << 40, int64_t{1} << 41}; };

  const auto first = RememberingPass(limits);
  EXPECT_FALSE(first->Complete());
  const std::string reason = ReasonFor(*first, "big.bin");
  EXPECT_TRUE(Contains(reason, std::strerror(ENOSPC))) << reason;
  EXPECT_TRUE(Contains(reason, "tried again in 30 s")) << reason;
  EXPECT_FALSE(index::PathExists(At(localRoot_, "big.bin.~morvex")));
  EXPECT_FALSE(index::PathExists(At(localRoot_, "big.bin")));
  struct statvfs space {};
  ASSERT_EQ(::statvfs(localRoot_.c_str(), &space), 0);
  EXPECT_GT(static_cast<int64_t>(space.f_bavail * space.f_frsize), 2 * kMiB * 9 / 10) << "the space came back";

  // The next pass takes what fits; the file that did not waits its turn.
  const auto second = RememberingPass(limits);
  EXPECT_EQ(test::ReadFile(At(localRoot_, "small.txt")), "small");
  EXPECT_TRUE(Contains(ReasonFor(*second, "big.bin"), "tried again in 30 s")) << ReasonFor(*second, "big.bin");
}

TEST_F(PassBoundsTest, AListingPastTheRecordLimitEndsThePassWithNothingApplied) {
  EXPECT_EQ(PassLimits{}.maxRecords, kMaxPassRecords);
  for (int i = 0; i < 11; ++i) test::WriteFile(At(peerRoot_, "f" + std::to_string(i)), "data");
  IndexAll(peerRoot_);
  PassLimits limits;
  limits.pageSize = 4;  // the records held add up across pages

  limits.maxRecords = 10;
  CSyncDir tooLong(syncId_);
  EXPECT_FALSE(tooLong.RunPass(*peer_, limits));
  EXPECT_EQ(tooLong.Report().problem, core::PassProblem::kListingTooLong);
  EXPECT_FALSE(index::PathExists(At(localRoot_, "f0")));

  limits.maxRecords = 11;
  CSyncDir fits(syncId_);
  EXPECT_TRUE(fits.RunPass(*peer_, limits));
  EXPECT_TRUE(fits.Complete());
  EXPECT_TRUE(index::PathExists(At(localRoot_, "f10")));
}

TEST_F(PassBoundsTest, AFileWhoseDataNeverMatchesBacksOffIsGivenUpAndANewRecordStartsAfresh) {
  test::WriteFile(At(peerRoot_, "racy.txt"), "first version");
  IndexAll(peerRoot_);
  // Rewritten after indexing with the same length: the served bytes no
  // longer match the listed fingerprint.
  test::WriteFile(At(peerRoot_, "racy.txt"), "other version");

  for (int failure = 1; failure < CRelationMemory::kFetchTries; ++failure) {
    SCOPED_TRACE(failure);
    const auto tried = RememberingPass();
    const std::chrono::seconds wait = CRelationMemory::RetryWait(failure);
    const std::string reason = ReasonFor(*tried, "racy.txt");
    EXPECT_TRUE(Contains(reason, "did not match the checksum")) << reason;
    EXPECT_TRUE(Contains(reason, "tried again in " + std::to_string(wait.count()) + " s")) << reason;
    EXPECT_FALSE(tried->OnlySettledLeft());
    // A second before its turn the file is not fetched: its wait runs on.
    now_ += wait - 1s;
    const auto early = RememberingPass();
    EXPECT_TRUE(Contains(ReasonFor(*early, "racy.txt"), "tried again in 1 s")) << ReasonFor(*early, "racy.txt");
    now_ += 1s;
  }
  const auto last = RememberingPass();
  EXPECT_TRUE(Contains(ReasonFor(*last, "racy.txt"), "not tried again until the file changes"))
      << ReasonFor(*last, "racy.txt");
  EXPECT_TRUE(last->OnlySettledLeft());
  now_ += 24h;
  EXPECT_TRUE(RememberingPass()->OnlySettledLeft());
  EXPECT_FALSE(index::PathExists(At(localRoot_, "racy.txt")));

  // The peer's new record of the file is fetched at once.
  IndexPaths(peerRoot_, {"racy.txt"});
  const auto changed = RememberingPass();
  EXPECT_TRUE(changed->Complete());
  EXPECT_EQ(test::ReadFile(At(localRoot_, "racy.txt")), "other version");
}

TEST_F(PassBoundsTest, NamesThisDeviceCannotTakeAreToldOnceAndLeaveOnlySettledItems) {
  test::WriteFile(At(peerRoot_, "fine.txt"), "fine");
  IndexAll(peerRoot_);
  const std::string longName(256, 'x');
  const std::string notUtf8 = "caf\xe9.txt";  // Latin-1
  for (const std::string& name : {longName, notUtf8}) {
    index::FileInfo info;
    info.valid = true;
    info.kind = index::FileKind::kRegular;
    info.length = 4;
    store::COperationList list;
    index::CQoFileBuilder(At(peerRoot_, name), "0000", index::LocalTree::ByRoot(peerRoot_).Id(), 0644, 0, info)
        .AppendInsert(list);
    Resolver().ApplyBatch(store::kAuthority, list);
  }
  SkippedNames skipped;

  for (int pass = 0; pass < 3; ++pass) {
    SCOPED_TRACE(pass);
    const auto relation = RememberingPass();
    EXPECT_FALSE(relation->Complete());
    EXPECT_TRUE(relation->OnlySettledLeft());
    const core::PassReport report = relation->Report();
    EXPECT_EQ(report.problem, core::PassProblem::kItemsFailed);
    EXPECT_EQ(report.itemCount, 2);
    EXPECT_EQ(ReasonFor(*relation, longName), "name not valid here, skipped");
    EXPECT_EQ(ReasonFor(*relation, notUtf8), "name not valid here, skipped");
  }
  EXPECT_EQ(test::ReadFile(At(localRoot_, "fine.txt")), "fine");
  const std::vector<std::string> told = skipped.Told();
  EXPECT_EQ(told.size(), 2u) << ::testing::PrintToString(told);
}

}  // namespace
}  // namespace morvex::sync
