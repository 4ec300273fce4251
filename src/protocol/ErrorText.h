#pragma once

namespace morvex::protocol {

// Text for a qo::ErrorCode value; it goes into the errstr of error replies
// and into the logs, so peers and operators see the same wording.
// Success (0) and values outside the enum get "Ooops! unknown error code".
const char* ErrorText(int code) noexcept;

}  // namespace morvex::protocol
