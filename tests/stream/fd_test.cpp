/*
 * Checks that the stream encoder and decoder work over real pipe descriptors through FdWriter and
 * FdReader. Answers written to a pipe come back in order, and the end of input is reported as
 * "EOF". Failing system calls surface the operating system's error text. The small Pipe class owns
 * both ends of the pipe and closes each one at most once.
 */
#include <gtest/gtest.h>
#include <unistd.h>

#include <csignal>

#include "stream/stream.hpp"

namespace zel::stream {
namespace {

class Pipe {
 public:
  Pipe() { EXPECT_EQ(::pipe(fds_), 0); }
  ~Pipe() {
    CloseRead();
    CloseWrite();
  }
  int Read() const { return fds_[0]; }
  int Write() const { return fds_[1]; }
  void CloseRead() { Close(fds_[0]); }
  void CloseWrite() { Close(fds_[1]); }

 private:
  // Setting the slot to -1 makes the destructor's second close a no-op after an explicit CloseRead
  // or CloseWrite, so no descriptor is closed twice.
  static void Close(int& fd) {
    if (fd >= 0) ::close(fd);
    fd = -1;
  }
  int fds_[2] = {-1, -1};
};

TEST(Descriptors, AnswersTravelThroughAPipe) {
  Pipe p;
  StreamEncoder enc(FdWriter(p.Write()));
  ASSERT_TRUE(enc.Encode(types::GetVersionResponse{"1.9.124", "x"}));
  ASSERT_TRUE(enc.Encode(types::GetVersionResponse{"1.9.124", "y"}));
  // The writing end must be closed before decoding; otherwise the third read would block waiting
  // for more data instead of seeing end of file.
  p.CloseWrite();
  StreamDecoder dec(FdReader(p.Read()));
  for (const char* build : {"x", "y"}) {
    types::GetVersionResponse v;
    ASSERT_TRUE(dec.DecodeAnswer(v));
    EXPECT_EQ(v.BuildVersion, build);
  }
  types::GetVersionResponse v;
  EXPECT_EQ(dec.DecodeAnswer(v).error(), "EOF");
}

TEST(Descriptors, FailuresCarryTheSystemText) {
  // With the broken-pipe signal ignored, writing to a pipe nobody reads fails.
  auto old = std::signal(SIGPIPE, SIG_IGN);
  Pipe p;
  p.CloseRead();
  StreamEncoder enc(FdWriter(p.Write()));
  auto st = enc.Encode(types::GetVersionResponse{});
  // The old handler is restored before any ASSERT, because a failing ASSERT returns from the test
  // and would leave SIGPIPE ignored for the rest of the program.
  std::signal(SIGPIPE, old);
  ASSERT_FALSE(st);
  EXPECT_EQ(st.error(), "Broken pipe");

  // Reading the writing end of a pipe.
  Pipe q;
  // The write end of a pipe is not open for reading, so read fails with EBADF, whose system text
  // is "Bad file descriptor".
  StreamDecoder dec(FdReader(q.Write()));
  types::ZelProc z;
  EXPECT_EQ(dec.Decode(z).error(), "Bad file descriptor");
}

}  // namespace
}  // namespace zel::stream
