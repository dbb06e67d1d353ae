// Announced sizes must not turn into allocations before the bytes arrive.
#include <gtest/gtest.h>

#include <atomic>
#include <cstdlib>
#include <new>

#include "peer.hpp"
#include "stream/stream.hpp"
#include "util.hpp"

namespace {

// While this flag is set, every allocation through the replaced operator new raises `largest` to
// the biggest size seen; relaxed ordering is enough because only the maximum is compared
// afterwards.
std::atomic<bool> tracking{false};
std::atomic<size_t> largest{0};

void* allocate(size_t n) {
  if (tracking.load(std::memory_order_relaxed)) {
    size_t seen = largest.load(std::memory_order_relaxed);
    // On failure compare_exchange_weak reloads `seen`, so the loop retries until `largest` is
    // already at least n, which also covers spurious failures and a concurrent larger store.
    while (n > seen && !largest.compare_exchange_weak(seen, n)) {
    }
  }
  // A zero-byte request asks malloc for one byte so that success always yields a non-null pointer;
  // a null result is reported as std::bad_alloc, as operator new requires.
  if (void* p = std::malloc(n == 0 ? 1 : n)) return p;
  throw std::bad_alloc();
}

// The largest single allocation made while it lives.
class LargestAllocation {
 public:
  LargestAllocation() {
    largest = 0;
    tracking = true;
  }
  ~LargestAllocation() { tracking = false; }
  size_t bytes() const { return largest.load(); }
};

}  // namespace

// These replacements send every allocation of the test binary through allocate, and each delete
// form uses free to match the malloc there.
void* operator new(size_t n) { return allocate(n); }
void* operator new[](size_t n) { return allocate(n); }
void operator delete(void* p) noexcept { std::free(p); }
void operator delete[](void* p) noexcept { std::free(p); }
void operator delete(void* p, size_t) noexcept { std::free(p); }
void operator delete[](void* p, size_t) noexcept { std::free(p); }

namespace zel::stream {
namespace {

using namespace testing;  // NOLINT

TEST(Allocation, AnnouncedMessageLengthIsNotAllocatedAhead) {
  // 4 GiB announced, 1 MiB sent, then the input ends.
  const std::string input = X("fc 01 00 00 00 00") + std::string(1 << 20, '\x10');
  // Reads of 7 and 4096 bytes both run into the end of input; the 4 MiB ceiling allows buffering
  // the 1 MiB actually sent but not reserving the announced length.
  for (size_t chunk : {size_t{7}, size_t{4096}}) {
    StreamDecoder dec(ChunkReader(input, chunk));
    RegisterRequestTypes(dec);
    types::ZelProc z;
    LargestAllocation probe;
    auto st = dec.Decode(z);
    ASSERT_FALSE(st);
    EXPECT_EQ(st.error(), "unexpected EOF");
    EXPECT_LT(probe.bytes(), size_t{4} << 20);
  }
}

TEST(Allocation, AnnouncedCountsAreNotAllocatedAhead) {
  const std::string huge = X("f8 0f ff ff ff ff ff ff ff");  // about 2^60
  struct Case {
    const char* what;
    std::string input;
    const char* error;
  } cases[] = {
      {"list count", SplitRequest("[]int64", {ListDef(80, "[]int64", 2)}, 80, U(0) + huge + I(1)),
       "invalid length: list of 1152921504606846975 elements runs past the end"},
      {"text count", Request("string", 6, U(0) + huge + "abc"),
       "invalid length 1152921504606846975: 3 bytes left"},
      {"name length", Msg(X("10 00") + huge + "abc"),
       "invalid type name length 1152921504606846975"},
      {"field list count", Msg(I(-80) + U(3) + U(2) + huge + X("01 01 61 00")),
       "invalid length: field list of 1152921504606846975 entries runs past the end"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    StreamDecoder dec(ChunkReader(c.input, 4096));
    RegisterRequestTypes(dec);
    types::ZelProc z;
    LargestAllocation probe;
    auto st = dec.Decode(z);
    ASSERT_FALSE(st);
    EXPECT_EQ(st.error(), c.error);
    // The inputs are a few dozen bytes, so any container sized from the count of about 2^60 would
    // exceed this 64 KiB ceiling long before the length check fails.
    EXPECT_LT(probe.bytes(), size_t{64} << 10);
  }
}

}  // namespace
}  // namespace zel::stream
