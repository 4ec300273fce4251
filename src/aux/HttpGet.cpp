#include "aux/HttpGet.h"

#include <curl/curl.h>
#include <glog/logging.h>

#include <chrono>
#include <memory>
#include <mutex>

namespace morvex::aux {
namespace {

struct EasyDeleter {
  void operator()(CURL* easy) const { curl_easy_cleanup(easy); }
};

// What the callbacks of one transfer share with HttpGet; touched only by
// the thread that runs the transfer.
struct Transfer {
  CURL* easy = nullptr;
  const BodySink* sink = nullptr;
  int64_t maxBytes = 0;
  std::stop_token stop;
  int64_t received = 0;
  bool tooLarge = false;
  bool refused = false;
  bool stopped = false;
};

bool IsSuccess(long status) { return status >= 200 && status < 300; }

size_t WriteBody(char* data, size_t size, size_t count, void* user) {
  auto* transfer = static_cast<Transfer*>(user);
  const size_t bytes = size * count;
  // Returning less than `bytes` makes libcurl end the transfer.
  if (transfer->stop.stop_requested()) {
    transfer->stopped = true;
    return 0;
  }
  long status = 0;
  curl_easy_getinfo(transfer->easy, CURLINFO_RESPONSE_CODE, &status);
  if (!IsSuccess(status)) return 0;  // an error page is not worth reading
  std::string_view piece(data, bytes);
  const auto room = static_cast<uint64_t>(transfer->maxBytes - transfer->received);
  if (piece.size() > room) {
    transfer->tooLarge = true;
    piece = piece.substr(0, room);
  }
  if (!piece.empty() && !(*transfer->sink)(piece)) {
    transfer->refused = true;
    return 0;
  }
  transfer->received += static_cast<int64_t>(piece.size());
  return transfer->tooLarge ? 0 : bytes;
}

// Called by libcurl about once a second whatever the transfer does (and
// at every piece), also while it connects or waits for the server.
int TransferProgress(void* user, curl_off_t, curl_off_t, curl_off_t, curl_off_t) {
  auto* transfer = static_cast<Transfer*>(user);
  if (!transfer->stop.stop_requested()) return 0;
  transfer->stopped = true;
  return 1;  // CURLE_ABORTED_BY_CALLBACK
}

HttpEnd EndOf(CURLcode code, const Transfer& transfer, long status, int64_t declared, CURL* easy,
              std::chrono::milliseconds elapsed, const HttpLimits& limits) {
  if (transfer.stopped || code == CURLE_ABORTED_BY_CALLBACK) return HttpEnd::kStopped;
  if (transfer.tooLarge || code == CURLE_FILESIZE_EXCEEDED) return HttpEnd::kTooLarge;
  if (transfer.refused) return HttpEnd::kSinkRefused;
  if (code == CURLE_OPERATION_TIMEDOUT) {
    // The time limit, the connection's own limit and the low-speed check
    // all end as this one code; the clock and the progress tell them apart.
    if (elapsed.count() >= limits.timeoutMs) return HttpEnd::kTimedOut;
    curl_off_t requestSent = 0;
    curl_easy_getinfo(easy, CURLINFO_PRETRANSFER_TIME_T, &requestSent);
    return requestSent == 0 ? HttpEnd::kNoConnection : HttpEnd::kTooSlow;
  }
  if (status == 0) return HttpEnd::kNoConnection;
  if (!IsSuccess(status)) return HttpEnd::kHttpStatus;
  // A body shorter than announced is CURLE_PARTIAL_FILE, not CURLE_OK.
  if (code != CURLE_OK || (declared >= 0 && declared != transfer.received)) return HttpEnd::kIncomplete;
  return HttpEnd::kComplete;
}

}  // namespace

const char* HttpEndText(HttpEnd end) {
  switch (end) {
    case HttpEnd::kComplete: return "complete";
    case HttpEnd::kHttpStatus: return "error status";
    case HttpEnd::kNoConnection: return "no connection";
    case HttpEnd::kIncomplete: return "incomplete";
    case HttpEnd::kTooLarge: return "larger than its limit";
    case HttpEnd::kTimedOut: return "over its time limit";
    case HttpEnd::kTooSlow: return "below the minimum rate";
    case HttpEnd::kStopped: return "stopped";
    case HttpEnd::kSinkRefused: return "not taken";
  }
  return "?";
}

HttpResult HttpGet(const std::string& url, const HttpOptions& options, const BodySink& sink) {
  HttpResult result;
  const HttpLimits& limits = options.limits;
  if (limits.maxBytes <= 0 || limits.timeoutMs <= 0 || limits.minBytesPerSecond <= 0 || limits.slowSeconds <= 0) {
    // libcurl reads 0 as "no limit": a use without all of them is a mistake.
    LOG(ERROR) << "HTTP GET of " << url << " refused: it names no limits";
    return result;
  }
  // libcurl's global set-up is not thread-safe; do it once for the process.
  static std::once_flag globalInit;
  std::call_once(globalInit, [] { curl_global_init(CURL_GLOBAL_DEFAULT); });
  const std::unique_ptr<CURL, EasyDeleter> easy(curl_easy_init());
  if (!easy) return result;
  CURL* handle = easy.get();
  Transfer transfer{handle, &sink, limits.maxBytes, options.stop};
  curl_easy_setopt(handle, CURLOPT_URL, url.c_str());
  curl_easy_setopt(handle, CURLOPT_PROTOCOLS_STR, "http,https");
  curl_easy_setopt(handle, CURLOPT_NOSIGNAL, 1L);
  curl_easy_setopt(handle, CURLOPT_FOLLOWLOCATION, 0L);
  curl_easy_setopt(handle, CURLOPT_WRITEFUNCTION, WriteBody);
  curl_easy_setopt(handle, CURLOPT_WRITEDATA, &transfer);
  curl_easy_setopt(handle, CURLOPT_NOPROGRESS, 0L);
  curl_easy_setopt(handle, CURLOPT_XFERINFOFUNCTION, TransferProgress);
  curl_easy_setopt(handle, CURLOPT_XFERINFODATA, &transfer);
  // Nothing of the answer may come from a cache.
  struct curl_slist* headers = curl_slist_append(nullptr, "Cache-Control: no-cache");
  const std::unique_ptr<curl_slist, decltype(&curl_slist_free_all)> headerList(headers, curl_slist_free_all);
  curl_easy_setopt(handle, CURLOPT_HTTPHEADER, headerList.get());
  if (!options.agent.empty()) curl_easy_setopt(handle, CURLOPT_USERAGENT, options.agent.c_str());
  if (options.connectTimeoutMs > 0) curl_easy_setopt(handle, CURLOPT_CONNECTTIMEOUT_MS, options.connectTimeoutMs);
  if (options.direct) curl_easy_setopt(handle, CURLOPT_NOPROXY, "*");
  curl_easy_setopt(handle, CURLOPT_TIMEOUT_MS, limits.timeoutMs);
  curl_easy_setopt(handle, CURLOPT_MAXFILESIZE_LARGE, static_cast<curl_off_t>(limits.maxBytes));
  curl_easy_setopt(handle, CURLOPT_LOW_SPEED_LIMIT, limits.minBytesPerSecond);
  curl_easy_setopt(handle, CURLOPT_LOW_SPEED_TIME, limits.slowSeconds);
  curl_easy_setopt(handle, CURLOPT_SSL_VERIFYPEER, 1L);
  curl_easy_setopt(handle, CURLOPT_SSL_VERIFYHOST, 2L);
  if (!options.caFile.empty()) curl_easy_setopt(handle, CURLOPT_CAINFO, options.caFile.c_str());
  const auto start = std::chrono::steady_clock::now();
  const CURLcode code = curl_easy_perform(handle);
  const auto elapsed =
      std::chrono::duration_cast<std::chrono::milliseconds>(std::chrono::steady_clock::now() - start);
  curl_easy_getinfo(handle, CURLINFO_RESPONSE_CODE, &result.status);
  curl_off_t declared = -1;
  curl_easy_getinfo(handle, CURLINFO_CONTENT_LENGTH_DOWNLOAD_T, &declared);
  result.declaredLength = declared;
  result.received = transfer.received;
  result.end = EndOf(code, transfer, result.status, declared, handle, elapsed, limits);
  result.ok = result.end == HttpEnd::kComplete;
  return result;
}

HttpResult HttpGetText(const std::string& url, const HttpOptions& options, std::string& body) {
  body.clear();
  return HttpGet(url, options, [&](std::string_view piece) {
    body.append(piece);
    return true;
  });
}

}  // namespace morvex::aux
