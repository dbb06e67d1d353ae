// Start-up, self-check and the request loop of zel-proc.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>

#include "stream/stream.hpp"
#include "text/result.hpp"
#include "zel-proc/types/types.hpp"

namespace zel::zelproc {

// The build-time texts, copied into the configuration record at start-up.
std::string_view Version();
std::string_view BuildVersion();

inline constexpr std::string_view kCopyright = "Copyright (c) 2026 Zelwick. All rights reserved.";
// Printed for the license switch (followed by a newline).
std::string UsageTerms();

// Fails, with the message start-up makes fatal, when zel-proc does not run the
// way its peer starts it: as root, on a terminal, or from an executable whose
// permissions are not r-x------.
text::Status checkSelf();

types::GetVersionResponse getVersion();
types::GetProcessBindingsResponse getProcessBindings(int64_t pid, int64_t ppid,
                                                     const std::string& nameForLog, bool sortBinds);

// One turn of the request loop: decode one request, answer it or log why not.
// `inputEnded` is set by the decoder's reader once standard input has ended;
// gives false when nothing more can arrive.
bool ServeOne(stream::StreamDecoder& decoder, stream::StreamEncoder& encoder,
              const bool& inputEnded);

// The whole program; never returns.
[[noreturn]] void Main(int argc, char** argv);

}  // namespace zel::zelproc
