// A pass lists only what changed on the peer since its last complete pass,
// and the whole peer tree when that start is missing or due again.
#include <string>

#include "core/StringPrintf.h"
#include "index/IgnoreFileCache.h"
#include "peer/Relations.h"
#include "sync/ListingStart.h"
#include "sync/SyncFixture.h"

namespace morvex::sync {
namespace {

class ListingSinceTest : public SyncFixture {
 protected:
  int64_t PeerMaxUsn() {
    return Resolver().QueryInt64(store::uris::File(), "MAX(usn)", 0,
                                 store::CSelection("tree_id = ? ").AddInt(index::LocalTree::ByRoot(peerRoot_).Id()));
  }
  // Takes a file and its record away here only: a full listing brings it
  // back, a listing from a later usn does not (the peer did not change it).
  void ForgetLocally(const std::string& relative) {
    ASSERT_EQ(::unlink(At(localRoot_, relative).c_str()), 0);
    ASSERT_TRUE(Db().Exec("DELETE FROM File WHERE path = '" + At(localRoot_, relative) + "'"));
  }
  bool Listed(const std::string& relative) { return index::PathExists(At(localRoot_, relative)); }

  // Three files on the peer, synced by a first, full pass.
  void SyncThreeFiles() {
    for (const char* name : {"a", "b", "c"}) test::WriteFile(At(peerRoot_, name), name);
    IndexAll(peerRoot_);
    ASSERT_TRUE(Pass());
    ASSERT_EQ(test::ReadFile(At(localRoot_, "c")), "c");
  }
};

TEST_F(ListingSinceTest, ASecondPassListsFromTheKeptUsnAndAppliesAOneFileChange) {
  SyncThreeFiles();
  const int64_t kept = peer::ListedPeerUsn(syncId_);
  EXPECT_EQ(kept, PeerMaxUsn());
  EXPECT_EQ(CListingStart(syncId_, peerTree_, std::chrono::hours(1)).Since(), kept);

  ForgetLocally("a");
  test::WriteFile(At(peerRoot_, "b"), "b, second version");
  IndexPaths(peerRoot_, {"b"});
  CSyncDir relation(syncId_);
  ASSERT_TRUE(relation.RunPass(*peer_));
  EXPECT_TRUE(relation.Complete());

  EXPECT_EQ(test::ReadFile(At(localRoot_, "b")), "b, second version");
  EXPECT_FALSE(Listed("a"));  // unchanged on the peer: not listed again
  EXPECT_EQ(relation.ListedUpTo(), PeerMaxUsn());
  EXPECT_EQ(peer::ListedPeerUsn(syncId_), PeerMaxUsn());
  EXPECT_GT(PeerMaxUsn(), kept);
}

TEST_F(ListingSinceTest, APassAfterTheLocalIgnoreFileChangedListsEverything) {
  test::WriteFile(At(localRoot_, ".morvexignore"), "*.log\n");
  test::WriteFile(At(peerRoot_, "a.log"), "a");
  test::WriteFile(At(peerRoot_, "b.txt"), "b");
  IndexAll(peerRoot_);
  ASSERT_TRUE(Pass());
  ASSERT_FALSE(Listed("a.log"));
  EXPECT_FALSE(CListingStart(syncId_, peerTree_, std::chrono::hours(1), index::CurrentIgnoreFile(localRoot_)).Full());

  test::WriteFile(At(localRoot_, ".morvexignore"), "*.old\n");
  EXPECT_TRUE(CListingStart(syncId_, peerTree_, std::chrono::hours(1), index::CurrentIgnoreFile(localRoot_)).Full());
  ASSERT_TRUE(Pass());
  EXPECT_EQ(test::ReadFile(At(localRoot_, "a.log")), "a");  // passed over before, wanted now
}

TEST_F(ListingSinceTest, WithoutAKeptUsnThePassListsEverything) {
  SyncThreeFiles();
  ForgetLocally("a");
  ASSERT_TRUE(Db().Exec(core::StringPrintf("UPDATE Sync SET peer_clock = NULL WHERE id = %d", syncId_)));
  EXPECT_TRUE(CListingStart(syncId_, peerTree_, std::chrono::hours(1)).Full());

  ASSERT_TRUE(Pass());
  EXPECT_EQ(test::ReadFile(At(localRoot_, "a")), "a");
  EXPECT_EQ(peer::ListedPeerUsn(syncId_), PeerMaxUsn());
}

TEST_F(ListingSinceTest, AnIncompletePassKeepsTheOldStart) {
  SyncThreeFiles();
  const int64_t kept = peer::ListedPeerUsn(syncId_);

  // Stopped after its first batch.
  for (int i = 0; i < 12; ++i) test::WriteFile(At(peerRoot_, "f" + std::to_string(i)), "data");
  IndexAll(peerRoot_);
  PassLimits limits;
  limits.batchFiles = 5;
  CSyncDir stopped(syncId_);
  stopped.SetStopProbe([this] { return Listed("f0"); });
  ASSERT_TRUE(stopped.RunPass(*peer_, limits));
  ASSERT_FALSE(stopped.Complete());
  EXPECT_EQ(peer::ListedPeerUsn(syncId_), kept);

  // A file whose data fails its checksum.
  test::WriteFile(At(peerRoot_, "racy"), "first version");
  IndexPaths(peerRoot_, {"racy"});
  test::WriteFile(At(peerRoot_, "racy"), "other version");
  CSyncDir failed(syncId_);
  ASSERT_TRUE(failed.RunPass(*peer_, limits));
  ASSERT_FALSE(failed.Complete());
  EXPECT_EQ(peer::ListedPeerUsn(syncId_), kept);
  EXPECT_TRUE(Listed("f9"));  // in the last batch

  // Once it is indexed again, the next pass brings it and moves the start.
  IndexPaths(peerRoot_, {"racy"});
  ASSERT_TRUE(Pass());
  EXPECT_EQ(test::ReadFile(At(localRoot_, "racy")), "other version");
  EXPECT_EQ(peer::ListedPeerUsn(syncId_), PeerMaxUsn());
}

TEST_F(ListingSinceTest, ABatchThatFailsToCommitKeepsTheOldStart) {
  SyncThreeFiles();
  const int64_t kept = peer::ListedPeerUsn(syncId_);
  test::WriteFile(At(peerRoot_, "blocked"), "data");
  IndexPaths(peerRoot_, {"blocked"});
  // Recording the file here breaks a deferred constraint, so the batch's
  // COMMIT fails and rolls it all back.
  ASSERT_TRUE(Db().Exec("CREATE TEMP TABLE Gate (id INTEGER PRIMARY KEY)"));
  ASSERT_TRUE(Db().Exec("CREATE TEMP TABLE Held (gate INTEGER REFERENCES Gate(id) DEFERRABLE INITIALLY DEFERRED)"));
  ASSERT_TRUE(Db().Exec("CREATE TEMP TRIGGER HoldBlocked AFTER INSERT ON main.File WHEN NEW.path = '" +
                        At(localRoot_, "blocked") + "' BEGIN INSERT INTO Held VALUES (1); END"));

  {
    // The user sees it: a failed item of an incomplete pass, with a reason.
    CSyncDir failing(syncId_);
    ASSERT_TRUE(failing.RunPass(*peer_, PassLimits{}));
    EXPECT_FALSE(failing.Complete());
    EXPECT_EQ(failing.Report().problem, core::PassProblem::kItemsFailed);
  }
  EXPECT_LE(Record(localRoot_, "blocked").Id(), 0);  // no record
  EXPECT_EQ(peer::ListedPeerUsn(syncId_), kept);

  // The next pass lists the file again.
  ASSERT_TRUE(Db().Exec("DROP TRIGGER temp.HoldBlocked"));
  CSyncDir relation(syncId_);
  protocol::PeerChannel channel = relation.OpenChannel(*peer_);
  PassLists lists;
  ASSERT_TRUE(relation.ListChanges(channel, PassLimits{}, lists, kept));
  EXPECT_EQ(lists.newFiles.size() + lists.conflicts.size() + lists.updates.size(), 1U);
}

TEST_F(ListingSinceTest, AnInsertMetByARecordTheIndexerWroteMeanwhileKeepsTheOldStart) {
  SyncThreeFiles();
  const int64_t kept = peer::ListedPeerUsn(syncId_);
  // A removal on the peer of a file this side never had: listed as a new
  // record, whose insert has no step on disk to refuse it.
  test::WriteFile(At(peerRoot_, "gone"), "data");
  IndexPaths(peerRoot_, {"gone"});
  ASSERT_EQ(::unlink(At(peerRoot_, "gone").c_str()), 0);
  IndexPaths(peerRoot_, {"gone"});

  // After the listing, before the new records are applied, the file is
  // made and indexed here.
  CSyncDir relation(syncId_);
  bool madeHere = false;
  relation.SetStopProbe([&] {
    if (!madeHere) {
      madeHere = true;
      test::WriteFile(At(localRoot_, "gone"), "made here");
      IndexPaths(localRoot_, {"gone"});
    }
    return false;
  });
  ASSERT_TRUE(relation.RunPass(*peer_));
  ASSERT_TRUE(madeHere);
  EXPECT_EQ(test::ReadFile(At(localRoot_, "gone")), "made here");
  EXPECT_EQ(peer::ListedPeerUsn(syncId_), kept);

  // The next pass meets the peer's record again, now against the local
  // one, and moves the start on.
  CSyncDir next(syncId_);
  protocol::PeerChannel channel = next.OpenChannel(*peer_);
  PassLists lists;
  ASSERT_TRUE(next.ListChanges(channel, PassLimits{}, lists, kept));
  EXPECT_EQ(lists.deletions.size() + lists.conflicts.size(), 1U);
  ASSERT_TRUE(Pass());
  EXPECT_EQ(peer::ListedPeerUsn(syncId_), PeerMaxUsn());
}

TEST_F(ListingSinceTest, APeerThatNumbersFromScratchIsCaughtByThePeriodicFullListing) {
  SyncThreeFiles();
  // The peer's database is made again: the same files, numbered from 1,
  // all below the usn this side keeps; one of them changed meanwhile.
  test::WriteFile(At(peerRoot_, "b"), "b after the reset");
  IndexPaths(peerRoot_, {"b"});
  ASSERT_TRUE(Db().Exec(core::StringPrintf("UPDATE File SET usn = 1 WHERE tree_id = %d",
                                           index::LocalTree::ByRoot(peerRoot_).Id())));

  ASSERT_TRUE(Pass());  // lists from the kept usn: sees nothing
  EXPECT_EQ(test::ReadFile(At(localRoot_, "b")), "b");

  PassLimits fullNow;
  fullNow.fullListingEvery = std::chrono::seconds(0);  // as an hour later
  ASSERT_TRUE(Pass(syncId_, fullNow));
  EXPECT_EQ(test::ReadFile(At(localRoot_, "b")), "b after the reset");
  EXPECT_EQ(peer::ListedPeerUsn(syncId_), 1);
}

}  // namespace
}  // namespace morvex::sync
