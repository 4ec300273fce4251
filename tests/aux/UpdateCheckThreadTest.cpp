#include "aux/UpdateCheckThread.h"

#include <gtest/gtest.h>
#include <sys/stat.h>

#include <atomic>
#include <chrono>
#include <mutex>
#include <optional>
#include <thread>

#include "aux/LoopbackHttpServer.h"
#include "support/TempDir.h"

namespace morvex::aux {
namespace {

using namespace std::chrono_literals;

// A program at version 1.0.0.0 in a folder of its own, an update server
// with TLS on loopback, and the main loop the service would run.
class UpdateCheckThreadTest : public ::testing::Test {
 protected:
  void SetUp() override {
    ASSERT_TRUE(server_.Running());
    test::WriteFile(program_, "old program");
    ASSERT_EQ(::chmod(program_.c_str(), 0755), 0);
    deployment_.updateHost = server_.Origin();
  }
  UpdateOptions Options() const { return UpdateOptions{program_, "1.0.0.0", {}, server_.CaFile()}; }
  // Runs the loop's work until the check has reported, for at most `wait`.
  std::optional<UpdateCheck> RunLoopUntilDone(std::chrono::seconds wait) {
    const auto deadline = std::chrono::steady_clock::now() + wait;
    while (std::chrono::steady_clock::now() < deadline) {
      loop_.RunPending(100ms);
      const std::lock_guard lock(mutex_);
      if (outcome_) return outcome_;
    }
    return std::nullopt;
  }
  CUpdateCheckThread::Done Record() {
    return [this](const UpdateCheck& check) {
      const std::lock_guard lock(mutex_);
      outcome_ = check;
    };
  }

  test::LoopbackHttpServer server_{true};
  test::TempDir folder_;
  std::string program_ = folder_ / "morvex";
  Deployment deployment_;
  platform::MessageLoop loop_;
  std::mutex mutex_;
  std::optional<UpdateCheck> outcome_;  // guarded by mutex_
};

TEST_F(UpdateCheckThreadTest, TheQuestionIsAskedOnTheLoopsThreadAndTheOutcomeComesBack) {
  const std::string kNew = "new program";
  server_.Put("update.info", "version:1.0.0.1\npackage:morvex-new\nsha256:" + test::Sha256Hex(kNew) + "\n");
  server_.Put("morvex-new", kNew);
  std::thread::id askedOn;
  const ConfirmUpdate ask = [&askedOn](const std::string&, const std::string&) {
    askedOn = std::this_thread::get_id();
    return true;
  };
  CUpdateCheckThread check(deployment_, Options(), loop_, ask, Record());
  check.Resume();
  // The loop's own wait for work, with the check's whole time limits as margin.
  const auto outcome = RunLoopUntilDone(std::chrono::seconds(kUpdateInfoLimits.timeoutMs / 1000 * 2));
  ASSERT_TRUE(outcome.has_value());
  EXPECT_EQ(askedOn, std::this_thread::get_id());
  EXPECT_EQ(outcome->result, kUpdateInstalled);
  EXPECT_TRUE(outcome->restart);
  EXPECT_EQ(test::ReadFile(program_), kNew);
}

// A server that drips would hold the check for its whole time limit; the
// owner's stop ends it within libcurl's progress interval (about a second).
TEST_F(UpdateCheckThreadTest, AStopDuringASlowCheckReturnsPromptly) {
  server_.Put("update.info.drip", "");
  auto check = std::make_unique<CUpdateCheckThread>(deployment_, Options(), loop_, ConfirmUpdate(), Record());
  check->Resume();
  const auto deadline = std::chrono::steady_clock::now() + 30s;
  while (server_.Requests().empty() && std::chrono::steady_clock::now() < deadline) std::this_thread::sleep_for(50ms);
  ASSERT_EQ(server_.Requests().size(), 1u);
  const auto start = std::chrono::steady_clock::now();
  check.reset();  // stops and joins
  const auto elapsed = std::chrono::steady_clock::now() - start;
  EXPECT_LT(elapsed, std::chrono::seconds(kUpdateInfoLimits.slowSeconds) / 3);
  const std::lock_guard lock(mutex_);
  ASSERT_TRUE(outcome_.has_value());
  EXPECT_EQ(outcome_->result, kUpdateStopped);
  EXPECT_EQ(outcome_->message, nullptr);
}

TEST_F(UpdateCheckThreadTest, AStopOrAQuittingLoopEndsTheWaitForTheUsersAnswer) {
  std::atomic<bool> asked{false};
  const ConfirmUpdate ask = [&asked](const std::string&, const std::string&) {
    asked = true;
    return true;
  };
  std::stop_source stop;
  const ConfirmUpdate confirm = ConfirmOnLoop(loop_, ask, stop.get_token());
  std::optional<bool> answer;
  std::thread asking([&] { answer = confirm("1.0.0.0", "1.0.0.1"); });
  stop.request_stop();  // nobody runs the loop: only the stop ends the wait
  asking.join();
  EXPECT_EQ(answer, false);
  loop_.DiscardPending();
  EXPECT_FALSE(asked);

  loop_.Quit();
  std::stop_source never;
  EXPECT_FALSE(ConfirmOnLoop(loop_, ask, never.get_token())("1.0.0.0", "1.0.0.1"));
  EXPECT_FALSE(asked);
  EXPECT_FALSE(ConfirmOnLoop(loop_, ConfirmUpdate(), never.get_token())) << "nothing to ask: declined";
}

}  // namespace
}  // namespace morvex::aux
