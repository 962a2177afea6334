// The desktop window's parts that need no display: its rows at any size, fitting text into a
// row, breaking a long line, and fonts that have the glyphs of Japanese and Korean lines.
#include <SDL_ttf.h>
#include <fontconfig/fontconfig.h>
#include <gtest/gtest.h>

#include <string>
#include <tuple>
#include <vector>

#include "FontFinder.h"
#include "SongState.h"
#include "WindowLayout.h"

namespace qplay {
namespace {

bool inside(const Box& box, int width, int height) {
  return box.x >= 0 && box.y >= 0 && box.w > 0 && box.h > 0 && box.x + box.w <= width && box.y + box.h <= height;
}

TEST(WindowLayout, EveryRowIsInsideAndTheRowsDoNotOverlapAtAnySize) {
  const std::pair<int, int> sizes[] = {{kMinWindowWidth, kMinWindowHeight}, {320, 1000}, {1000, 200},
                                       {960, 600}, {1920, 1080}, {3840, 2160}};
  for (const auto& [width, height] : sizes) {
    SCOPED_TRACE(std::to_string(width) + "x" + std::to_string(height));
    const WindowLayout l = layoutWindow(width, height);
    const std::vector<Box> rows = {l.title, l.info, l.line, l.next, l.bar, l.clock, l.meter, l.controls, l.notice, l.keys};
    for (std::size_t i = 0; i < rows.size(); ++i) {
      EXPECT_TRUE(inside(rows[i], width, height)) << "row " << i;
      if (i > 0) {
        EXPECT_LE(rows[i - 1].y + rows[i - 1].h, rows[i].y) << "row " << i;
      }
    }
    EXPECT_GT(l.line.h, l.title.h);  // the lyrics are the largest text
  }
}

TEST(WindowLayout, TextIsScaledDownToFitItsBoxNeverUpAndNeverCut) {
  const Box box{10, 20, 200, 40};
  struct Case {
    int w, h;
    Align align;
    Box expected;
  } cases[] = {
      {100, 40, Align::Centre, {60, 20, 100, 40}},  // fits: as it is, centred
      {100, 20, Align::Left, {10, 30, 100, 20}},    // lower than the row: centred in height
      {100, 20, Align::Right, {110, 30, 100, 20}},
      {400, 40, Align::Centre, {10, 30, 200, 20}},  // twice too wide: half the size
      {100, 80, Align::Left, {10, 20, 50, 40}},     // twice too high
  };
  for (const Case& c : cases) {
    const Box got = fitInto(box, c.w, c.h, c.align);
    EXPECT_EQ(std::tie(got.x, got.y, got.w, got.h), std::tie(c.expected.x, c.expected.y, c.expected.w, c.expected.h))
        << c.w << "x" << c.h;
  }
}

TEST(WindowLayout, ALongLineBreaksAtTheSpaceThatLeavesTheLongerRowShortest) {
  const auto letters = [](std::string_view part) { return static_cast<int>(part.size()); };
  struct Case {
    const char* line;
    std::size_t at;
  } cases[] = {
      {"one two three four", 7},         // "one two" / "three four": 7 and 10
      {"aaaaaaaaaaaa b c", 12},          // the long word alone on the first row
      {"Twinkle,", std::string::npos},  // one word: nothing to break at
      {" leading", std::string::npos},  // a row would hold spaces alone
      {"trailing ", std::string::npos},
      {"a  b", 1},                       // the first of two spaces: the second row starts with one
  };
  for (const Case& c : cases) EXPECT_EQ(lineBreak(c.line, letters), c.at) << c.line;
}

TEST(SyllableShare, RunsFromTheCueToTheNextSyllableForAtMostThreeSeconds) {
  const std::vector<std::uint32_t> times = {1000, 1500, 2000, 9000};
  struct Case {
    std::uint32_t cue;
    std::int32_t position;
    double share;
  } cases[] = {
      {1000, 1000, 0.0}, {1000, 1250, 0.5}, {1000, 1600, 1.0},  // clamped past the next cue
      {999, 1250, 0.5},  // the engine rounds its ms its own way: still the next syllable's
      {2000, 3500, 0.5},                                        // a rest: three seconds at most
      {9000, 9100, 1.0},                                        // the last syllable: at once
      {1500, 1400, 0.0},                                        // a position just before the cue
  };
  for (const Case& c : cases) EXPECT_NEAR(syllableShare(c.cue, c.position, times), c.share, 0.01) << c.cue << " " << c.position;
  EXPECT_DOUBLE_EQ(syllableShare(1000, 1200, {}), 1.0);  // no look-ahead: a download
}

// Pixels of `text` drawn in white, one byte a pixel of coverage.
std::vector<unsigned char> coverage(TTF_Font* font, const std::string& text) {
  SDL_Surface* surface = TTF_RenderUTF8_Blended(font, text.c_str(), SDL_Color{255, 255, 255, 255});
  std::vector<unsigned char> alpha;
  if (!surface) return alpha;
  SDL_LockSurface(surface);
  for (int y = 0; y < surface->h; ++y) {
    const auto* row = static_cast<const std::uint32_t*>(surface->pixels) + y * surface->pitch / 4;
    for (int x = 0; x < surface->w; ++x) alpha.push_back(static_cast<unsigned char>(row[x] >> 24));
  }
  SDL_UnlockSurface(surface);
  SDL_FreeSurface(surface);
  return alpha;
}

class Fonts : public ::testing::Test {
 protected:
  void SetUp() override { ASSERT_EQ(TTF_Init(), 0); }
  void TearDown() override {
    TTF_Quit();
    FcFini();
  }
};

TEST_F(Fonts, JapaneseAndKoreanLinesGetAFaceWithEveryGlyphNoneDrawnAsTheMissingGlyphBox) {
  // The window's own texts too: the line of keys and its signs.
  const std::string lines[] = {"はるのうららの隅田川", "아리랑 아리랑 아라리요", "Twinkle, twinkle ★ little star", kKeyHelp};
  FontCache fonts;
  for (const std::string& line : lines) {
    SCOPED_TRACE(line);
    TTF_Font* font = fonts.fontFor(line, 32);
    ASSERT_NE(font, nullptr) << faceFor(line).file;
    // The box this face draws for a character it lacks (a noncharacter no font has).
    const std::vector<unsigned char> missing = coverage(font, "\xEF\xBF\xBF");
    for (std::size_t i = 0; i < line.size();) {
      std::size_t next = i + 1;
      while (next < line.size() && (static_cast<unsigned char>(line[next]) & 0xC0) == 0x80) ++next;
      const std::string character = line.substr(i, next - i);
      i = next;
      if (character == " ") continue;
      EXPECT_NE(coverage(font, character), missing) << character << " in " << faceFor(line).file;
    }
  }
}

}  // namespace
}  // namespace qplay
