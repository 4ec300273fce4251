/*
 * Tests CFileFetcher against a fake peer running on a thread of this same device. The peer is a
 * ROUTER socket bound to the device's route port, and it holds each get request until a per-test
 * policy answers, refuses, forges or ignores it. TestFile implements IFetchFile over a CTempFile
 * and records whether the fetcher marked it ready or failed. FetcherTest opens a trusted channel
 * to this device's own Device row, so the fetcher's requests reach the fake peer. Most tests start
 * the peer with contents and a policy, run Fetch, then call Stop so the peer's thread is joined
 * before its request log, outcomes and temporary file bytes are checked.
 */
#include <fcntl.h>
#include <gtest/gtest.h>
#include <openssl/evp.h>
#include <sys/stat.h>

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <chrono>
#include <cstdint>
#include <deque>
#include <functional>
#include <future>
#include <map>
#include <memory>
#include <ostream>
#include <random>
#include <string>
#include <thread>
#include <vector>

#include "index/FileUtils.h"
#include "peer/DeviceChannel.h"
#include "peer/PeerFixture.h"
#include "protocol/Identity.h"
#include "protocol/ProtectedMsg.h"
#include "protocol/SslUtils.h"
#include "platform/UniqueFd.h"
#include "protocol/ZmqSocket.h"
#include "support/LogCapture.h"
#include "support/TempDir.h"
#include "sync/FileFetcher.h"
#include "sync/TempFile.h"

namespace morvex::sync {
namespace {

// Part size as the tests expect it: a 2.5 MiB file is asked for in three parts, at offsets 0, 1
// MiB and 2 MiB, with lengths 1, 1 and 0.5 MiB.
constexpr int64_t kMiB = 1024 * 1024;
// Tree uuid handed to the fetcher; the peer counts any request naming another tree as bad and
// never holds it.
constexpr const char* kTree = "0f0e0d0c-0b0a-4908-8706-050403020100";

// Bytes that differ from place to place, so data at a wrong offset shows.
std::string Bytes(int64_t size, uint32_t seed) {
  // A fixed seed gives the same bytes on every run, and different seeds give files with different
  // contents.
  std::mt19937 random(seed);
  std::string bytes(static_cast<size_t>(size), '\0');
  // Keeps only the low 8 bits of each 32-bit draw.
  for (char& byte : bytes) byte = static_cast<char>(random() & 0xffU);
  return bytes;
}

// Lowercase hex of the SHA-1 of data, two characters per digest byte (40 in all). A failed
// EVP_Digest is recorded as a test failure but does not stop the function.
std::string Sha1Hex(const std::string& data) {
  unsigned char digest[EVP_MAX_MD_SIZE];
  unsigned int size = 0;
  EXPECT_EQ(EVP_Digest(data.data(), data.size(), digest, &size, EVP_sha1(), nullptr), 1);
  static constexpr char kHex[] = "0123456789abcdef";
  std::string hex;
  for (unsigned int i = 0; i < size; ++i) {
    // High nibble first, so a digest byte 0xa5 becomes "a5".
    hex += kHex[digest[i] >> 4];
    hex += kHex[digest[i] & 0xfU];
  }
  return hex;
}

// One file of a batch, fetched into its temporary file below `root`;
// remembers the outcome the fetcher gave it.
class TestFile final : public IFetchFile {
 public:
  // The length and hash are taken from the content the peer will serve, so an empty content gives
  // length 0. The temporary file sits at root/name.
  TestFile(const test::TempDir& root, const std::string& name, std::string remotePath, const std::string& content)
      : temp_(CTreeFiles(root.Path()), root / name),
        remotePath_(std::move(remotePath)),
        length_(static_cast<int64_t>(content.size())),
        sha1_(Sha1Hex(content)) {}

  const std::string& TempPath() const override { return temp_.Path(); }
  int CreateTemp() override { return temp_.Create(); }
  int64_t Length() const override { return length_; }
  const std::string& RemotePath() const override { return remotePath_; }
  const std::string& Sha1() const override { return sha1_; }
  void FillStat(qo::Stat&) const override {}
  // Keeps the reason and error code so tests can compare them with FetchFailure values and errno
  // values such as ENOSPC.
  void SetFailed(FetchFailure why, int error) override {
    failure_ = why;
    error_ = error;
    Mark("failed");
  }
  void SetReady() override { Mark("ready"); }

  const std::string& Outcome() const { return outcome_; }
  FetchFailure Failure() const { return failure_; }
  int Error() const { return error_; }

