// The request scanner that the simulated board and dovrixd's shared line read their lines with:
// frames out of reads cut anywhere, noise around them, and the one limit on a frame's length.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "CommandSet.h"
#include "Frame.h"
#include "RequestScanner.h"

namespace {

constexpr size_t Max = TRequestScanner::MaxRequestChars;

// The longest request there is: a channel write of as many bytes as one may carry.
std::string LongestRequest() {
  std::vector<uint8_t> data{2};
  data.resize(1 + MaxChannelWrite, 0xA5);
  return EncodeRequest(cmdCOMWrite, data);
}

// Cuts the text into reads of n characters.
std::vector<std::string> InPieces(const std::string& text, size_t n) {
  std::vector<std::string> reads;
  for (size_t at = 0; at < text.size(); at += n) reads.push_back(text.substr(at, n));
  return reads;
}

TEST(RequestScanner, CutsFramesOutOfWhateverTheReadsBring) {
  struct TCase {
    const char* Name;
    std::vector<std::string> Reads;
    std::vector<std::string> Frames;
  } cases[] = {
      {"one frame in one read", {":04;"}, {":04;"}},
      {"several frames in one read", {":04;:0101;:02;"}, {":04;", ":0101;", ":02;"}},
      {"a frame split across reads", {":0", "10", "1", ";"}, {":0101;"}},
      {"noise before the colon", {"zz\r\n:04;"}, {":04;"}},
      {"noise between frames", {":04;junk;:02;"}, {":04;", ":02;"}},
      {"a colon inside a frame starts it afresh", {":0:04;"}, {":04;"}},
      {"a frame without its semicolon gives way to the next", {":0101", ":04;"}, {":04;"}},
      {"a semicolon without a frame is noise", {";;", "04;"}, {}},
      {"frames that will not decode are still frames", {":0G;:;"}, {":0G;", ":;"}},
      {"the longest request, in pieces", InPieces(LongestRequest(), 7), {LongestRequest()}},
      {"an over-long frame is dropped up to the next colon",
       {":" + std::string(Max - 1, '0') + "0;", ":04;"},
       {":04;"}},
      {"an over-long frame in pieces",
       InPieces(":" + std::string(Max, '1') + ";:02;", 100),
       {":02;"}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.Name);
    TRequestScanner scanner;
    std::vector<std::string> frames;
    for (const std::string& read : c.Reads)
      for (std::string& f : scanner.Feed(read)) frames.push_back(std::move(f));
    EXPECT_EQ(frames, c.Frames);
  }
}

// The limit is the longest valid request, exactly: one character more is noise.
TEST(RequestScanner, TheLimitIsTheLongestValidRequest) {
  const std::string longest = LongestRequest();
  ASSERT_EQ(longest.size(), Max);
  EXPECT_TRUE(DecodeRequest(longest));
  TRequestScanner scanner;
  EXPECT_EQ(scanner.Feed(longest), std::vector<std::string>{longest});
  const std::string tooLong = longest.substr(0, Max - 1) + "00;";
  EXPECT_TRUE(scanner.Feed(tooLong).empty());
  EXPECT_EQ(scanner.Pending(), 0u);
}

TEST(RequestScanner, AFrameUnderWayWaitsUntilClearedOrEnded) {
  TRequestScanner scanner;
  EXPECT_TRUE(scanner.Feed("xx:0101").empty());
  EXPECT_EQ(scanner.Pending(), 5u);
  scanner.Clear();
  EXPECT_EQ(scanner.Pending(), 0u);
  EXPECT_TRUE(scanner.Feed("01;").empty()) << "the rest of a cleared frame is noise";
  EXPECT_EQ(scanner.Feed(":04").size(), 0u);
  EXPECT_EQ(scanner.Feed(";"), std::vector<std::string>{":04;"});
  EXPECT_EQ(scanner.Pending(), 0u);
}

}  // namespace
