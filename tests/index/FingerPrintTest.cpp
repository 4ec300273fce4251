/*
 * Tests GetSha1 and GetSha1At: known digests over one read and over many, a cancel that stops a
 * read after its first block, std::nullopt with a warning naming the path when a file changes
 * while it is read or no longer matches the caller's stat, and failure with the errno in the
 * warning for paths that are not regular files. CancelProbe stands in for the CCancleCacuSha1
 * object. It checks that the tree id handed to GetSha1 reaches IsCancel, and it counts the calls.
 */
#include "index/FingerPrint.h"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <fstream>
#include <functional>
#include <thread>
#include <utility>

#include "support/LogCapture.h"
#include "support/TempDir.h"

namespace morvex::index {
namespace {

// Answers IsCancel through a callback and counts the questions.
class CancelProbe : public CCancleCacuSha1 {
 public:
  explicit CancelProbe(std::function<bool()> answer) : answer_(std::move(answer)) {}
  // Every test that uses the probe passes tree id 7, so any other value here means the id was not
  // handed through.
  bool IsCancel(int32_t treeId) override {
    EXPECT_EQ(treeId, 7);
    ++calls;
    return answer_();
  }
  int calls = 0;

 private:
  std::function<bool()> answer_;
};

TEST(GetSha1, KnownContents) {
  test::TempDir dir;
  struct Case {
    std::string content;
    const char* sha1;
  };
  const Case cases[] = {
      {"", "da39a3ee5e6b4b0d3255bfef95601890afd80709"},
      {"abc", "a9993e364706816aba3e25717850c26c9cd0d89d"},
      {std::string(1000000, 'a'), "34aa973cd4c4daa4f61eeb2bdbad27316534016f"},  // several reads
  };
  CNCancleCacuSha1 never;
  for (const Case& c : cases) {
    SCOPED_TRACE(c.content.size());
    test::WriteFile(dir / "f", c.content);
    EXPECT_EQ(GetSha1(dir / "f", never, 1), c.sha1);
  }
}

TEST(GetSha1, CancelStopsAfterTheFirstBlock) {
  test::TempDir dir;
  // The file is three read blocks long, so a cancel that took effect only at the end would show
  // more than one call.
  test::WriteFile(dir / "big", std::string(3 * kSha1ReadSize, 'x'));
  CancelProbe cancel([] { return true; });
  EXPECT_EQ(GetSha1(dir / "big", cancel, 7), kSha1Cancelled);
  EXPECT_EQ(cancel.calls, 1);
}

TEST(GetSha1, AFileWrittenWhileItIsReadGivesNothing) {
  test::TempDir dir;
  const std::string path = dir / "growing";
  test::WriteFile(path, std::string(2 * kSha1ReadSize, 'x'));
  // The probe appends on its first question and does nothing on later ones, so the file grows
  // while it is being read.
  CancelProbe appendOnce([&path, done = false]() mutable {
    if (!done) std::ofstream(path, std::ios::binary | std::ios::app) << "more";
    done = true;
    return false;
  });
  test::LogCapture log;
  EXPECT_EQ(GetSha1(path, appendOnce, 7), std::nullopt);
  EXPECT_TRUE(log.Has(google::GLOG_WARNING, path));
}

// Given the caller's stat, only that version of the file is fingerprinted.
TEST(GetSha1, AFileNoLongerTheVersionSeenGivesNothing) {
  test::TempDir dir;
  test::WriteFile(dir / "f", "abc");
  struct stat seen {};
  ASSERT_EQ(::stat((dir / "f").c_str(), &seen), 0);
  CNCancleCacuSha1 never;
  EXPECT_EQ(GetSha1At(AT_FDCWD, (dir / "f").c_str(), dir / "f", &seen, never, 1),
            "a9993e364706816aba3e25717850c26c9cd0d89d");
  // The file is rewritten at another length, so the stat held in seen no longer describes it.
  test::WriteFile(dir / "f", "abcd");
  test::LogCapture log;
  EXPECT_EQ(GetSha1At(AT_FDCWD, (dir / "f").c_str(), dir / "f", &seen, never, 1), std::nullopt);
  EXPECT_TRUE(log.Has(google::GLOG_WARNING, dir / "f"));
}

TEST(GetSha1, OnlyRegularFilesAreFingerprinted) {
  test::TempDir dir;
  test::WriteFile(dir / "target", "data");
  ASSERT_EQ(::symlink((dir / "target").c_str(), (dir / "link").c_str()), 0);
  ASSERT_EQ(::mkfifo((dir / "fifo").c_str(), 0600), 0);  // must not block
  ASSERT_EQ(::mkdir((dir / "dir").c_str(), 0755), 0);
  struct Case {
    const char* name;
    int err;
  };
  // The warning carries the errno number, and that number is what tells the four kinds of path
  // apart.
  const Case cases[] = {{"missing", ENOENT}, {"link", ELOOP}, {"fifo", EINVAL}, {"dir", EISDIR}};
  CNCancleCacuSha1 never;
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    test::LogCapture log;
    EXPECT_EQ(GetSha1(dir / c.name, never, 1), std::nullopt);
    EXPECT_TRUE(log.Has(google::GLOG_WARNING, "CreateFile() failed[" + std::to_string(c.err) + "]: " + (dir / c.name)));
  }
}

}  // namespace
}  // namespace morvex::index