 private:
  // Records only the first outcome; any later call turns it into "marked twice", so a test
  // expecting "ready" or "failed" also catches a file reported twice.
  void Mark(const char* outcome) { outcome_ = outcome_ == "untouched" ? outcome : "marked twice"; }

  CTempFile temp_;
  std::string remotePath_;
  int64_t length_;
  std::string sha1_;
  std::string outcome_ = "untouched";
  FetchFailure failure_ = FetchFailure::kNotFetched;
  int error_ = 0;
};

// A part request as the peer saw it.
struct Asked {
  // Copied from the request's path and part, so expected requests can be written as plain
  // literals.
  std::string path;
  int64_t offset;
  int32_t length;
  // The defaulted equality lets EXPECT_EQ compare whole vectors of requests; PrintTo below makes
  // gtest's failure output readable.
  bool operator==(const Asked&) const = default;
};

void PrintTo(const Asked& asked, std::ostream* out) {
  *out << "{" << asked.path << ", " << asked.offset << ", " << asked.length << "}";
}

// The peer: a ROUTER on this device's route port, on a thread of its own,
// serving parts of in-memory contents. Each request is held until the
// policy answers it (or never does); the policy is called after every
// request and after every quiet spell of kQuietMs without one.
class FakePeer {
 public:
  // The peer speaks with this device's uuid, keys and route port, because the fetcher is pointed
  // at this device.
  struct Self {
    protocol::ZmqContext& zmq;
    protocol::IKeyManager& keys;
    std::string uuid;
    std::string privateKey;
    std::string publicKey;
    uint16_t port;
  };
  using Policy = std::function<void(FakePeer&)>;

  // Blocks until Serve has tried to bind and reported the result through the promise, so
  // Listening() is valid once construction returns. If the bind fails, the thread ends at once.
  FakePeer(Self self, std::map<std::string, std::string> contents, Policy policy)
      : self_(std::move(self)), contents_(std::move(contents)), policy_(std::move(policy)) {
    std::future<bool> bound = bound_.get_future();
    thread_ = std::thread([this] { Serve(); });
    listening_ = bound.get();
  }
  FakePeer(const FakePeer&) = delete;
  FakePeer& operator=(const FakePeer&) = delete;
  ~FakePeer() { Stop(); }

  bool Listening() const { return listening_; }
  // The serve loop checks stop_ on each turn, so the join waits for at most one kQuietMs wait plus
  // one policy call. A second call does nothing, because the thread is no longer joinable.
  void Stop() {
    stop_ = true;
    if (thread_.joinable()) thread_.join();
  }

  // Length of the wait for input; a wait that times out counts as a quiet spell.
  static constexpr int kQuietMs = 50;

  // For the policy, on the peer's thread.
  bool Quiet() const { return quiet_; }
  // Counts every accepted request since the start, including those already answered.
  size_t Received() const { return asked_.size(); }
  const std::deque<qo::MsgGetRequest>& Held() const { return held_; }
  // Removes the request at index and returns a copy of it. at() throws if the index is out of
  // range.
  qo::MsgGetRequest Take(size_t index = 0) {
    qo::MsgGetRequest request = held_.at(index);
    held_.erase(held_.begin() + static_cast<std::ptrdiff_t>(index));
    return request;
  }
  // Content at the part's offset and length. at() throws for a path not in contents, and substr
  // stops at the end of the content.
  std::string Slice(const qo::MsgGetRequest& request) const {
    return contents_.at(request.path()).substr(static_cast<size_t>(request.part().offset()),
                                               static_cast<size_t>(request.part().length()));
  }
  // Echoes the transfer, tree, path and part of the request so the fetcher can match the answer to
  // what it asked.
  void Reply(const qo::MsgGetRequest& request, const std::string& data) {
    qo::MsgGetResponse response;
    response.set_transfer(request.transfer());
    response.set_tree_uuid(request.tree_uuid());
    response.set_path(request.path());
    *response.mutable_part() = request.part();
    response.set_part_data(data);
    Send(qo::MC_GET_RESPONSE, response);
  }
  // The part as a stranger would send it in this peer's name: signed with
  // another key.
  void ReplyForged(const qo::MsgGetRequest& request, const std::string& data) {
    // A fresh key pair on each call. The sender below gets this stranger's private key together
    // with the peer's uuid and public key.
    const protocol::ssl::KeyPairDer stranger = protocol::ssl::GenerateKeyPair();
    qo::MsgGetResponse response;
    response.set_transfer(request.transfer());
    response.set_tree_uuid(request.tree_uuid());
    response.set_path(request.path());
    *response.mutable_part() = request.part();
    response.set_part_data(data);
    protocol::CMsgSender forger(*router_, self_.uuid, stranger.privateDer, self_.publicKey);
    // The same routing envelope that Send writes: the requester's identity, then an empty
    // delimiter, both flagged as having more frames.
    router_->SendFrame(identity_, true);
    router_->SendFrame(nullptr, 0, true);
    forger.Send(qo::MC_GET_RESPONSE, &response, true);
  }
  // Sends an error carrying the part in place of the part's data.
  void Refuse(const qo::MsgGetRequest& request, qo::ErrorCode code) {
    qo::MsgGetError error;
    error.set_transfer(request.transfer());
    error.set_errcode(code);
    *error.mutable_part() = request.part();
    Send(qo::MC_GET_ERROR, error);
  }
  // Answers the held requests oldest first, each with its true slice.
  void AnswerAll() {
    while (!held_.empty()) {
      const qo::MsgGetRequest request = Take();
      Reply(request, Slice(request));
    }
  }

