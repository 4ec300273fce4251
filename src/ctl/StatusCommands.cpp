/*
 * Implements the 'status' and 'wait' commands on top of ServiceStatus. ShowStatus takes one
 * snapshot with ignore-file reports and prints it as JSON or text. Wait polls snapshots without
 * those reports until WaitVerdict finds them done on two polls in a row, or until the timeout
 * passes. An incomplete result becomes one failure message per affected link through
 * FailIncomplete.
 */
#include <unistd.h>

#include <chrono>
#include <thread>

#include "core/StringPrintf.h"
#include "core/Text.h"
#include "ctl/CommandContext.h"
#include "ctl/ServiceStatus.h"
#include "index/Tree.h"

namespace morvex::ctl {

int ShowStatus(Context& context) {
  CtlAnswer failure;
  const std::optional<ServiceState> state =
      ReadServiceState(*context.client, context.invocation.metadir, failure, IgnoreReports::kYes);
  if (!state) return context.Fail(failure);
  if (context.invocation.json) {
    PrintStatusJson(*state, context.out);
  } else {
    PrintStatusText(*state, context.out);
  }
  return kExitOk;
}

// Idle with a link whose last pass was incomplete: each such link and why.
int FailIncomplete(Context& context, const ServiceState& state, const std::vector<std::string>& trees, int status) {
  for (const RelationState& r : state.relations) {
    if (r.lastPassEnd == 0 || r.lastPassOk) continue;
    // With a folder given, only links of that folder are reported.
    if (!trees.empty() && r.localTreeUuid != trees.front()) continue;
    std::string why = r.problem == LastPassProblem::kNone ? core::Tr("last pass incomplete") : ProblemText(r);
    // The first item names what to look at; status lists the rest.
    if (r.problem == LastPassProblem::kItemsFailed && !r.failedItems.empty()) {
      // For example, with failed items this message reads "…, first a/b (reason): 'morvexctl
      // status' lists them".
      why = core::StringPrintf(core::Tr("%s, first %s (%s): 'morvexctl status' lists them"), why.c_str(),
                               r.failedItems.front().path.c_str(), r.failedItems.front().reason.c_str());
    }
    // Fail is called once per link for its message. The status returned is the verdict passed in.
    context.Fail(status, r.localRoot + ": " + why);
  }
  return status;
}

// Polls until the service (or one folder's part of it) has been idle for
// two polls in a row; on a terminal, a progress line in the main window's
// words meanwhile.
int Wait(Context& context) {
  using Clock = std::chrono::steady_clock;
  constexpr auto kPoll = std::chrono::milliseconds(500);
  std::vector<std::string> trees;
  // Only with a folder word is the database opened here, to turn the folder into the one tree uuid
  // that counts.
  if (context.invocation.words.size() == 2) {
    std::string error;
    if (!OpenLocalDatabase(context.invocation.metadir, error)) return context.Fail(error);
    const std::string root = AbsolutePath(context.invocation.words[1]);
    const index::LocalTree tree = index::LocalTree::ByRoot(root);
    if (!tree.Valid()) return context.Fail(reasons::NotASyncFolder(root));
    trees.push_back(tree.TreeUuid());
  }
  const bool terminal = ::isatty(STDERR_FILENO) != 0;
  const auto deadline = Clock::now() + std::chrono::seconds(context.invocation.timeout);
  int idlePolls = 0;
  int64_t lastBytes = -1;
  auto lastTime = Clock::now();
  double speed = 0;
  while (Clock::now() < deadline) {
    CtlAnswer failure;
    const std::optional<ServiceState> state = ReadServiceState(*context.client, context.invocation.metadir, failure);
    if (!state) return context.Fail(failure);
    const std::optional<int> verdict = WaitVerdict(*state, trees);
    // Any busy poll resets the count, so a single idle poll between two tasks does not end the
    // wait. With 500 ms polls, the earliest end is on the second poll.
    idlePolls = verdict ? idlePolls + 1 : 0;
    if (idlePolls >= 2) {
      // This clears the progress line so the result starts on a clean line.
      if (terminal) context.err << "\r\033[K";
      return *verdict == kExitOk ? kExitOk : FailIncomplete(context, *state, trees, *verdict);
    }
    if (terminal) {
      int64_t files = 0;
      int64_t bytes = 0;
      for (const RelationState& r : state->relations) {
        if (!trees.empty() && r.localTreeUuid != trees.front()) continue;
        files += r.pendingFiles;
        bytes += r.pendingBytes;
      }
      const auto now = Clock::now();
      const double seconds = std::chrono::duration<double>(now - lastTime).count();
      // The speed is the drop in pending bytes between polls. For example, 10000 falling to 6000
      // over 0.5 s gives 8000 B/s. Growth is clamped to 0, and the first poll keeps 0.
      if (lastBytes >= 0 && seconds > 0) speed = std::max(0.0, static_cast<double>(lastBytes - bytes) / seconds);
      lastBytes = bytes;
      lastTime = now;
      context.err << "\r\033[K" << ProgressLine(files, bytes, speed) << std::flush;
    }
    std::this_thread::sleep_for(kPoll);
  }
  if (terminal) context.err << "\n";
  // After the deadline the command fails with the timeout status, even if the last poll was idle.
  return context.Fail(kExitTimeout, reasons::StillBusy(context.invocation.timeout));
}

}  // namespace morvex::ctl
