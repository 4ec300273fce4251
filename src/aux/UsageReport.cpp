/*
 * Sends usage reports and feedback as GET requests to the deployment's statistics origin, and
 * decides when to remind the user to give feedback. Every request goes through Get, which skips
 * any proxy and counts a 2xx answer as delivered even when its body passes kReportLimits. With no
 * statistics origin, nothing is sent and both senders return false. DecideFeedbackReminder is the
 * rule alone; CheckFeedbackReminder reads its inputs from the config table and stores the first
 * time it returns.
 */
#include "aux/UsageReport.h"

#include <glog/logging.h>

#include <cctype>
#include <cinttypes>
#include <fstream>

#include "aux/HttpGet.h"
#include "aux/ProgramVersion.h"
#include "config/ConfigTable.h"
#include "core/StringPrintf.h"

namespace morvex::aux {
namespace {

constexpr const char* kAgent = "Morvex/1.0";
constexpr long kReportConnectTimeoutMs = 3000;
constexpr long kFeedbackConnectTimeoutMs = 1000;

bool Get(const std::string& url, long connectTimeoutMs) {
  std::string answer;  // read and dropped: the server's word changes nothing
  HttpOptions options;
  options.agent = kAgent;
  options.limits = kReportLimits;
  options.connectTimeoutMs = connectTimeoutMs;
  options.direct = true;
  const HttpResult result = HttpGetText(url, options, answer);
  // A 2xx status says the request arrived; an answer longer than anyone
  // reads is no failure of it.
  return result.ok || (result.end == HttpEnd::kTooLarge && result.status >= 200 && result.status < 300);
}

}  // namespace

const char* ReportKindText(int kind) {
  switch (kind) {
    case kReportStart: return "start";
    case kReportPeriod: return "period";
    // Any kind other than start and period is reported as "stop".
    default: return "stop";
  }
}

std::string ReadChannel(const std::string& file) {
  std::ifstream in(file);
  std::string line;
  if (in) std::getline(in, line);
  // Strips the carriage return of a file with CRLF line ends; a missing file or an empty first
  // line gives "website".
  if (!line.empty() && line.back() == '\r') line.pop_back();
  return line.empty() ? "website" : line;
}

std::string ReportVersion() { return std::string(ProgramVersion()).substr(0, 5); }

std::string ReportPath(const std::string& deviceUuid, const std::string& version, int kind,
                       const std::string& channel, const UsageCounts& counts) {
  // For example "/app.php/report/<uuid>/Linux/2.3.4/start/website/2/40/1024".
  return core::StringPrintf("/app.php/report/%s/Linux/%s/%s/%s/%d/%d/%" PRId64, deviceUuid.c_str(), version.c_str(),
                            ReportKindText(kind), channel.c_str(), counts.syncDirs, counts.files, counts.bytes);
}

bool SendUsageReport(const Deployment& deployment, const std::string& deviceUuid, int kind,
                     const UsageCounts& counts) {
  const std::string origin = StatisticsOrigin(deployment);
  if (origin.empty()) return false;
  return Get(origin + ReportPath(deviceUuid, ReportVersion(), kind, ReadChannel(), counts), kReportConnectTimeoutMs);
}

std::string EncodeFeedbackSegment(std::string_view text) {
  // An empty value becomes "none" so that no path segment is empty.
  if (text.empty()) return "none";
  static constexpr char kHex[] = "0123456789ABCDEF";
  std::string encoded;
  for (const char c : text) {
    const auto byte = static_cast<unsigned char>(c);
    // Only ASCII letters and digits are tested with isalnum, since its answer for bytes above 0x7F
    // depends on the locale; the four marks are the unreserved ones of URLs.
    if ((byte < 0x80 && std::isalnum(byte) != 0) || c == '-' || c == '.' || c == '_' || c == '~') {
      encoded += c;
    } else if (c == ' ') {
      encoded += '+';
    } else {
      encoded += '%';
      // High nibble first, then low: '/' (0x2F) becomes "%2F".
      encoded += kHex[byte >> 4];
      encoded += kHex[byte & 0xf];
    }
  }
  return encoded;
}

bool UploadFeedback(const Deployment& deployment, const std::string& deviceUuid, const std::string& rating,
                    const std::string& comment, const std::string& contact) {
  const std::string origin = StatisticsOrigin(deployment);
  if (origin.empty()) return false;
  const std::string url = origin + "/app.php/feedback/" + deviceUuid + "/" + EncodeFeedbackSegment(rating) + "/" +
                          EncodeFeedbackSegment(comment) + "/" + EncodeFeedbackSegment(contact);
  if (!Get(url, kFeedbackConnectTimeoutMs)) return false;
  // The feedback counts as sent even when its state cannot be stored.
  if (!config::StoreFeedBackState("Ok")) LOG(ERROR) << "Feedback sent, but its state could not be stored";
  return true;
}

ReminderDecision DecideFeedbackReminder(const std::string& feedBack, int32_t firstTime, int32_t now) {
  // Once the feedback has been sent, there is no reminder and nothing to store.
  if (feedBack == "Ok") return {};
  // A first call only records `now` as the first time.
  if (firstTime == 0) return {false, now};
  // Summed in 64 bits so that a first time near the top of int32 cannot overflow.
  const bool due = (feedBack == "first" && int64_t{now} >= int64_t{firstTime} + kFirstReminderDelay) ||
                   (feedBack == "second" && int64_t{now} >= int64_t{firstTime} + kSecondReminderDelay);
  if (!due) return {};
  // A due reminder also moves the first time to `now`.
  return {true, now};
}

bool CheckFeedbackReminder(int32_t now) {
  const ReminderDecision decision =
      DecideFeedbackReminder(config::ReadFeedBackState(), config::ReadFirstTime(), now);
  if (decision.newFirstTime) config::StoreFirstTime(*decision.newFirstTime);
  return decision.remind;
}

}  // namespace morvex::aux