  // After Stop().
  const std::vector<Asked>& Requests() const { return asked_; }
  // The largest number of requests held at one time, which is the number the fetcher had in flight
  // unanswered.
  size_t MostHeld() const { return mostHeld_; }
  int BadRequests() const { return badRequests_; }

 private:
  // The socket and sender are locals of the peer thread. router_ and sender_ point at them only
  // while this function runs and are cleared before it returns.
  void Serve() {
    protocol::ZmqSocket router(self_.zmq, ZMQ_ROUTER);
    const bool bound = router.Bind("tcp://127.0.0.1:" + std::to_string(self_.port));
    bound_.set_value(bound);
    if (!bound) return;
    protocol::CMsgSender sender(router, self_.uuid, self_.privateKey, self_.publicKey);
    router_ = &router;
    sender_ = &sender;
    while (!stop_) {
      // With no input for kQuietMs, the policy runs once with Quiet() true, so a policy can wait
      // until the fetcher has stopped sending.
      if (!router.WaitForInput(kQuietMs)) {
        quiet_ = true;
        policy_(*this);
        quiet_ = false;
        continue;
      }
      protocol::ZmqFrame identity;
      protocol::ZmqFrame empty;
      protocol::CInMsg in(self_.keys);
      qo::MsgGetRequest request;
      // A message is held only if it has an identity frame followed by more frames, an empty
      // delimiter, a body CInMsg receives within 1000 ms, code MC_GET_REQUEST, a body that parses,
      // and kTree. Anything else is counted as bad and dropped.
      if (!router.RecvFrame(identity) || !identity.More() || !router.RecvFrame(empty) ||
          !in.Recv(router, false, 1000) || in.Code() != qo::MC_GET_REQUEST || !request.ParseFromString(in.Body()) ||
          request.tree_uuid() != kTree) {
        ++badRequests_;
        continue;
      }
      // Every reply goes to the identity of the most recent request, which is enough for the
      // single fetcher connection each test makes.
      identity_ = identity.ToString();
      asked_.push_back({request.path(), request.part().offset(), request.part().length()});
      held_.push_back(request);
      mostHeld_ = std::max(mostHeld_, held_.size());
      // The policy also runs after every accepted request, so it can answer at once.
      policy_(*this);
    }
    router_ = nullptr;
    sender_ = nullptr;
  }

  void Send(int code, const google::protobuf::MessageLite& body) {
    router_->SendFrame(identity_, true);
    router_->SendFrame(nullptr, 0, true);
    sender_->Send(code, &body, false);
  }

  Self self_;
  std::map<std::string, std::string> contents_;
  Policy policy_;
  // Fulfilled exactly once, in Serve, with the bind result.
  std::promise<bool> bound_;
  bool listening_ = false;
  // Atomic because the test thread sets it while the peer thread reads it. The fields below are
  // touched only by the peer thread until Stop has joined it.
  std::atomic<bool> stop_{false};
  std::thread thread_;
  // The peer thread's own.
  protocol::ZmqSocket* router_ = nullptr;
  protocol::CMsgSender* sender_ = nullptr;
  std::string identity_;
  bool quiet_ = false;
  std::deque<qo::MsgGetRequest> held_;
  std::vector<Asked> asked_;
  size_t mostHeld_ = 0;
  int badRequests_ = 0;
};

// The default policy: every request is answered with its true slice as soon as it arrives.
void AnswerAll(FakePeer& peer) { peer.AnswerAll(); }

// This device plays both sides: its own Device row (trusted, routed to its
// route port) names the peer the fetcher asks.
class FetcherTest : public peer::PeerFixture {
 protected:
  void SetUp() override {
    PeerFixture::SetUp();
    if (IsSkipped()) return;
    // Snapshot of this device's configuration, giving the uuid, keys and route port used for both
    // sides.
    self_ = config_.Snapshot();
  }

