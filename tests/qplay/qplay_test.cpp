// qplay's parts that need no engine: keys, cues and the lyric display, the screen's layout,
// sorting sources and reading the command line.
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cstdint>
#include <cstdio>
#include <fstream>
#include <sstream>
#include <string>
#include <vector>

#include "Cues.h"
#include "MidiTexts.h"
#include "ModuleInfo.h"
#include "Options.h"
#include "Playlist.h"
#include "PrintableText.h"
#include "RenderProgress.h"
#include "SourcePlayer.h"
#include "ResultNames.h"
#include "Screen.h"
#include "SourceKind.h"
#include "Terminal.h"
#include "qmid.h"

namespace qplay {
namespace {

// Each case feeds raw terminal bytes to takeKeys. It decodes every complete press into keys and
// leaves in the buffer only an unfinished escape sequence, so the next read can complete it. An
// escape followed by an ordinary byte is dropped rather than held. A complete sequence with no key
// mapped to it is consumed and yields nothing.
TEST(QplayKeys, DecodesPressesAndKeepsCutSequences) {
  using K = Key;
  // A case holds the bytes read, the keys expected in order, and what must still be pending
  // afterwards.
  const struct {
    std::string bytes;
    std::vector<Key> keys;
    std::string left;
  } cases[] = {
      {" q", {K::PauseResume, K::Quit}, ""},
      {"\x1b[A\x1b[B\x1b[C\x1b[D", {K::TempoUp, K::TempoDown, K::SeekForward, K::SeekBack}, ""},
      {"\x1bOC", {K::SeekForward}, ""},                  // application cursor keys
      {"+=-_[]nN", {K::TempoUp, K::TempoUp, K::TempoDown, K::TempoDown, K::KeyDown, K::KeyUp, K::Next, K::Next}, ""},
      {"\x1b[1;5C", {K::SeekForward}, ""},               // with a modifier
      {"\x1b[", {}, "\x1b["},                            // the rest comes with the next read
      {"a\x1b", {}, "\x1b"},
      {"\x1bq", {K::Quit}, ""},                          // a lone escape is dropped
      {"\x1b[H", {}, ""},                                // known shape, unused key
      {"\x03", {K::Quit}, ""},
      {"pP", {K::Previous, K::Previous}, ""},
  };
  for (const auto& c : cases) {
    // takeKeys edits the buffer in place, so each case works on its own copy and no leftover
    // reaches the next case.
    std::string pending = c.bytes;
    EXPECT_EQ(takeKeys(pending), c.keys) << c.bytes;
    EXPECT_EQ(pending, c.left) << c.bytes;
  }
}

// Feeds the reader real records, as the engine posts their addresses.
class QplayCues : public ::testing::Test {
 protected:
  // Stores a lyric record in its slot of lines_ and returns a copy. The reader is handed addresses
  // inside lines_, so the records live as long as the fixture. snprintf cuts the text to the fixed
  // buffer and terminates it.
  LyricLine line(int index, const char* text, bool leadIn) {
    LyricLine l{};
    l.leadIn = leadIn ? 1 : 0;
    std::snprintf(l.text, sizeof l.text, "%s", text);
    lines_[index] = l;
    return l;
  }
  // Builds a karaoke message as the engine posts it, with the word parameter w and the record's
  // address as the long parameter. It reads the message into a Cue and applies that Cue to the
  // shared state_, so each step sees the state left by every earlier cue.
  Cue post(uintptr_t w, const void* record) {
    QWinMessage m{nullptr, MSG_KARAOKE, w, reinterpret_cast<intptr_t>(record)};
    Cue cue = reader_.read(m);
    state_.apply(cue);
    return cue;
  }
  Cue lineCue(int index, bool seek = false) {
    return post(seek ? QMID_CUE_SEEK_LINE + static_cast<uintptr_t>(index) : static_cast<uintptr_t>(index),
                &lines_[index]);
  }
  // Appends a syllable record and posts its address. Earlier records must stay where they are, so
  // callers reserve room before the first syllable and the vector never reallocates.
  Cue syllable(int lineIndex, int offset, int length, bool seek = false) {
    syllables_.push_back(LyricSyllable{0, lineIndex, offset, length});
    return post(seek ? QMID_CUE_SEEK_SYLLABLE : QMID_CUE_SYLLABLE, &syllables_.back());
  }
  // The sung part is the prefix of the current line's text, up to state_.sung bytes.
  std::string sung() const { return state_.currentText.substr(0, state_.sung); }

