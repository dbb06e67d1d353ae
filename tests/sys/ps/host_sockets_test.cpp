// Socket tables: reading, filtering and address decoding.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "host_fixture.hpp"
#include "sys/ps/ps.hpp"
#include "text/format.hpp"

namespace zel::ps {
namespace {

using hosttest::FakeProc;
using hosttest::kTcp6Header;
using hosttest::kTcpHeader;
using hosttest::LogCapture;
using hosttest::Tcp6Line;
using hosttest::TcpLine;

// Each pair is a proc-table address field and the String() of its parse, with an empty expectation
// meaning no value. Hex digits may be either case, and the IP part must be exactly 8 or 32 digits.
// The port may have any number of hex digits up to a value of FFFF, so "00000050" gives 80 but
// "10000" (65536) fails. Signs, "0x", a missing port and a second colon are all refused. An IPv6
// field carrying an IPv4-mapped address prints as plain IPv4.
TEST(HostParseAddrFromProc, Table) {
  const std::vector<std::pair<std::string, std::string>> cases = {
      {"0100007F:0CEA", "127.0.0.1:3306"},
      {"0100007f:0cea", "127.0.0.1:3306"},
      {"00000000:0016", "0.0.0.0:22"},
      {"0101A8C0:0050", "192.168.1.1:80"},
      {"00000000000000000000000000000000:0016", "[::]:22"},
      {"00000000000000000000000001000000:0277", "[::1]:631"},
      {"0000000000000000FFFF00000100007F:1F90", "127.0.0.1:8080"},
      {"0000000000000000ffff00000100007f:1f90", "127.0.0.1:8080"},
      {"B80D0120000000000000000001000000:01BB", "[2001:db8::1]:443"},
      {"000080FE00000000FF005452EF1234AB:0016", "[fe80::5254:ff:ab34:12ef]:22"},
      {"0100007F:00000050", "127.0.0.1:80"},
      {"0100007F:FFFF", "127.0.0.1:65535"},
      {"0100007F:0", "127.0.0.1:0"},
      // Malformed: nothing.
      {"0100007F", ""},
      {"0100007F:", ""},
      {"0100007F:0050:1", ""},
      {"0100007G:0050", ""},
      {"100007F:0050", ""},
      {"010000007F:0050", ""},
      {"0100007F:10000", ""},
      {"0100007F:-050", ""},
      {"0100007F:+050", ""},
      {"0100007F:0x50", ""},
      {":0050", ""},
      {"", ""},
  };
  for (const auto& [field, want] : cases) {
    auto addr = parseAddrFromProc(field);
    // The field is streamed so that a failing case names its input.
    EXPECT_EQ(addr ? addr->String() : "", want) << field;
  }
}

// Each 8-digit group is one word whose four bytes are reversed, while the words keep their order.
// The mixed case shows this: "00112233" becomes 33 22 11 00, and the next group starts again with
// 77.
TEST(HostParseIPFromProc, ByteOrderPerWord) {
  auto v4 = parseIPFromProc("0100007F");
  ASSERT_TRUE(v4.has_value());
  EXPECT_EQ(*v4, (std::vector<uint8_t>{127, 0, 0, 1}));
  auto v6 = parseIPFromProc("0000000000000000FFFF00000100007F");
  ASSERT_TRUE(v6.has_value());
  // The parse keeps all 16 bytes of a mapped address; the shorter IPv4 form seen in the table
  // above comes from String().
  EXPECT_EQ(*v6, (std::vector<uint8_t>{0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0xff, 0xff, 127, 0, 0, 1}));
  auto mixed = parseIPFromProc("00112233445566778899AABBCCDDEEFF");
  ASSERT_TRUE(mixed.has_value());
  EXPECT_EQ(*mixed, (std::vector<uint8_t>{0x33, 0x22, 0x11, 0x00, 0x77, 0x66, 0x55, 0x44, 0xbb,
                                          0xaa, 0x99, 0x88, 0xff, 0xee, 0xdd, 0xcc}));
  // Lengths of 0, 2, 7, 10 and 10 digits and a non-hex digit are all refused.
  for (const char* bad : {"", "01", "0100007", "010000007F", "0100007F00", "zz00007F"}) {
    EXPECT_FALSE(parseIPFromProc(bad).has_value()) << bad;
  }
}

// Rows are lines split on whitespace, with field 1 the local address, 3 the state and 9 the inode.
// The blank line, "0" and "  0   0 " vanish without a word. The nine-field line, "00", "0 1" and
// "0 0 0" are dropped with one warning each. The trailing line without a line feed is dropped
// silently.
TEST(HostGetSocketsData, RowsAndDroppedLines) {
  FakeProc proc;
  const std::string row1 = TcpLine(0, "0100007F:0CEA", "0A", "111");
  const std::string row2 = TcpLine(1, "00000000:0016", "01", "222");
  const std::string nine = "a b c d e f g h i\n";
  std::string unterminated = TcpLine(9, "0100007F:0001", "0A", "999");
  unterminated.pop_back();
  const std::string path =
      proc.Write("tcp", std::string(kTcpHeader) + row1 + "\n" + "0\n" + "  0   0 \n" + nine +
                            "00\n" + "0 1\n" + "0 0 0\n" + row2 + unterminated);
  LogCapture logs;
  SocketTable rows = getSocketsData(path);
  ASSERT_EQ(rows.size(), 2u);  // the final line has no line feed
  EXPECT_EQ(rows[0].size(), 17u);
  EXPECT_EQ(rows[0][1], "0100007F:0CEA");
  EXPECT_EQ(rows[0][3], "0A");
  EXPECT_EQ(rows[0][9], "111");
  EXPECT_EQ(rows[1][9], "222");

  // Each warning shows the raw line quoted, its fields joined by single spaces, the quoted header
  // and the suffix ": <nil>".
  const std::string header = text::Quote(kTcpHeader);
  const std::string tail = " with header [" + header + "]: <nil>";
  EXPECT_EQ(logs.lines(),
            (std::vector<std::string>{
                "[WARN] Error parsing " + path +
                    " line 5 [\"a b c d e f g h i\\n\"]->[a b c d e f "
                    "g h i]" +
                    tail,
                "[WARN] Error parsing " + path + " line 6 [\"00\\n\"]->[00]" + tail,
                "[WARN] Error parsing " + path + " line 7 [\"0 1\\n\"]->[0 1]" + tail,
                "[WARN] Error parsing " + path + " line 8 [\"0 0 0\\n\"]->[0 0 0]" + tail,
            }));
}

// Whatever the first line holds, it is the header, so only "x..." is parsed. The quoted form
// escapes tab, quote, backslash and the control byte. In the field list the tab is a separator, so
// "x" and the rest are shown apart.
TEST(HostGetSocketsData, WarningQuotesOddBytes) {
  FakeProc proc;
  const std::string path = proc.Write("tcp", "head\"er\n" + std::string("x\t\"y\\\x01\n"));
  LogCapture logs;
  EXPECT_TRUE(getSocketsData(path).empty());
  EXPECT_EQ(logs.lines(), std::vector<std::string>{"[WARN] Error parsing " + path +
                                                   " line 1 [\"x\\t\\\"y\\\\\\x01\\n\"]->[x "
                                                   "\"y\\\x01] with header [\"head\\\"er\\n\"]: "
                                                   "<nil>"});
}

// A header alone, an empty file and a single line that looks like a row all give no rows, and none
// of them logs anything, even at DEBUG. A missing file gives one DEBUG line carrying the open
// error text.
TEST(HostGetSocketsData, HeaderOnlyEmptyAndMissing) {
  FakeProc proc;
  LogCapture logs(log::DEBUG);
  EXPECT_TRUE(getSocketsData(proc.Write("header", std::string(kTcpHeader))).empty());
  EXPECT_TRUE(getSocketsData(proc.Write("empty", "")).empty());
  // The header is never a row, whatever it holds.
  EXPECT_TRUE(
      getSocketsData(proc.Write("rowheader", TcpLine(0, "0100007F:0CEA", "0A", "1"))).empty());
  EXPECT_TRUE(logs.lines().empty());
  const std::string missing = proc.path() + "/nope";
  EXPECT_TRUE(getSocketsData(missing).empty());
  EXPECT_EQ(logs.lines(),
            std::vector<std::string>{"[DEBUG] Warning: unable to open " + missing + " : open " +
                                     missing + ": No such file or directory"});
}

// At the default INFO level the missing-file line is below the threshold, so nothing is logged.
TEST(HostGetSocketsData, MissingFileSilentAtInfo) {
  FakeProc proc;
  LogCapture logs;
  EXPECT_TRUE(getSocketsData(proc.path() + "/nope").empty());
  EXPECT_TRUE(logs.lines().empty());
}

TEST(HostGetSocketsData, LinesAcrossReadBuffers) {
  // Well over the 256 KiB read buffer, with lines of varying length so that
  // lines straddle the buffer boundaries.
  FakeProc proc;
  std::string content(kTcpHeader);
  std::vector<std::string> inodes;
  // The loop stops once the content passes 700 KiB. Every third row (i%3 == 0) is listening. Every
  // fifth row is followed by a line of 0 to 10 spaces, which must be skipped without a warning.
  for (int i = 0; content.size() < 700 * 1024; ++i) {
    std::string inode = std::to_string(1000000 + i * 7);
    inodes.push_back(inode);
    content += TcpLine(i, "0100007F:0CEA", i % 3 ? "01" : "0A", inode);
    if (i % 5 == 0) content += std::string(static_cast<size_t>(i % 11), ' ') + "\n";
  }
  const std::string path = proc.Write("tcp", content);
  LogCapture logs;
  SocketTable rows = getSocketsData(path);
  ASSERT_EQ(rows.size(), inodes.size());
  for (size_t i = 0; i < rows.size(); ++i) {
    ASSERT_EQ(rows[i].size(), 17u) << i;
    ASSERT_EQ(rows[i][9], inodes[i]) << i;
  }
  // The listening reader must agree with filtering field 3 for exactly "0A" after a full read.
  EXPECT_EQ(getListeningSocketsData(path), filterSocketRows(rows, {{3, "0A"}}));
  EXPECT_TRUE(logs.lines().empty());
}

TEST(HostGetListeningSocketsData, SameRowsAndWarningsAsFilteringAfterwards) {
  FakeProc proc;
  const std::string path =
      proc.Write("tcp", std::string(kTcpHeader) + TcpLine(0, "0100007F:0CEA", "0A", "1") +
                            TcpLine(1, "0100007F:0CEB", "01", "2") + "1 2 0A 4 5 6 7 8 9\n" +
                            TcpLine(2, "0100007F:0CEC", "0a", "3") + "a b c 0A e f g h i j\n" +
                            "  short line 0A\n" + TcpLine(3, "0100007F:0CED", "0A", "4"));
  std::vector<std::string> wholeLogs, filteredLogs;
  SocketTable whole, filtered;
  {
    LogCapture logs;
    whole = getSocketsData(path);
    wholeLogs = logs.lines();
  }
  {
    LogCapture logs;
    filtered = getListeningSocketsData(path);
    filteredLogs = logs.lines();
  }
  EXPECT_EQ(filtered, filterSocketRows(whole, {{3, "0A"}}));
  ASSERT_EQ(filtered.size(), 3u);
  EXPECT_EQ(filtered[0][9], "1");
  EXPECT_EQ(filtered[1][0], "a");
  EXPECT_EQ(filtered[2][9], "4");
  // Reading only the listening rows logs the same warnings as the full read, including for the
  // malformed line whose third field is "0A".
  EXPECT_EQ(filteredLogs, wholeLogs);
  EXPECT_EQ(wholeLogs.size(), 2u);
}

// GetAllSocketData reads net/tcp and then net/tcp6 under the fake proc root, and a missing table
// simply adds no rows.
TEST(HostGetAllSocketData, TcpThenTcp6AndMissingFiles) {
  const std::string v4 = std::string(kTcpHeader) + TcpLine(0, "0100007F:0CEA", "0A", "4");
  const std::string v6 =
      std::string(kTcp6Header) + Tcp6Line(0, "00000000000000000000000000000000:0016", "0A", "6");
  {
    FakeProc proc;
    proc.Write("net/tcp", v4);
    proc.Write("net/tcp6", v6);
    SocketTable rows = GetAllSocketData();
    ASSERT_EQ(rows.size(), 2u);
    EXPECT_EQ(rows[0][9], "4");
    EXPECT_EQ(rows[1][9], "6");
  }
  {
    FakeProc proc;
    proc.Write("net/tcp", v4);
    SocketTable rows = GetAllSocketData();
    ASSERT_EQ(rows.size(), 1u);
    EXPECT_EQ(rows[0][9], "4");
    // The only row is listening, so the listening variant returns the same table.
    EXPECT_EQ(GetAllListeningSocketData(), rows);
  }
  {
    FakeProc proc;
    proc.Write("net/tcp6", v6);
    SocketTable rows = GetAllSocketData();
    ASSERT_EQ(rows.size(), 1u);
    EXPECT_EQ(rows[0][9], "6");
  }
}

// Only <pid>/net/tcp and tcp6 are read, so inode 1 from the root's net/tcp is absent. A pid
// without tables gives an empty result.
TEST(HostGetProcessSocketData, ReadsTheProcessTables) {
  FakeProc proc;
  proc.Write("net/tcp", std::string(kTcpHeader) + TcpLine(0, "0100007F:0CEA", "0A", "1"));
  proc.Write("4242/net/tcp", std::string(kTcpHeader) + TcpLine(0, "0100007F:0CEA", "0A", "2") +
                                 TcpLine(1, "0100007F:0CEB", "01", "3"));
  proc.Write("4242/net/tcp6", std::string(kTcp6Header) +
                                  Tcp6Line(0, "00000000000000000000000001000000:0277", "0A", "4"));
  SocketTable rows = GetProcessSocketData(4242);
  ASSERT_EQ(rows.size(), 3u);
  EXPECT_EQ(rows[0][9], "2");
  EXPECT_EQ(rows[1][9], "3");
  EXPECT_EQ(rows[2][9], "4");
  SocketTable listening = GetProcessListeningSocketData(4242);
  ASSERT_EQ(listening.size(), 2u);
  EXPECT_EQ(listening[0][9], "2");
  EXPECT_EQ(listening[1][9], "4");
  EXPECT_TRUE(GetProcessSocketData(4243).empty());
}

// Matching is on the exact field text. "0a", "0A " and "011" fail, every condition must hold, no
// conditions return the table unchanged and an empty table stays empty.
TEST(HostFilterSocketRows, ExactFieldText) {
  SocketTable table = {
      {"0:", "A", "x", "0A", "", "", "", "", "", "11"},
      {"1:", "B", "x", "0a", "", "", "", "", "", "12"},
      {"2:", "C", "x", "0A ", "", "", "", "", "", "13"},
      {"3:", "D", "x", "0A", "", "", "", "", "", "011"},
      {"4:", "E", "x", "0A", "", "", "", "", "", "11"},
  };
  auto listening = filterSocketRows(table, {{3, "0A"}});
  ASSERT_EQ(listening.size(), 3u);
  EXPECT_EQ(listening[0][1], "A");
  EXPECT_EQ(listening[1][1], "D");
  EXPECT_EQ(listening[2][1], "E");
  auto inode = filterSocketRows(table, {{3, "0A"}, {9, "11"}});
  ASSERT_EQ(inode.size(), 2u);
  EXPECT_EQ(inode[0][1], "A");
  EXPECT_EQ(inode[1][1], "E");
  EXPECT_EQ(filterSocketRows(table, {}), table);
  EXPECT_TRUE(filterSocketRows({}, {{3, "0A"}}).empty());
}

}  // namespace
}  // namespace zel::ps