  std::unique_ptr<FakePeer> StartPeer(std::map<std::string, std::string> contents,
                                      FakePeer::Policy policy = AnswerAll) {
    auto peer = std::make_unique<FakePeer>(
        FakePeer::Self{zmq_, *keys_, self_->deviceUuid, self_->privateKey, self_->publicKey, self_->routePort},
        std::move(contents), std::move(policy));
    // A bind failure is reported as a test failure, but the peer is still returned.
    EXPECT_TRUE(peer->Listening());
    return peer;
  }

  CFileFetcher Fetcher(int silenceMs = 2000, const std::string& device = {}) {
    FetchLimits limits;
    limits.silenceMs = silenceMs;
    // An empty device means this device itself, whose Device row routes to the fake peer. No
    // transfer monitor is passed.
    return CFileFetcher(Peer(device.empty() ? self_->deviceUuid : device), nullptr, limits);
  }

  // The device asked, over a channel that lives as long as the test.
  FetchPeer Peer(const std::string& device) {
    // The FetchPeer refers to the channel, so each channel is kept for the whole test. unique_ptr
    // keeps the channel's address stable when the vector grows.
    channels_.push_back(std::make_unique<protocol::PeerChannel>(
        peer::OpenDeviceChannel(*peer_, device, peer::PeerKey::kTrusted)));
    return FetchPeer{*channels_.back(), kTree};
  }

  std::string Temp(const std::string& name) const { return temp_ / (name + ".~morvex"); }

