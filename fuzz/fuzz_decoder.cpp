// Feeds arbitrary bytes to the request decoder (and the answer decoder).
//
// The first byte picks the read size and what is read; the rest is the
// stream. Decoding continues until the input has ended, so one run covers
// several messages and the recovery between them.
#include <cstddef>
#include <cstdint>
#include <cstring>
#include <string>

#include "stream/stream.hpp"

namespace {

constexpr size_t kReadSizes[] = {1, 2, 3, 7, 4096, 4096, 4096, 4096};

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  using namespace zel;
  if (size == 0) return 0;
  const size_t chunk = kReadSizes[data[0] & 7];
  const int mode = (data[0] >> 3) & 3;  // 0 requests, 1 and 2 answers, 3 all in turn
  std::string input(reinterpret_cast<const char*>(data) + 1, size - 1);
  size_t pos = 0;
  bool ended = false;
  stream::StreamDecoder dec([&](char* buf, size_t cap) -> text::Result<size_t> {
    size_t n = std::min({chunk, cap, input.size() - pos});
    std::memcpy(buf, input.data() + pos, n);
    pos += n;
    if (n == 0) ended = true;
    return n;
  });
  stream::RegisterRequestTypes(dec);
  stream::StreamEncoder enc([](const char*, size_t) -> text::Status { return {}; });

  int turn = 0;
  while (!ended) {  // the reader sets it
    int what = mode == 3 ? turn++ % 3 : mode;
    if (what == 0) {
      types::ZelProc z;
      if (dec.Decode(z)) {
        // Whatever was read can be written again.
        (void)enc.EncodeRequest(z);
      }
    } else if (what == 1) {
      types::GetVersionResponse v;
      if (dec.DecodeAnswer(v)) (void)enc.Encode(v);
    } else {
      types::GetProcessBindingsResponse b;
      if (dec.DecodeAnswer(b)) (void)enc.Encode(b);
    }
  }
  return 0;
}
