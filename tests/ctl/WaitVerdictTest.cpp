// What 'wait' makes of the service's status, and how 'status' shows an
// incomplete pass.
#include <gtest/gtest.h>

#include <sstream>

#include "ctl/CtlClient.h"
#include "ctl/ServiceStatus.h"

namespace morvex::ctl {
namespace {

// Every link here is in tree "tree" and ended its last pass at 1000. kItemsFailed lists one failed
// item but counts 3, which the text shows as "and 2 more".
RelationState Link(bool ok, LastPassProblem problem, int64_t pendingFiles = 0) {
  RelationState r;
  r.localTreeUuid = "tree";
  r.localRoot = "/home/u/Sync";
  r.peerName = "host2";
  r.lastPassEnd = 1000;
  r.lastPassOk = ok;
  r.problem = problem;
  r.pendingFiles = pendingFiles;
  if (problem == LastPassProblem::kItemsFailed) {
    r.failedItems = {{"/home/u/Sync/locked.txt", "Operation not permitted"}};
    r.failedCount = 3;
  }
  return r;
}

// The same link paused: it runs no pass, so what its last one left stays.
RelationState Paused(RelationState r) {
  // Takes the link by value and returns the copy with only paused set.
  r.paused = true;
  return r;
}

// A pause outranks the last pass: a refused pass on a paused link still yields kExitOk. Pending
// files after a good pass give nullopt, still busy. Items failed and a listing too long share
// kExitItemsFailed.
TEST(WaitVerdict, EachOutcomeHasItsExitStatus) {
  const struct {
    const char* name;
    RelationState link;
    std::optional<int> verdict;  // nullopt: still busy
  } cases[] = {
      {"complete", Link(true, LastPassProblem::kNone), kExitOk},
      {"peer unreachable", Link(false, LastPassProblem::kPeerUnreachable), kExitPeerUnreachable},
      {"refused", Link(false, LastPassProblem::kRefused), kExitServiceError},
      {"items failed", Link(false, LastPassProblem::kItemsFailed), kExitItemsFailed},
      {"listing too long", Link(false, LastPassProblem::kListingTooLong), kExitItemsFailed},
      {"pending", Link(true, LastPassProblem::kNone, 2), std::nullopt},
      {"paused after a refused pass", Paused(Link(false, LastPassProblem::kRefused)), kExitOk},
  };
  for (const auto& c : cases) {
    ServiceState state;
    state.relations.push_back(c.link);
    EXPECT_EQ(WaitVerdict(state, {}), c.verdict) << c.name;
    // An empty list counts every link. Naming only "other tree" leaves out this link, which is in
    // tree "tree", so nothing holds the verdict back.
    EXPECT_EQ(WaitVerdict(state, {"other tree"}), kExitOk) << c.name << ": another folder's link does not count";
  }
}

TEST(StatusText, AnIncompletePassShowsItsReasonAndItems) {
  ServiceState state;
  state.relations.push_back(Link(false, LastPassProblem::kItemsFailed));
  std::ostringstream text;
  PrintStatusText(state, text);
  EXPECT_NE(text.str().find("FOLDER\tPEER"), std::string::npos) << text.str();
  EXPECT_NE(text.str().find("/home/u/Sync\thost2\t"), std::string::npos) << text.str();
  EXPECT_NE(text.str().find("3 items could not be applied"), std::string::npos) << text.str();
  EXPECT_NE(text.str().find("/home/u/Sync/locked.txt: Operation not permitted"), std::string::npos) << text.str();
  EXPECT_NE(text.str().find("and 2 more"), std::string::npos) << text.str();

  RelationState busy = Link(true, LastPassProblem::kNone, 2);
  busy.running = true;
  busy.pendingBytes = 400;
  busy.workBytes = 1000;
  busy.now = 10000;
  // Done is workBytes minus pendingBytes, 600, over the 2000 between workStart and now, 2 s,
  // giving 300.0B/s. The 400 bytes left at that rate show as 1s, and 600 of 1000 is 60% done.
  busy.workStart = 8000;  // 600 bytes in 2 s
  state.relations.push_back(busy);
  // The 42 is the item count that the indexing line shows beside the folder's path.
  state.trees.push_back({"tree-1", "/home/u/Photos", 42});  // a folder being indexed is named by its path
  text.str("");
  PrintStatusText(state, text);
  EXPECT_NE(text.str().find("indexing 42 items in /home/u/Photos\n"), std::string::npos) << text.str();
  EXPECT_NE(text.str().find("\trunning\tsyncing 2 files, 300.0B/s, 1s left, 400 bytes, 60% done\t"), std::string::npos)
      << text.str();

  std::ostringstream json;
  PrintStatusJson(state, json);
  // JSON carries the same relation as fields: the ok flag, the peer's name, the reason as a
  // hyphenated word and the failed items with their paths.
  EXPECT_NE(json.str().find("\"last_pass_ok\": false"), std::string::npos) << json.str();
  EXPECT_NE(json.str().find("\"peer_name\": \"host2\""), std::string::npos) << json.str();
  EXPECT_NE(json.str().find("\"reason\": \"items-failed\""), std::string::npos) << json.str();
  EXPECT_NE(json.str().find("\"failed_items\": [{\"path\": \"/home/u/Sync/locked.txt\""), std::string::npos)
      << json.str();
}

// A listing longer than one pass holds is named in JSON as in the text.
TEST(StatusText, AListingTooLongHasAReasonInJson) {
  ServiceState state;
  state.relations.push_back(Link(false, LastPassProblem::kListingTooLong));
  std::ostringstream json;
  PrintStatusJson(state, json);
  EXPECT_NE(json.str().find("\"reason\": \"listing-too-long\""), std::string::npos) << json.str();
}

TEST(StatusText, APausedLinkSaysSoInTextAndJson) {
  ServiceState state;
  state.relations.push_back(Paused(Link(true, LastPassProblem::kNone)));
  state.relations.push_back(Link(true, LastPassProblem::kNone));
  std::ostringstream text;
  PrintStatusText(state, text);
  // The state column reads paused for the paused link and idle for the other, which is otherwise
  // the same.
  EXPECT_NE(text.str().find("/home/u/Sync\thost2\tpaused\t"), std::string::npos) << text.str();
  EXPECT_NE(text.str().find("/home/u/Sync\thost2\tidle\t"), std::string::npos) << text.str();
  std::ostringstream json;
  PrintStatusJson(state, json);
  // The JSON is cut at the first "}, {" so that the paused flag is checked on the first relation
  // only.
  const std::string first = json.str().substr(0, json.str().find("}, {"));
  EXPECT_NE(first.find("\"paused\": true"), std::string::npos) << json.str();
  EXPECT_NE(json.str().find("\"paused\": false"), std::string::npos) << json.str();
}

}  // namespace
}  // namespace morvex::ctl