  std::shared_ptr<const config::ConfigValues> self_;
  test::TempDir temp_;
  std::vector<std::unique_ptr<protocol::PeerChannel>> channels_;
};

TEST_F(FetcherTest, LargeFileComesInPartsWrittenAtTheirOffsets) {
  const std::string content = Bytes(5 * kMiB / 2, 1);
  TestFile file(temp_, "new/big", "new/big", content);  // its folder does not exist yet
  // Holds all three parts, then answers the last one first. The bytes can only come out right if
  // each part is written at its own offset, inside a folder the fetcher had to create.
  auto peer = StartPeer({{"new/big", content}}, [](FakePeer& server) {
    if (server.Received() < 3) return;
    while (!server.Held().empty()) {  // last part first
      const qo::MsgGetRequest request = server.Take(server.Held().size() - 1);
      server.Reply(request, server.Slice(request));
    }
  });

  EXPECT_TRUE(Fetcher().Fetch({&file}));
  peer->Stop();
  const std::vector<Asked> expected = {
      {"new/big", 0, kMiB}, {"new/big", kMiB, kMiB}, {"new/big", 2 * kMiB, kMiB / 2}};
  EXPECT_EQ(peer->Requests(), expected);
  EXPECT_EQ(peer->BadRequests(), 0);
  EXPECT_EQ(file.Outcome(), "ready");
  EXPECT_TRUE(test::ReadFile(file.TempPath()) == content);
}

// With 40 one-MiB files and a 32-part window, the window has to refill as answers come back.
TEST_F(FetcherTest, KeepsAtMostTheBudgetOfPartsInFlight) {
  constexpr size_t kFiles = 40;
  constexpr size_t kWindow = 32;  // 32 MiB of 1 MiB parts
  std::map<std::string, std::string> contents;
  std::vector<std::unique_ptr<TestFile>> files;
  std::vector<IFetchFile*> batch;
  for (size_t i = 0; i < kFiles; ++i) {
    const std::string name = "f" + std::to_string(i);
    contents[name] = Bytes(kMiB, static_cast<uint32_t>(100 + i));
    files.push_back(std::make_unique<TestFile>(temp_, name, name, contents[name]));
    batch.push_back(files.back().get());
  }
  // Nothing is answered until the window is full and the fetcher has gone
  // quiet; then one answer at a time, so each answer must free room for
  // exactly one more request (too few stalls the fetch into its silence,
  // too many overfills the window).
  auto peer = StartPeer(contents, [](FakePeer& server) {
    // Once all 40 requests have arrived, everything still held is answered.
    if (server.Received() == kFiles) {
      server.AnswerAll();
    } else if (server.Quiet() && server.Held().size() >= kWindow) {
      const qo::MsgGetRequest request = server.Take();
      server.Reply(request, server.Slice(request));
    }
  });

  EXPECT_TRUE(Fetcher().Fetch(batch));
  peer->Stop();
  // Exactly 32 at the peak: the window was filled and never overfilled.
  EXPECT_EQ(peer->MostHeld(), kWindow);
  EXPECT_EQ(peer->Requests().size(), kFiles);
  for (const auto& file : files) EXPECT_EQ(file->Outcome(), "ready") << file->RemotePath();
}

TEST_F(FetcherTest, EmptyFilesAreNeverAskedForAndEndReadyAndEmpty) {
  TestFile empty(temp_, "empty", "empty", "");
  TestFile small(temp_, "small", "small", "some data");
  TestFile unfoldered(temp_, "newdir/empty", "newdir/empty", "");  // its folder does not exist yet
  auto peer = StartPeer({{"small", "some data"}});

  // Only "small" is asked for, in a single 9-byte part; the two empty files never reach the peer.
  EXPECT_TRUE(Fetcher().Fetch({&empty, &small, &unfoldered}));
  peer->Stop();
  EXPECT_EQ(peer->Requests(), (std::vector<Asked>{{"small", 0, 9}}));
  EXPECT_EQ(small.Outcome(), "ready");
  for (const TestFile* file : {&empty, &unfoldered}) {
    SCOPED_TRACE(file->RemotePath());
    EXPECT_EQ(file->Outcome(), "ready");
    struct stat info {};
    // Each empty file still gets a temporary file of size 0, even in a folder that did not exist
    // before.
    ASSERT_EQ(::stat(file->TempPath().c_str(), &info), 0);
    EXPECT_EQ(info.st_size, 0);
  }
}

// Two fetches of one file at once: the second finds the first one's
// temporary file and fails that file alone; the first writer's bytes are
// neither truncated nor mixed with the second's.
TEST_F(FetcherTest, ATemporaryFileOfAnotherWriterFailsThatFileAndIsLeftAlone) {
  const std::string first = "the first writer's bytes";
  const std::string second = "another version";
  TestFile writing(temp_, "same", "same", first);
  // Creates the first writer's temporary file and keeps its descriptor open while writing its
  // bytes.
  const int held = writing.CreateTemp();
  ASSERT_GE(held, 0);
  ASSERT_EQ(::pwrite(held, first.data(), first.size(), 0), static_cast<ssize_t>(first.size()));
  // Same name, so the same temporary path as the first writer's file.
  TestFile same(temp_, "same", "same", second);
  TestFile other(temp_, "other", "other", second);
  auto peer = StartPeer({{"same", second}, {"other", second}});

  EXPECT_TRUE(Fetcher().Fetch({&same, &other}));
  peer->Stop();
  // The clashing file is never asked for.
  EXPECT_EQ(peer->Requests(), (std::vector<Asked>{{"other", 0, static_cast<int32_t>(second.size())}}));
  EXPECT_EQ(same.Outcome(), "failed");
  EXPECT_EQ(other.Outcome(), "ready");
  // The first writer's bytes are still there, unchanged.
  EXPECT_EQ(test::ReadFile(writing.TempPath()), first);
}

TEST_F(FetcherTest, DuplicateAndUnaskedRepliesAreIgnored) {
  const std::string content = Bytes(5 * kMiB / 2, 2);
  TestFile file(temp_, "f", "f", content);
  // Right after the first part, while the later ones are still due: the
  // same part again with other bytes, and a stretch never asked for.
  auto peer = StartPeer({{"f", content}}, [](FakePeer& server) {
    while (!server.Held().empty()) {
      const qo::MsgGetRequest request = server.Take();
      server.Reply(request, server.Slice(request));
      // Extra replies follow only the part at offset 0, while the other two parts are still due.
      if (request.part().offset() != 0) continue;
      for (int i = 0; i < 10; ++i) {
        // Ten times: the same part filled with 'x', plus an unasked 4096-byte stretch at offset
        // 4096 filled with 'y'. That makes 20 stray answers.
        server.Reply(request, std::string(static_cast<size_t>(request.part().length()), 'x'));
        qo::MsgGetRequest unasked = request;
        unasked.mutable_part()->set_offset(4096);
        unasked.mutable_part()->set_length(4096);
        server.Reply(unasked, std::string(4096, 'y'));
      }
    }
  });

  test::LogCapture log;
  EXPECT_TRUE(Fetcher().Fetch({&file}));
  peer->Stop();
  EXPECT_EQ(peer->Requests().size(), 3U);
  EXPECT_EQ(file.Outcome(), "ready");
  // The content matches only if none of the 'x' or 'y' bytes were written.
  EXPECT_TRUE(test::ReadFile(file.TempPath()) == content);
  // Twenty answers nobody waits for: dropped with one line at most (a
  // minute's throttle), and none of them an ERROR.
  EXPECT_LE(log.Count("no request waits for"), 1);
  EXPECT_FALSE(log.Has(google::GLOG_ERROR, "part"));
}

TEST_F(FetcherTest, AFileThatWouldNotFitIsRefusedBeforeItsTemporaryFileIsMade) {
  const std::map<std::string, std::string> contents = {
      {"big", Bytes(2 * kMiB, 11)}, {"small", Bytes(1000, 12)}, {"first", Bytes(kMiB, 13)}, {"second", Bytes(kMiB, 14)}};
  TestFile big(temp_, "big", "big", contents.at("big"));
  TestFile small(temp_, "small", "small", contents.at("small"));
  TestFile first(temp_, "first", "first", contents.at("first"));
  TestFile second(temp_, "second", "second", contents.at("second"));
  auto peer = StartPeer(contents);
  FetchLimits limits;
  // 1.5 MiB beyond what is kept free: small and first fit, big never, and
  // second no longer once first has its room.
  limits.diskSpace = [](const std::string&) {
    // The free space is the margin plus 1.5 MiB. Worked through in batch order: big (2 MiB) does
    // not fit; small (1000 bytes) fits; first (1 MiB) fits, leaving under 0.5 MiB; second (1 MiB)
    // then does not fit.
    return DiskSpace{7, FreeSpaceMargin(1024 * kMiB) + 3 * kMiB / 2, 1024 * kMiB};
  };
  CFileFetcher fetcher(Peer(self_->deviceUuid), nullptr, limits);

  EXPECT_TRUE(fetcher.Fetch({&big, &small, &first, &second}));
  peer->Stop();
  EXPECT_EQ(peer->Requests(), (std::vector<Asked>{{"small", 0, 1000}, {"first", 0, kMiB}}));
  EXPECT_EQ(small.Outcome(), "ready");
  EXPECT_EQ(first.Outcome(), "ready");
  for (const TestFile* refused : {&big, &second}) {
    SCOPED_TRACE(refused->RemotePath());
    EXPECT_EQ(refused->Outcome(), "failed");
    EXPECT_EQ(refused->Failure(), FetchFailure::kNoSpace);
    // A refused file never gets its temporary file.
    EXPECT_FALSE(index::PathExists(refused->TempPath()));
  }
}

// A file whose temporary file is a full disk: every write fails with ENOSPC.
class FullDiskFile final : public IFetchFile {
 public:
  FullDiskFile(const test::TempDir& root, const std::string& content) : file_(root, "full", "full", content) {}
  const std::string& TempPath() const override { return file_.TempPath(); }
  // Creates the real temporary file so its path exists, then hands the fetcher a descriptor on
  // /dev/full, where every write fails with ENOSPC. Returns -1 if the real temporary file cannot
  // be made.
  int CreateTemp() override {
    if (file_.CreateTemp() < 0) return -1;
    full_.Reset(::open("/dev/full", O_RDWR | O_CLOEXEC));
    return full_.Get();
  }
  int64_t Length() const override { return file_.Length(); }
  const std::string& RemotePath() const override { return file_.RemotePath(); }
  const std::string& Sha1() const override { return file_.Sha1(); }
  void FillStat(qo::Stat& stat) const override { file_.FillStat(stat); }
  void SetFailed(FetchFailure why, int error) override { file_.SetFailed(why, error); }
  void SetReady() override { file_.SetReady(); }
  const TestFile& File() const { return file_; }

