#pragma once

#include <cstddef>
#include <cstdint>
#include <functional>
#include <stop_token>
#include <string>
#include <string_view>

namespace morvex::aux {

// What one use of HttpGet may cost at most. A server decides how much it
// sends and how fast, so every use names all three bounds (each positive):
// its own constants say why they are what they are.
struct HttpLimits {
  // The body's size. A larger announced Content-Length is refused before
  // any of the body is read; a body without one, or longer than announced,
  // is cut off when it passes the cap.
  int64_t maxBytes = 0;
  // The whole transfer, connection included.
  long timeoutMs = 0;
  // A transfer slower than `minBytesPerSecond` for `slowSeconds` on end is
  // given up (libcurl's low-speed check: a server that drips holds nobody).
  long minBytesPerSecond = 0;
  long slowSeconds = 0;
};

// One GET request through libcurl. Certificates are always checked for
// https:// URLs; `caFile` replaces the system's authorities (tests use a
// certificate they made).
struct HttpOptions {
  std::string agent;
  HttpLimits limits;
  long connectTimeoutMs = 0;  // 0: libcurl's default (within limits.timeoutMs)
  bool direct = false;        // no proxy, whatever the environment says
  std::string caFile;
  // Ends the transfer once requested, within about a second (libcurl's
  // progress interval), wherever it waits: connecting, or for the server.
  std::stop_token stop{};
};

// How a transfer ended.
enum class HttpEnd {
  kComplete,      // the whole body, with a 2xx status
  kHttpStatus,    // the server answered with another status (its body is not read)
  kNoConnection,  // no answer: the name, the connection or TLS failed
  kIncomplete,    // the body ended short of its announced length, or the connection broke
  kTooLarge,      // the body, announced or sent, is larger than limits.maxBytes
  kTimedOut,      // limits.timeoutMs passed
  kTooSlow,       // slower than limits.minBytesPerSecond for limits.slowSeconds
  kStopped,       // options.stop was requested
  kSinkRefused,   // the sink returned false
};
// A word for the log: "complete", "too large", ...
const char* HttpEndText(HttpEnd end);

struct HttpResult {
  HttpEnd end = HttpEnd::kNoConnection;
  bool ok = false;               // end == kComplete
  long status = 0;               // the HTTP status, 0 without an answer
  int64_t declaredLength = -1;   // Content-Length, -1 when not sent
  int64_t received = 0;          // body bytes delivered to the sink
};

// Delivers the body to `sink` piece by piece, never more than
// limits.maxBytes in all; a sink returning false stops the transfer.
using BodySink = std::function<bool(std::string_view piece)>;
HttpResult HttpGet(const std::string& url, const HttpOptions& options, const BodySink& sink);

// The body as text, at most limits.maxBytes of it (a longer one ends as
// kTooLarge with the first limits.maxBytes in `body`).
HttpResult HttpGetText(const std::string& url, const HttpOptions& options, std::string& body);

}  // namespace morvex::aux
