#include "core/Logging.h"

#include <glog/logging.h>

#include <atomic>
#include <chrono>
#include <ctime>
#include <memory>
#include <string>
#include <vector>

#include "core/LogFiles.h"

namespace morvex::core {
namespace {

// Writes every log line to the file of the day it was logged on
// (DailyLogFile: shared by several processes of one profile, where glog's
// own files lock it for one process and lose the other's lines; capped per
// day; old days pruned, so a service that runs for weeks keeps only
// kLogKeepDays). Called by glog on the logging thread; DailyLogFile
// serialises the threads.
class DailyLogSink : public google::LogSink {
 public:
  explicit DailyLogSink(std::string dir) : file_(std::move(dir)) {}

  void send(google::LogSeverity severity, const char* /*fullFilename*/, const char* baseFilename, int line,
            const google::LogMessageTime& time, const char* message, size_t length) override {
    std::string text = ToString(severity, baseFilename, line, time, message, length);
    text += '\n';
    file_.Append(time.timestamp(), text, [&](const std::string& note) {
      return ToString(google::GLOG_WARNING, "Logging.cpp", __LINE__, time, note.data(), note.size()) + "\n";
    });
  }

  std::string Path() { return file_.Path(); }

 private:
  DailyLogFile file_;
};

std::atomic<bool> initialised{false};
std::unique_ptr<DailyLogSink> sink;  // set and reset on the main thread only, around glog's life

}  // namespace

void InitLogging(const std::string& appDir, const char* programName) {
  if (initialised.exchange(true)) return;
  const std::vector<std::string> pruned = PruneOldLogFiles(appDir, std::chrono::system_clock::now());
  FLAGS_logbufsecs = 0;
  FLAGS_stderrthreshold = google::GLOG_WARNING;
  // No files of glog's own: the sink writes them.
  for (const google::LogSeverity severity :
       {google::GLOG_INFO, google::GLOG_WARNING, google::GLOG_ERROR, google::GLOG_FATAL}) {
    google::SetLogDestination(severity, "");
  }
  google::InitGoogleLogging(programName);
  sink = std::make_unique<DailyLogSink>(appDir);
  google::AddLogSink(sink.get());
  for (const std::string& old : pruned) LOG(INFO) << "Removed the old log file " << old;
}

void ShutdownLogging() {
  if (!initialised.exchange(false)) return;
  google::RemoveLogSink(sink.get());
  google::ShutdownGoogleLogging();
  sink.reset();
}

bool LoggingInitialised() { return initialised.load(); }

std::string LogFilePath() { return sink ? sink->Path() : std::string(); }

}  // namespace morvex::core