  // In this fixture, lines are stored at indices 1 to 3, because index 0 stands for no line in the
  // state.
  LyricLine lines_[8] = {};
  std::vector<LyricSyllable> syllables_ = std::vector<LyricSyllable>(0);
  CueReader reader_;
  KaraokeState state_;
};

// Walks one verse through the state: a title, a lead-in line, a queued next line, syllables, a
// change of line, a seek back and the stop cues.
TEST_F(QplayCues, FollowsLinesAndSyllablesOnTwoRows) {
  syllables_.reserve(16);  // records must not move while the reader holds their lines
  // The title record is a 256-byte buffer holding title and author split by a newline. The reader
  // returns its text unchanged.
  const char title[256] = "Twinkle\nTraditional";
  EXPECT_EQ(post(0, title).text, "Twinkle\nTraditional");
  line(1, "Twinkle twinkle", true);
  line(2, "Little star", false);
  line(3, "How I wonder", false);

  lineCue(1);  // lead-in: shown at once, nothing sung
  EXPECT_EQ(state_.current, 1);
  EXPECT_EQ(state_.currentText, "Twinkle twinkle");
  lineCue(2);  // cued while line 1 is sung: waits below
  EXPECT_EQ(state_.next, 2);
  EXPECT_EQ(syllable(1, 0, 8).text, "Twinkle ");
  EXPECT_EQ(sung(), "Twinkle ");
  // Offset 8 plus length 7 reaches the end of the 15-byte text, so the whole line now counts as
  // sung.
  syllable(1, 8, 7);
  EXPECT_EQ(sung(), "Twinkle twinkle");

  EXPECT_EQ(syllable(2, 0, 7).text, "Little ");  // line 2 moves up
  EXPECT_EQ(state_.current, 2);
  EXPECT_EQ(sung(), "Little ");
  // Once the queued line has moved up, the next slot is cleared to index 0 with empty text.
  EXPECT_EQ(state_.next, 0);
  EXPECT_TRUE(state_.nextText.empty());

  // A seek lands in line 1 again: its passed syllables show as sung, line 2 waits below.
  lineCue(1, true);
  EXPECT_EQ(state_.current, 1);
  EXPECT_EQ(sung(), "");
  // A seek syllable marks the line as sung up to its end: 8 plus 7 bytes, the whole line.
  Cue passed = syllable(1, 8, 7, true);
  EXPECT_EQ(passed.kind, Cue::SeekSyllable);
  EXPECT_EQ(sung(), "Twinkle twinkle");
  lineCue(2);
  EXPECT_EQ(state_.nextText, "Little star");

  // The stop cues clear the lyrics and keep the title.
  EXPECT_EQ(post(0, nullptr).kind, Cue::Stop);
  // Word 1 with a null record reads as Other. The checks after it show the title kept and the
  // lyrics still cleared.
  EXPECT_EQ(post(1, nullptr).kind, Cue::Other);
  EXPECT_EQ(state_.title, "Twinkle\nTraditional");
  EXPECT_EQ(state_.current, 0);
  EXPECT_TRUE(state_.currentText.empty());
}

// Offsets and lengths are clipped to the stored text before any byte is read. With "Short", offset
// 3 and length 10 give "rt", offset 9 gives nothing, offset -2 and length 3 give "Sho", and a
// negative length gives nothing. In every case sung stays within the text.
TEST_F(QplayCues, SyllablesPastTheStoredTextAreCutNotRead) {
  syllables_.reserve(4);
  line(1, "Short", true);
  lineCue(1);
  const struct {
    int offset, length;
    std::string text;
  } cases[] = {{0, 5, "Short"}, {3, 10, "rt"}, {9, 4, ""}, {-2, 3, "Sho"}, {2, -1, ""}};
  for (const auto& c : cases) {
    // Clearing before each post keeps a single record in the reserved room, so its address stays
    // valid for the reader.
    syllables_.clear();
    EXPECT_EQ(syllable(1, c.offset, c.length).text, c.text) << c.offset << " " << c.length;
    EXPECT_LE(state_.sung, state_.currentText.size());
  }
}

TEST(QplayCueReader, IgnoresOtherMessagesAndSeekToLineZero) {
  CueReader reader;
  EXPECT_EQ(reader.read(QWinMessage{nullptr, MSG_URL_LOADED, 1, 526}).kind, Cue::Other);
  LyricLine zero{};
  KaraokeState state;
  state.current = 3;
  state.currentText = "old";
  Cue cue = reader.read(QWinMessage{nullptr, MSG_KARAOKE, QMID_CUE_SEEK_LINE, reinterpret_cast<intptr_t>(&zero)});
  EXPECT_EQ(cue.kind, Cue::SeekLine);
  EXPECT_EQ(cue.line, 0);
  // Applying the seek to line zero clears whatever line was current.
  state.apply(cue);
  EXPECT_EQ(state.current, 0);  // before the first line: nothing to show
  EXPECT_TRUE(state.currentText.empty());
}

// displayWidth counts terminal columns per character, not bytes. fitWidth keeps whole characters
// only and stops before one that would overflow. For example, the three kana take 9 bytes and 6
// columns; fitting them into 5 columns keeps two (4 columns), because the third would make 6.
TEST(QplayScreen, WidthsCountWideCharactersAndCutBetweenCharacters) {
  const struct {
    std::string text;
    std::size_t width;
    std::size_t fitIn;
    std::string fitted;
  } cases[] = {
      {"Twinkle", 7, 4, "Twin"},
      {"caf\xC3\xA9", 4, 4, "caf\xC3\xA9"},
      {"\xE3\x81\x95\xE3\x81\x8F\xE3\x82\x89", 6, 5, "\xE3\x81\x95\xE3\x81\x8F"},  // さくら
      {"\xEC\x95\x84\xEB\xA6\xAC", 4, 1, ""},                                      // 아리: no room for one
      {"", 0, 3, ""},
      {"\xF0\x9F\x8E\xA4 la", 5, 2, "\xF0\x9F\x8E\xA4"},  // 🎤: an emoji takes two columns
      {"e\xCC\x81t\xC3\xA9", 3, 1, "e\xCC\x81"},           // a combining accent takes none
  };
  for (const auto& c : cases) {
    EXPECT_EQ(displayWidth(c.text), c.width) << c.text;
    EXPECT_EQ(fitWidth(c.text, c.fitIn), c.fitted) << c.text;
  }
  // clockText turns milliseconds into minutes and two-digit seconds. 71000 ms is 71 s, shown as
  // 1:11, and a negative time shows as 0:00.
  EXPECT_EQ(clockText(0), "0:00");
  EXPECT_EQ(clockText(71000), "1:11");
  EXPECT_EQ(clockText(-5), "0:00");
}

// The rows of a frame as a terminal shows them, attributes taken out.
std::vector<std::string> visibleRows(const std::string& out) {
  std::vector<std::string> rows;
  std::size_t start = 3;  // past "\x1b[H"
  for (;;) {
    // Every row ends with an erase-to-end-of-line sequence. When no further one is found the scan
    // ends, so any text after the last row is ignored.
    const std::size_t end = out.find("\x1b[K", start);
    if (end == std::string::npos) break;
    std::string row;
    for (std::size_t i = start; i < end; ++i) {
      // Skips an escape sequence up to its closing 'm', treating every escape inside a row as an
      // attribute change; the continue then steps past the 'm' itself.
      if (out[i] == '\x1b') {
        while (i < end && out[i] != 'm') ++i;
        continue;
      }
      row += out[i];
    }
    rows.push_back(row);
    start = end + 5;  // past "\x1b[K\r\n"
  }
  return rows;
}

// Renders a full frame and checks four things: the sung part is wrapped in the sung style, the
// title's newline becomes a middle dot on one row, the clock shows position over length, and every
// visible row stays within the limit.
TEST(QplayScreen, FrameHighlightsTheSungPartAndStaysInsideTheWidth) {
  SongState frame;
  frame.heading = "qplay";
  frame.title = "Twinkle\nTraditional";
  frame.karaoke = true;
  frame.sung = "Twinkle ";
  frame.unsung = "twinkle";
  frame.next = "Little star";
  frame.state = "playing";
  frame.position = 30000;
  frame.length = 60000;
  frame.meter = true;
  frame.bands[0] = 25;
  const std::string out = renderFrame(frame, 40);
  // rfind at position 0 tests only the prefix: the frame must begin by homing the cursor.
  EXPECT_EQ(out.rfind("\x1b[H", 0), 0u);
  EXPECT_NE(out.find(std::string(kSungStyle) + "Twinkle " + std::string(kPlainStyle) + "twinkle"), std::string::npos);
  EXPECT_NE(out.find("Twinkle \xC2\xB7 Traditional"), std::string::npos);  // one row
  EXPECT_NE(out.find("0:30 / 1:00"), std::string::npos);
  // The limit is the terminal width minus one, here 39 of 40 columns.
  for (const std::string& row : visibleRows(out)) EXPECT_LE(displayWidth(row), 39u) << row;
  // Narrow terminals keep every row inside, down to a single column.
  frame.notice = "2 sources failed, last: nosuch.mid: No such file or directory";
  // At each width the frame keeps 16 rows. Each row stays within columns minus one, but the limit
  // never drops below one, so a one-column terminal still allows one column.
  for (int columns : {1, 2, 8, 12, 16, 20, 21}) {
    const std::vector<std::string> rows = visibleRows(renderFrame(frame, columns));
    EXPECT_EQ(rows.size(), 16u) << columns;  // the same rows at every width
    for (const std::string& row : rows)
      EXPECT_LE(displayWidth(row), static_cast<std::size_t>(std::max(columns - 1, 1))) << columns << ": " << row;
  }
  // A short terminal gets the top rows only, so nothing scrolls.
  const std::string shortFrame = renderFrame(frame, 80, 3);
  // With a height of 3, only three rows are drawn, joined by two line breaks.
  EXPECT_EQ(std::count(shortFrame.begin(), shortFrame.end(), '\n'), 2);
  // A position past the end (the MIDI clock runs on) shows as the length.
  frame.position = 65000;
  EXPECT_NE(renderFrame(frame, 80).find("1:00 / 1:00"), std::string::npos);
}

// lyricWindow shares the width between the sung and unsung parts and marks cut text with a
// one-column ellipsis. In the third case, "mnop" takes 4 of 10 columns and the ellipsis takes 1,
// leaving 5 for the end of the sung part, "hijkl". A wide character is never split, so the kana
// case fills 20 of 21 columns: 13 for the sung side and 7 for the unsung side.
TEST(QplayScreen, LongLyricLinesKeepTheSungPointInView) {
  const std::string e = "\xE2\x80\xA6";  // …
  const std::string kana = "\xE3\x81\x82";  // あ, two columns
  std::string tenKana;
  for (int i = 0; i < 10; ++i) tenKana += kana;
  const struct {
    std::string sung, unsung;
    std::size_t columns;
    std::string shownSung, shownUnsung;
  } cases[] = {
      {"Twinkle ", "twinkle", 20, "Twinkle ", "twinkle"},             // fits: as it is
      {"abc", "defghijklmnop", 10, "abc", "defghi" + e},               // the rest is cut
      {"abcdefghijkl", "mnop", 10, e + "hijkl", "mnop"},              // the start scrolls off
      {"abcdefghijkl", "mnopqrstu", 10, e + "hijkl", "mno" + e},
      {tenKana, tenKana, 21, e + kana + kana + kana + kana + kana + kana, kana + kana + kana + e},
  };
  for (const auto& c : cases) {
    const auto [sung, unsung] = lyricWindow(c.sung, c.unsung, c.columns);
    EXPECT_EQ(sung, c.shownSung) << c.sung << "|" << c.unsung;
    EXPECT_EQ(unsung, c.shownUnsung) << c.sung << "|" << c.unsung;
    EXPECT_LE(displayWidth(sung + unsung), c.columns);
  }
}

TEST(QplaySources, SortsByContentThenExtension) {
  char dir[] = "/tmp/qplay_sources_XXXXXX";
  ASSERT_NE(mkdtemp(dir), nullptr);
  // Writes the bytes in binary mode into the temporary directory. The stream closes at the end of
  // the statement, so the file is complete before it is classified.
  auto file = [&](const std::string& name, const std::string& bytes) {
    const std::string path = std::string(dir) + "/" + name;
    std::ofstream(path, std::ios::binary) << bytes;
    return path;
  };
  // Makes a named pipe. Opening one for reading would block until a writer appears.
  auto fifo = [&](const std::string& name) {
    const std::string path = std::string(dir) + "/" + name;
    EXPECT_EQ(mkfifo(path.c_str(), 0600), 0);
    return path;
  };
  const struct {
    std::string source;
    SourceKind kind;
  } cases[] = {
      {"http://127.0.0.1/song.mod", SourceKind::Midi},  // the MIDI engine downloads
      {file("song.mod", std::string("MThd\0\0\0\6", 8)), SourceKind::Midi},
      {file("song.bin", std::string("RIFF\x10\0\0\0RMIDdata", 16)), SourceKind::Midi},
      {file("song.KAR", "not a header"), SourceKind::Midi},
      {file("tune.xm", "Extended Module: "), SourceKind::Module},
      {file("tune", "M.K. or anything"), SourceKind::Module},
      {std::string(dir) + "/missing.xm", SourceKind::Module},  // unreadable: by its name
      {std::string(dir) + "/missing.mid", SourceKind::Midi},
      {fifo("x.mod"), SourceKind::Module},  // not opened for reading: no writer would come
  };
  for (const auto& c : cases) EXPECT_EQ(classifySource(c.source), c.kind) << c.source;

  // Why a source never reaches its engine; empty when it may.
  const std::string midi = std::string("RIFF\x10\0\0\0RMID", 12) + std::string("MThd\0\0\0\6\0\0\0\1\0\x60", 14);
  const struct {
    std::string source;
    SourceKind kind;
    std::string why;
  } checks[] = {
      {file("wrapped.mid", midi), SourceKind::Midi, ""},  // the header may come after a wrapper
      {std::string(dir) + "/nosuch.xm", SourceKind::Module, "No such file or directory"},
      {dir, SourceKind::Midi, "Is a directory"},
      {fifo("fifo.mid"), SourceKind::Midi, "not a regular file"},
      {file("empty.mid", ""), SourceKind::Midi, "empty file"},
      {file("photo.mid", "\xFF\xD8\xFF\xE0 JFIF"), SourceKind::Midi, "not a MIDI file"},
      {file("tune.xm", "Extended Module: "), SourceKind::Module, ""},  // the plug-in judges modules
      {"http://127.0.0.1/x.mid", SourceKind::Midi, ""},
      {"http://h/" + std::string(kMaxUrlLength - 9, 'a'), SourceKind::Midi, ""},
      {"http://h/" + std::string(kMaxUrlLength - 8, 'a'), SourceKind::Midi, "URL longer than 511 characters"},
  };
  for (const auto& c : checks) EXPECT_EQ(checkSource(c.source, c.kind), c.why) << c.source;
  const std::string big = file("big.mid", "MThd");
  // truncate extends the file with zeros to one byte past kMidiSizeCap. Only the MIDI check
  // applies this cap; a module of the same size passes.
  ASSERT_EQ(truncate(big.c_str(), kMidiSizeCap + 1), 0);
  EXPECT_EQ(checkSource(big, SourceKind::Midi), "larger than 64 MiB");
  EXPECT_EQ(checkSource(big, SourceKind::Module), "");

  // Module title and format from the tracker library: a 31-sample MOD with one empty pattern.
  std::string mod = "Round tune";
  // The title is padded with NULs to its 20-byte field. Each of the 31 sample records is 22 bytes
  // of name plus 8 more, followed by the order data, the "M.K." tag and 1024 zero bytes of
  // pattern.
  mod.resize(20, '\0');
  for (int i = 0; i < 31; ++i) mod += std::string(22, '\0') + std::string("\0\0\0\x40\0\0\0\1", 8);
  mod += std::string("\x01\x7F", 2) + std::string(128, '\0') + "M.K." + std::string(1024, '\0');
  const ModuleInfo info = moduleInfo(file("a.mod", mod));
  EXPECT_EQ(info.title, "Round tune");
  EXPECT_EQ(info.format, "ProTracker MOD (M.K.)");
  // A file too short to be a module yields an empty title rather than a failure.
  EXPECT_EQ(moduleInfo(file("c.mod", "short")).title, "");
  // resultName maps a result code to a name per engine. The same code names an error for MIDI but
  // gives the unknown name for modules. resultMeaning gives the wording shown to the user.
  EXPECT_EQ(resultName(SourceKind::Midi, -9454), "QMID_ERR_OPEN");
  EXPECT_EQ(resultName(SourceKind::Midi, -9451), "QMID_ERR_DEVICE");
  EXPECT_EQ(resultName(SourceKind::Module, -9502), "QMOD_ERR_LOAD");
  EXPECT_EQ(resultName(SourceKind::Module, -9454), "QMOD_UNKNOWN");
  EXPECT_EQ(resultMeaning(SourceKind::Midi, -9454), "cannot be opened or downloaded");
  // Removes the temporary directory along with its files and pipes.
  std::system((std::string("rm -rf ") + dir).c_str());
}

// midiTexts reads every MTrk chunk, skips chunks of other types, and puts a newline after each
// text event. Events that carry no text are stepped over. A track cut short keeps the texts read
// before the cut. A data byte before any status yields nothing for that track.
TEST(QplayMidiTexts, GathersTextEventsAcrossTracks) {
  // Builds a chunk: the four-byte id, then the size as four big-endian bytes (shifted down by 24,
  // 16, 8 and 0 bits), then the data.
  auto chunk = [](const char* id, const std::string& data) {
    const auto n = static_cast<std::uint32_t>(data.size());
    return std::string(id, 4) + char(n >> 24) + char(n >> 16) + char(n >> 8) + char(n) + data;
  };
  const std::string header = chunk("MThd", std::string("\0\1\0\2\1\xE0", 6));
  // A title, a note with running status, a SysEx, a tempo (no text) and a lyric.
  const std::string first = std::string("\0\xFF\x03\x05Title", 9) + std::string("\0\x90\x3C\x64\x10\x3E\x64", 7) +
                            std::string("\0\xF0\x03\x7E\x7F\xF7", 6) + std::string("\0\xFF\x51\x03\x07\xA1\x20", 7) +
                            std::string("\x81\x00\xFF\x05\x03" "Ah ", 8) + std::string("\0\xFF\x2F\0", 4);
  // Program changes take one data byte; the second track's copyright follows one.
  const std::string second = std::string("\0\xC0\x05\0\xFF\x02\x04(c) ", 11);
  const struct {
    std::string file;
    std::string texts;
  } cases[] = {
      {header + chunk("MTrk", first) + chunk("XFIH", "skip") + chunk("MTrk", second), "Title\nAh \n(c) \n"},
      {"RIFF....RMID" + header + chunk("MTrk", first), "Title\nAh \n"},                      // behind a wrapper
      {header + chunk("MTrk", first).substr(0, 20), "Title\n"},                              // cut short
      {header + chunk("MTrk", std::string("\0\x3C\x64", 3) + first), ""},                  // data before a status
      {"no header at all", ""},
  };
  // The texts are also used as each case's label, so a failure names the case.
  for (const auto& c : cases) EXPECT_EQ(midiTexts(c.file), c.texts) << c.texts;
}

// lyricTimes turns the ticks of syllable events into milliseconds, using tempo changes from any
// track, and drops tags. At 480 ticks a beat and 120 bpm, a beat is 500 ms, so tick 480 is 500 ms
// and tick 960 is 1000 ms. At 240 bpm a beat is 250 ms, so tick 1440 is 1000 + 250 = 1250 ms. The
// "@" title at tick 0 gets no time.
TEST(QplayMidiTexts, LyricTimesFollowTempoChangesOfAnyTrackAndSkipTags) {
  auto chunk = [](const char* id, const std::string& data) {
    const auto n = static_cast<std::uint32_t>(data.size());
    return std::string(id, 4) + char(n >> 24) + char(n >> 16) + char(n >> 8) + char(n) + data;
  };
  auto header = [&](const char* division) { return chunk("MThd", std::string("\0\1\0\2", 4) + std::string(division, 2)); };
  // 480 ticks a beat; 120 bpm, then 240 bpm from tick 960 (two beats: 1000 ms).
  const std::string conductor = std::string("\0\xFF\x51\x03\x07\xA1\x20", 7) +
                                std::string("\x87\x40\xFF\x51\x03\x03\xD0\x90", 8) + std::string("\0\xFF\x2F\0", 4);
  // A title tag at 0, syllables at ticks 480, 960 and 1440 (the last one a lyric event).
  const std::string words = std::string("\0\xFF\x01\x03@Tx", 7) + std::string("\x83\x60\xFF\x01\x04\\Hel", 9) +
                            std::string("\x83\x60\xFF\x01\x02lo", 7) + std::string("\x83\x60\xFF\x05\x06/world", 11) +
                            std::string("\0\xFF\x2F\0", 4);
  const std::string tracks = chunk("MTrk", conductor) + chunk("MTrk", words);
  EXPECT_EQ(lyricTimes(header("\1\xE0") + tracks), (std::vector<std::uint32_t>{500, 1000, 1250}));
  // A division with its top bit set counts time code rather than ticks a beat, and the result is
  // empty.
  EXPECT_TRUE(lyricTimes(header("\xE7\x28") + tracks).empty());  // time code: not followed
}

// Each case gives the arguments after the program name, whether parsing succeeds, and on success
// the output, tempo percent, source count, repeat count (0 meaning forever) and start in ms. Unset
// options read 100, 1 and 0. "--" ends the options, so a name starting with a dash becomes a
// source. "--version" succeeds with no sources, while no arguments at all fails.
TEST(QplayOptions, ParsesTheCommandLine) {
  const struct {
    std::vector<const char*> args;
    bool ok;
    std::string out;
    int tempo;
    std::size_t sources;
    int repeat;
    std::int32_t startMs;
  } cases[] = {
      {{"a.kar", "b.mod"}, true, "", 100, 2, 1, 0},
      {{"--out", "wav:x.wav", "--tempo", "400", "a.kar"}, true, "wav:x.wav", 400, 1, 1, 0},
      {{"--out=wav:x=1.wav", "--tempo=50", "a.kar"}, true, "wav:x=1.wav", 50, 1, 1, 0},
      {{"--lines", "--charset", "CP932", "--", "-odd-name.mid"}, true, "", 100, 1, 1, 0},
      {{"--repeat", "3", "--start=1:30", "--force", "-"}, true, "", 100, 1, 3, 90000},
      {{"--repeat=forever", "a.kar"}, true, "", 100, 1, 0, 0},
      {{"--version"}, true, "", 100, 0, 1, 0},
      {{}, false, "", 100, 0, 1, 0},
      {{"--out"}, false, "", 100, 0, 1, 0},
      {{"--out", "", "a.kar"}, false, "", 100, 0, 1, 0},
      {{"--tempo", "9", "a.kar"}, false, "", 100, 0, 1, 0},
      {{"--tempo", "12x", "a.kar"}, false, "", 100, 0, 1, 0},
      {{"--tempo=", "a.kar"}, false, "", 100, 0, 1, 0},
      {{"--lines=yes", "a.kar"}, false, "", 100, 0, 1, 0},
      {{"--repeat", "0", "a.kar"}, false, "", 100, 0, 1, 0},
      {{"--start", "-5", "a.kar"}, false, "", 100, 0, 1, 0},
      {{"--loud", "a.kar"}, false, "", 100, 0, 1, 0},
  };
  for (const auto& c : cases) {
    std::vector<const char*> argv = {"qplay"};
    argv.insert(argv.end(), c.args.begin(), c.args.end());
    Options options;
    std::string error;
    const bool ok = parseOptions(static_cast<int>(argv.size()), argv.data(), options, error);
    EXPECT_EQ(ok, c.ok) << (c.args.empty() ? "" : c.args[0]) << ": " << error;
    // A failure must come with a message; the other fields are not checked after it.
    if (!ok) {
      EXPECT_FALSE(error.empty());
      continue;
    }
    EXPECT_EQ(options.out, c.out);
    EXPECT_EQ(options.tempoPercent, c.tempo);
    EXPECT_EQ(options.sources.size(), c.sources);
    EXPECT_EQ(options.repeat, c.repeat);
    EXPECT_EQ(options.startMs, c.startMs);
  }
  // outputDevices turns one --out value into a pair of devices. A plain name pairs with "device",
  // an smf target with "null", and a wav target is used for both.
  EXPECT_EQ(outputDevices("synth"), std::make_pair(std::string("synth"), std::string("device")));
  EXPECT_EQ(outputDevices("smf:x.mid"), std::make_pair(std::string("smf:x.mid"), std::string("null")));
  EXPECT_EQ(outputDevices("wav:x.wav"), std::make_pair(std::string("wav:x.wav"), std::string("wav:x.wav")));
  // Every key is in the help.
  for (const char* key : {"space", "left/right", "up/down", "[ ]", "n next", "p previous", "q or Ctrl-C"})
    EXPECT_NE(std::string(kUsage).find(key), std::string::npos) << key;
}

// parseTime accepts seconds, m:ss or h:mm:ss, with a fraction allowed on the last field only, and
// returns -1 for anything else. For example, 1:02:03 is 3600 + 120 + 3 = 3723 s, or 3723000 ms.
// 1:60 fails because the seconds field stops at 59. 99999999 s would be 99999999000 ms, beyond the
// int32 range.
TEST(QplayOptions, ReadsTimes) {
  const struct {
    const char* text;
    std::int32_t ms;
  } cases[] = {{"90", 90000},    {"12.5", 12500}, {"1:30", 90000}, {"1:02:03", 3723000}, {"0:05.25", 5250},
               {"", -1},         {"1:60", -1},    {"1.5:00", -1},  {"1:2:3:4", -1},      {"-1", -1},
               {"+3", -1},       {"1:", -1},      {"abc", -1},     {"99999999", -1}};
  for (const auto& c : cases) EXPECT_EQ(parseTime(c.text), c.ms) << c.text;
}

// numberedPath leaves number 1 unchanged and puts "-N" before the file name's last extension. A
// dot in a directory name, or a name that starts with a dot, gives no extension, so the number
// goes at the end.
TEST(QplayOutputs, NumbersFilesAfterTheFirst) {
  const struct {
    const char* path;
    int number;
    const char* numbered;
  } cases[] = {{"out.wav", 1, "out.wav"},          {"out.wav", 2, "out-2.wav"},
               {"dir.v2/out", 3, "dir.v2/out-3"},  {"/tmp/.wav", 2, "/tmp/.wav-2"},
               {"a/b.c.wav", 10, "a/b.c-10.wav"}};
  for (const auto& c : cases) EXPECT_EQ(numberedPath(c.path, c.number), c.numbered) << c.path;
}

TEST(QplayPlaylists, ReadsEntriesAndOpensNestedLists) {
  std::istringstream m3u(
      "\xEF\xBB\xBF#EXTM3U\r\n#EXTINF:12,Song\r\nsong.mid\r\n\n  /abs/tune.xm  \nhttp://h/x.mid\nfile:///f.kar");
  std::vector<std::string> entries;
  std::string refusal;
  ASSERT_TRUE(readPlaylist(m3u, "lists/", 10, entries, refusal)) << refusal;
  EXPECT_EQ(entries, (std::vector<std::string>{"lists/song.mid", "/abs/tune.xm", "http://h/x.mid", "/f.kar"}));

  char dir[] = "/tmp/qplay_lists_XXXXXX";
  ASSERT_NE(mkdtemp(dir), nullptr);
  const std::string folder = dir;
  std::ofstream(folder + "/inner.m3u") << "b.mid\n";
  // outer lists itself through another spelling of its path, built with folder.substr(5) to drop
  // "/tmp/". The self-inclusion is still caught and kept as a refused source.
  std::ofstream(folder + "/outer.M3U8") << "a.mid\ninner.m3u\n../" << folder.substr(5) << "/outer.M3U8\n";
  // A chain of lists: 1.m3u lists 2.m3u ... lists 6.m3u, which lists a song; from 3.m3u the
  // song is four lists deep.
  for (int n = 1; n <= 6; ++n)
    std::ofstream(folder + "/" + std::to_string(n) + ".m3u") << (n < 6 ? std::to_string(n + 1) + ".m3u" : "deep.mid") << "\n";
  ASSERT_EQ(mkfifo((folder + "/pipe.m3u").c_str(), 0600), 0);
  std::istringstream input("x.mid\n\ny.mod\n");
  std::vector<Source> sources;
  // Lists are expanded in place and "-" reads the input stream. The blank line there is skipped,
  // and the second "-" adds nothing because the stream is spent. A missing list and a pipe stay as
  // plain sources. Depth: 3.m3u opens 4, 5 and 6, and 6 lists deep.mid. From 1.m3u, lists 1 to 4
  // are opened, and the 5.m3u listed in 4 is refused.
  ASSERT_TRUE(expandSources({folder + "/outer.M3U8", "-", "c.mid", "-", folder + "/gone.m3u", folder + "/3.m3u",
                             folder + "/1.m3u", folder + "/pipe.m3u"},
                            input, sources, refusal));
  const std::vector<std::pair<std::string, std::string>> expected = {
      {folder + "/a.mid", ""},
      {folder + "/b.mid", ""},
      {folder + "/../" + folder.substr(5) + "/outer.M3U8", "playlist includes itself"},  // by another name
      {"x.mid", ""},
      {"y.mod", ""},
      {"c.mid", ""},
      {folder + "/gone.m3u", ""},  // playing it says why
      {folder + "/deep.mid", ""},  // four lists deep
      {folder + "/5.m3u", "playlist nested too deep"},
      {folder + "/pipe.m3u", ""},  // not read, so not waited on
  };
  std::vector<std::pair<std::string, std::string>> got;
  // Names and refusals are compared as pairs, in expansion order.
  for (const Source& source : sources) got.emplace_back(source.name, source.refusal);
  EXPECT_EQ(got, expected);
  std::system((std::string("rm -rf ") + dir).c_str());
}

// A list that is no list of paths is refused at the first sign, with the reason, and the rest of
// it is never read.
TEST(QplayPlaylists, RefusesListsBeyondTheirLimits) {
  // A line of exactly kMaxLineBytes bytes is accepted; one byte more is refused.
  const std::string longest(kMaxLineBytes, 'a');
  std::string many;
  // many holds kMaxSources + 1 entries, one past the cap.
  for (std::size_t i = 0; i <= kMaxSources; ++i) many += "s.mid\n";
  const struct {
    std::string input;
    std::string refusal;  // empty: accepted
  } cases[] = {
      {longest + "\n", ""},
      {"a.mid\n" + longest + "b\nc.mid\n", "line 2 is longer than 4095 bytes"},
      {std::string(8 << 20, 'x'), "line 1 is longer than 4095 bytes"},
      {std::string("a.mid\nb\0.mid\n", 13), "line 2 holds a NUL byte"},
  };
  for (const auto& c : cases) {
    std::istringstream in(c.input);
    std::vector<Source> sources;
    std::string refusal;
    ASSERT_TRUE(expandSources({"-"}, in, sources, refusal)) << refusal;
    // A refused list does not fail the run. It becomes a single source named "-" that carries the
    // reason.
    ASSERT_EQ(sources.size(), 1u) << c.refusal;
    EXPECT_EQ(sources[0].refusal, c.refusal);
    EXPECT_EQ(sources[0].name, c.refusal.empty() ? longest : "-");
    if (!c.refusal.empty()) {
      // Reading stops near the offending line; for example, the 8 MiB case is never consumed in
      // full.
      EXPECT_LT(in.tellg(), 100000) << c.refusal;
    }
  }
  // The cap holds for the whole run, in one list or across several.
  std::vector<std::string> names(kMaxSources / 2 + 2, "song.mid");
  names.push_back("-");
  const struct {
    std::vector<std::string> names;
    std::string input;
  } runs[] = {{{"-"}, many}, {names, many.substr(0, many.size() / 2)}};
  for (const auto& run : runs) {
    std::istringstream in(run.input);
    std::vector<Source> sources;
    std::string refusal;
    EXPECT_FALSE(expandSources(run.names, in, sources, refusal));
    EXPECT_EQ(refusal, "more than 10000 sources");
    EXPECT_LT(in.tellg(), 100000);
  }
}

// printable keeps valid UTF-8 and writes \xNN for control bytes, DEL and each byte of an invalid
// sequence. A newline becomes \n, a tab \x09, and a backslash is doubled. quoted wraps the same
// text in quotes and puts a backslash before each quotation mark.
TEST(QplayNames, ControlBytesAndInvalidUtf8AreEscapedAlike) {
  const struct {
    std::string text;
    std::string printed;
  } cases[] = {
      {"song.mid", "song.mid"},
      {"\x1b[31mred.mid", "\\x1b[31mred.mid"},
      {"a\nb\tc\x7f", "a\\nb\\x09c\\x7f"},
      {"\xff\xfe.mid", "\\xff\\xfe.mid"},
      {"caf\xc3\xa9 \xe6\xad\x8c \xf0\x9f\x8e\xb5", "caf\xc3\xa9 \xe6\xad\x8c \xf0\x9f\x8e\xb5"},  // valid UTF-8 stays
      {"\xc2\x9b" "2J", "\\xc2\\x9b2J"},                  // a C1 control, as some terminals take it
      {"\xc0\xaf \xed\xa0\x80 \xf4\x90\x80\x80", "\\xc0\\xaf \\xed\\xa0\\x80 \\xf4\\x90\\x80\\x80"},  // overlong, surrogate, too high
      {"\xe6\xad", "\\xe6\\xad"},                      // cut short
      {"C:\\x\"y\"", "C:\\\\x\"y\""},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(printable(c.text), c.printed) << c.text;
    std::string inQuotes = c.printed;
    // Builds the expected quoted form by inserting a backslash before each quote. The step of 2
    // moves past both the inserted backslash and the quote.
    for (std::size_t at = 0; (at = inQuotes.find('"', at)) != std::string::npos; at += 2) inQuotes.insert(at, "\\");
    EXPECT_EQ(quoted(c.text), "\"" + inQuotes + "\"") << c.text;
  }
}

// progressLine gives position * 100 / length rounded down and kept between 0 and 100, or nothing
// when the length is not positive. 31000 of 72000 is 43.05, so 43. 71999 of 72000 gives 99.
// INT32_MAX - 1 of INT32_MAX also gives 99, so the product must not overflow 32 bits.
TEST(QplayProgress, PercentRoundsDownAndStaysInRange) {
  const struct {
    std::int32_t position, length;
    const char* line;
  } cases[] = {
      {0, 72000, "progress 0 %"},
      {31000, 72000, "progress 43 %"},
      {71999, 72000, "progress 99 %"},  // 100 % is the end and nothing before it
      {72000, 72000, "progress 100 %"},
      {90000, 72000, "progress 100 %"},  // a position past a length read a moment earlier
      {-20, 72000, "progress 0 %"},
      {INT32_MAX - 1, INT32_MAX, "progress 99 %"},
      {500, 0, ""},  // no known length: nothing to say
      {500, -1, ""},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(progressLine(c.position, c.length), c.line) << c.position << " of " << c.length;
  }
}

TEST(QplayProgress, PrintsTwoLinesASecondAtMostAndEndsAtOneHundred) {
  // Taking 1000 as the starting clock, the steps fit a gap of at least 500 ms between lines. 1100
  // is too soon after the start and 1500 is not; 1900 is 400 ms after the last line and 2000 is
  // 500 ms after it. A figure equal to the last one printed is skipped whatever the time.
  RenderProgress progress(1000);
  const struct {
    std::int32_t position;
    std::int64_t now;
    const char* line;
  } steps[] = {
      {100, 1100, ""},  // the first line waits one interval
      {200, 1500, "progress 20 %"},
      {300, 1900, ""},  // too soon after the last
      {300, 2000, "progress 30 %"},
      {305, 3000, ""},  // the same figure again
      {400, 3010, "progress 40 %"},
  };
  for (const auto& s : steps) EXPECT_EQ(progress.update(s.position, 1000, s.now), s.line) << "at " << s.now;
  // finish reports 100 % once. A second call gives nothing.
  EXPECT_EQ(progress.finish(), "progress 100 %");
  EXPECT_EQ(progress.finish(), "");

  RenderProgress reached(0);
  // When update itself has already reported 100 %, finish has nothing more to print.
  EXPECT_EQ(reached.update(1000, 1000, 600), "progress 100 %");
  EXPECT_EQ(reached.finish(), "") << "100 % printed once";
}

}  // namespace
}  // namespace qplay