 private:
  TestFile file_;
  platform::UniqueFd full_;
};

TEST_F(FetcherTest, TheFirstWriteTheDiskRefusesEndsTheWholeFetch) {
  constexpr size_t kFiles = 40;  // more than the 32 MiB window holds
  std::map<std::string, std::string> contents;
  contents["full"] = Bytes(2 * kMiB, 15);
  FullDiskFile full(temp_, contents["full"]);
  // The test relies on the Linux /dev/full device.
  ASSERT_TRUE(index::PathExists("/dev/full"));
  std::vector<std::unique_ptr<TestFile>> others;
  std::vector<IFetchFile*> batch{&full};
  for (size_t i = 0; i < kFiles; ++i) {
    const std::string name = "f" + std::to_string(i);
    contents[name] = Bytes(kMiB, static_cast<uint32_t>(200 + i));
    others.push_back(std::make_unique<TestFile>(temp_, name, name, contents[name]));
    batch.push_back(others.back().get());
  }
  // The full disk's parts are answered at once, the others only once the
  // fetcher has gone quiet: by then it has met the refused write.
  auto peer = StartPeer(contents, [](FakePeer& server) {
    // Answers only the "full" requests. The index does not advance after Take, because the erase
    // moves the next request into slot i.
    for (size_t i = 0; i < server.Held().size();) {
      if (server.Held()[i].path() != "full") {
        ++i;
        continue;
      }
      const qo::MsgGetRequest request = server.Take(i);
      server.Reply(request, server.Slice(request));
    }
    // The other files are answered only once the fetcher is quiet, by which time it has met the
    // refused write.
    if (server.Quiet()) server.AnswerAll();
  });

  const auto start = std::chrono::steady_clock::now();
  // The 20 s silence limit would outlast the 10 s bound checked below, so a quick return shows the
  // write failure ended the fetch.
  EXPECT_TRUE(Fetcher(20000).Fetch(batch));
  EXPECT_LT(std::chrono::steady_clock::now() - start, std::chrono::seconds(10)) << "it did not wait for silence";
  peer->Stop();
  EXPECT_LT(peer->Requests().size(), kFiles) << "no more parts were asked once a write failed";
  EXPECT_EQ(full.File().Outcome(), "failed");
  EXPECT_EQ(full.File().Failure(), FetchFailure::kWriteError);
  EXPECT_EQ(full.File().Error(), ENOSPC);
  for (const auto& other : others) {
    SCOPED_TRACE(other->RemotePath());
    // Files never fetched end up failed with kNotFetched rather than being left untouched.
    EXPECT_EQ(other->Outcome(), "failed");
    EXPECT_EQ(other->Failure(), FetchFailure::kNotFetched);
  }
}

TEST_F(FetcherTest, SilentPeerEndsTheFetch) {
  const std::map<std::string, std::string> contents = {
      {"done", Bytes(1000, 3)}, {"half", Bytes(2 * kMiB, 4)}, {"mute", Bytes(10, 5)}};
  TestFile done(temp_, "done", "done", contents.at("done"));
  TestFile half(temp_, "half", "half", contents.at("half"));
  TestFile mute(temp_, "mute", "mute", contents.at("mute"));
  auto peer = StartPeer(contents, [](FakePeer& server) {
    for (size_t i = 0; i < server.Held().size();) {
      // A reference into held_; it is used only before Take, since the erase inside Take would
      // leave it dangling.
      const qo::MsgGetRequest& request = server.Held()[i];
      // Answers "done" fully and only the first part of "half"; "mute" is never answered.
      if (request.path() == "done" || (request.path() == "half" && request.part().offset() == 0)) {
        const qo::MsgGetRequest taken = server.Take(i);
        server.Reply(taken, server.Slice(taken));
      } else {
        ++i;
      }
    }
  });

  const auto start = std::chrono::steady_clock::now();
  // With a 300 ms silence limit the fetch ends soon after the last answer.
  EXPECT_TRUE(Fetcher(300).Fetch({&done, &half, &mute}));
  EXPECT_LT(std::chrono::steady_clock::now() - start, std::chrono::seconds(10));
  peer->Stop();
  // Four requests: one for done, two for half, one for mute.
  EXPECT_EQ(peer->Requests().size(), 4U);
  EXPECT_EQ(done.Outcome(), "ready");
  EXPECT_EQ(half.Outcome(), "failed");
  EXPECT_EQ(mute.Outcome(), "failed");
}

// A bad middle part of "bad" (2.5 MiB); "good" in the same batch is unharmed.
struct BadPartCase {
  const char* name;
  // All-zero content means a never-written range reads the same as the right bytes, so only an
  // explicit refusal can make that file fail.
  bool zeros;   // the content is all zero bytes
  bool refuse;  // MsgGetError instead of the part, else one byte changed
};

class FetcherBadPartTest : public FetcherTest, public ::testing::WithParamInterface<BadPartCase> {};

TEST_P(FetcherBadPartTest, FailsOnlyThatFile) {
  const BadPartCase& param = GetParam();
  const std::string bad = param.zeros ? std::string(5 * kMiB / 2, '\0') : Bytes(5 * kMiB / 2, 6);
  const std::string good = Bytes(1000, 7);
  TestFile badFile(temp_, "bad", "bad", bad);
  TestFile goodFile(temp_, "good", "good", good);
  const bool refuse = param.refuse;
  auto peer = StartPeer({{"bad", bad}, {"good", good}}, [refuse](FakePeer& server) {
    while (!server.Held().empty()) {
      const qo::MsgGetRequest request = server.Take();
      std::string data = server.Slice(request);
      // The middle part of the three, at offset 1 MiB.
      if (request.path() == "bad" && request.part().offset() == kMiB) {
        if (refuse) {
          server.Refuse(request, qo::ZE_BAD_PART);
          continue;
        }
        // Flips the lowest bit of byte 100, so the part's length is right but the file's SHA-1 no
        // longer matches.
        data[100] = static_cast<char>(data[100] ^ 1);
      }
      server.Reply(request, data);
    }
  });

  EXPECT_TRUE(Fetcher().Fetch({&badFile, &goodFile}));
  peer->Stop();
  // Three parts of bad and one part of good.
  EXPECT_EQ(peer->Requests().size(), 4U);  // a refused part is not asked again
  EXPECT_EQ(badFile.Outcome(), "failed");
  EXPECT_EQ(goodFile.Outcome(), "ready");
}

INSTANTIATE_TEST_SUITE_P(Fetcher, FetcherBadPartTest,
                         ::testing::Values(BadPartCase{"OneByteChanged", false, false},
                                           // The hole left reads as zeros: only the refusal can fail it.
                                           BadPartCase{"RefusedPartOfZeros", true, true}),
                         [](const auto& testInfo) { return std::string(testInfo.param.name); });

TEST_F(FetcherTest, APartSignedWithAnotherKeyEndsTheFetchAndItsFileIsNotReady) {
  const std::string content = Bytes(3 * kMiB, 8);
  TestFile file(temp_, "forged", "forged", content);
  // A 3 MiB file is asked for in three parts; only the part at offset 1 MiB comes back signed with
  // another key.
  auto peer = StartPeer({{"forged", content}}, [](FakePeer& server) {
    while (!server.Held().empty()) {
      const qo::MsgGetRequest request = server.Take();
      if (request.part().offset() == kMiB) {
        server.ReplyForged(request, server.Slice(request));
      } else {
        server.Reply(request, server.Slice(request));
      }
    }
  });

  EXPECT_TRUE(Fetcher().Fetch({&file}));
  peer->Stop();
  EXPECT_EQ(file.Outcome(), "failed");
}

// Counts what the fetcher took in.
class ReceivedBytes final : public CTransferMonitor {
 public:
  // The test reads the total after Fetch returns.
  void BytesReceived(int64_t bytes) override { total += bytes; }
  int64_t total = 0;
};

TEST_F(FetcherTest, AFrameFarLargerThanAnyAnswerIsDroppedUnread) {
  TestFile file(temp_, "f", "f", "data");
  // Every answer is an 8 MiB frame for a 4-byte file.
  auto peer = StartPeer({{"f", "data"}}, [](FakePeer& server) {
    while (!server.Held().empty()) server.Reply(server.Take(), std::string(8 * kMiB, 'z'));
  });
  ReceivedBytes received;
  FetchLimits limits;
  limits.silenceMs = 300;
  CFileFetcher fetcher(Peer(self_->deviceUuid), &received, limits);

  EXPECT_TRUE(fetcher.Fetch({&file}));
  peer->Stop();
  // Zero shows the oversized frame was never counted as received data; the file fails once the 300
  // ms silence runs out.
  EXPECT_EQ(received.total, 0);
  EXPECT_EQ(file.Outcome(), "failed");
}

TEST_F(FetcherTest, UnknownPeerIsRefused) {
  TestFile file(temp_, "f", "f", "data");
  // A fresh uuid matches no Device row, so Fetch returns false.
  EXPECT_FALSE(Fetcher(2000, protocol::NewUuid()).Fetch({&file}));
}

TEST_F(FetcherTest, ShutdownNoticeEndsTheFetch) {
  TestFile file(temp_, "mute", "mute", "data");
  // The policy never answers, so only the shutdown notice can end the fetch before its 20 s
  // silence limit.
  auto peer = StartPeer({{"mute", "data"}}, [](FakePeer&) {});
  CFileFetcher fetcher = Fetcher(20000);
  auto fetched = std::async(std::launch::async, [&] { return fetcher.Fetch({&file}); });
  // A subscriber that joins late misses a notice: repeat it until heard.
  const auto start = std::chrono::steady_clock::now();
  while (fetched.wait_for(std::chrono::milliseconds(20)) != std::future_status::ready &&
         std::chrono::steady_clock::now() - start < std::chrono::seconds(5)) {
    // Repeats the notice every 20 ms until Fetch returns, for at most 5 s.
    exit_->SendFrame(nullptr, 0, false);
  }
  // A fetch ended by the shutdown notice returns false.
  EXPECT_FALSE(fetched.get());
  EXPECT_LT(std::chrono::steady_clock::now() - start, std::chrono::seconds(5));
}

}  // namespace
}  // namespace morvex::sync
