// The desktop window drawn with SDL2 and SDL_ttf: the song state as large lines with a smooth
// wipe, progress, meter and notices; keys, clicks, resizing and full screen.
#include <SDL.h>
#include <SDL_ttf.h>
#include <fontconfig/fontconfig.h>
#include <signal.h>

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <map>
#include <memory>
#include <string>
#include <tuple>
#include <vector>

#include "FontFinder.h"
#include "Screen.h"
#include "WindowLayout.h"
#include "WindowView.h"

namespace qplay {

namespace {

constexpr SDL_Color kBackground = {16, 20, 40, 255};
constexpr SDL_Color kSung = {255, 200, 0, 255};
constexpr SDL_Color kUnsung = {235, 235, 235, 255};
constexpr SDL_Color kNextLine = {140, 150, 170, 255};
constexpr SDL_Color kDim = {130, 140, 160, 255};
constexpr SDL_Color kBarDone = {60, 160, 230, 255};
constexpr SDL_Color kBarLeft = {50, 60, 90, 255};
constexpr SDL_Color kMeter = {80, 200, 120, 255};
constexpr SDL_Color kNotice = {230, 110, 90, 255};

constexpr int kDefaultRefreshHz = 60;
constexpr int kWipeIntervalMs = 33;  // the wipe alone: thirty frames a second look smooth
constexpr int kMeterIntervalMs =
    100;                       // the meter, the bar and the clock alone: ten frames a second
constexpr int kMeterTop = 25;  // the engine's band levels run from 0 to 25

// The test hook: with QPLAY_FRAME_DUMP=PREFIX set, SIGUSR1 makes the next frame be drawn and
// saved as PREFIX.bmp, with what it shows in PREFIX.txt (written first).
volatile sig_atomic_t dumpRequested = 0;
void onDumpSignal(int) {
  dumpRequested = 1;
}

SDL_Rect toRect(const Box& box) {
  return SDL_Rect{box.x, box.y, box.w, box.h};
}

// The size at which text fills the box's height.
int fullSize(const Box& box) {
  return std::max(box.h * 3 / 4, 6);
}

int boxKey(const Box& box) {
  return box.h * 100000 + box.w;
}

// Rendered text, kept while it is being shown.
struct TextImage {
  SDL_Texture* texture = nullptr;
  int w = 0, h = 0;
  TTF_Font* font = nullptr;
};

class SdlWindowView : public WindowView {
 public:
  ~SdlWindowView() override;
  bool open(std::string& error);

  WindowInput takeInput() override;
  void show(const SongState& state) override;
  int frameIntervalMs() const override { return intervalMs_; }

 private:
  // Text at the largest size that fits the box.
  Box drawText(const std::string& text, const Box& box, SDL_Color color, Align align);
  TextImage image(const std::string& text, int size, SDL_Color color);
  int sizeFor(const std::string& text, const Box& box);
  // A row of the current line: its text, where it goes and how many of its pixels are wiped.
  struct LyricRow {
    std::string text;
    TextImage unsung;
    Box drawn;
    int wipe = 0;
  };
  struct LyricLine {
    int size = 0;
    std::vector<LyricRow> rows;  // two for a line that one row would show too small to read
    int wiped() const {
      int sum = 0;
      for (const LyricRow& row : rows) sum += row.wipe;
      return sum;
    }
  };
  // Where the line breaks (npos: it does not) and the size of its text.
  std::pair<std::size_t, int> lineLayout(const std::string& text, const Box& box);
  LyricLine placeLyricLine(const SongState& state, const Box& box);
  void drawLyricLine(const LyricLine& line);
  int textWidth(const std::string& text, TTF_Font* font);
  void fill(const Box& box, SDL_Color color);
  void drawState(const SongState& state, const Box& box);
  void saveFrame(const SongState& state, int width, int height);
  void forgetImages();

  SDL_Window* window_ = nullptr;
  SDL_Renderer* renderer_ = nullptr;
  bool ttf_ = false;
  std::unique_ptr<FontCache> fonts_;
  std::map<std::tuple<std::string, int, std::uint32_t>, TextImage> images_;
  std::map<std::pair<std::string, int>, int> sizes_;  // text and row height: its fitted size
  std::map<std::pair<std::string, int>, std::pair<std::size_t, int>>
      lineLayouts_;  // the same for lines
  std::map<std::pair<std::string, TTF_Font*>, int>
      widths_;  // the sung part's widths, line after line
  int intervalMs_ = 1000 / kDefaultRefreshHz;
  std::uint64_t lastDrawMs_ = 0;
  std::string lastLook_, lastMeterLook_;
  int lastWipe_ = 0;
  bool dirty_ = true;  // resized or uncovered: draw whatever the look
  int presentedW_ = 0, presentedH_ = 0;
  bool fullScreen_ = false;
  std::string windowTitle_;
  std::vector<std::uint64_t> frameMicros_;  // with QPLAY_FRAME_TIMES set: how long each frame took
  Box bar_;
  std::int32_t shownLength_ = 0;
};

SdlWindowView::~SdlWindowView() {
  if (const char* path = std::getenv("QPLAY_FRAME_TIMES")) {
    if (FILE* out = std::fopen(path, "w")) {
      for (std::uint64_t micros : frameMicros_)
        std::fprintf(out, "%llu\n", static_cast<unsigned long long>(micros));
      std::fclose(out);
    }
  }
  forgetImages();
  fonts_.reset();
  if (renderer_) SDL_DestroyRenderer(renderer_);
  if (window_) SDL_DestroyWindow(window_);
  if (ttf_) {
    TTF_Quit();
    FcFini();  // the configuration it parsed is freed only here
  }
  // SDL's video subsystem stays until the process ends (the window goes only then): quitting it
  // unloads the display libraries it opened, leaving blocks they keep for good without an owner.
}

bool SdlWindowView::open(std::string& error) {
  // qplay's own handlers end the loop on SIGINT and SIGTERM; SDL's would turn them into a quit
  // event only while the window is polled.
  SDL_SetHint(SDL_HINT_NO_SIGNAL_HANDLERS, "1");
  // Before the window shows: a test asks for frames once it sees it.
  if (std::getenv("QPLAY_FRAME_DUMP")) {
    struct sigaction action = {};
    action.sa_handler = onDumpSignal;
    sigemptyset(&action.sa_mask);
    sigaction(SIGUSR1, &action, nullptr);
  }

  SDL_SetHint(SDL_HINT_RENDER_SCALE_QUALITY, "1");
  // A few rows of text and bars, drawn in memory and handed to the display as one image: GL on a
  // machine without a graphics card (llvmpipe) costs several times more, and a window drawn
  // through SDL's own texture would be drawn twice. The variables of the same names still choose.
  SDL_SetHint(SDL_HINT_RENDER_DRIVER, "software");
  SDL_SetHint(SDL_HINT_FRAMEBUFFER_ACCELERATION, "0");
  if (SDL_InitSubSystem(SDL_INIT_VIDEO) != 0) {
    error = SDL_GetError();
    return false;
  }
  // When no display answers, SDL falls back to a driver that draws into memory alone: the songs
  // would play with a window nobody sees. Only SDL_VIDEODRIVER may ask for such a driver.
  const std::string driver = SDL_GetCurrentVideoDriver() ? SDL_GetCurrentVideoDriver() : "";
  if ((driver == "offscreen" || driver == "dummy") && !std::getenv("SDL_VIDEODRIVER")) {
    const char* display = std::getenv("DISPLAY");
    error =
        std::string("no display could be opened (DISPLAY ") + (display ? display : "unset") + ")";
    return false;
  }
  if (TTF_Init() != 0 || !FcInit()) {
    error = std::string("fonts: ") + TTF_GetError();
    return false;
  }
  ttf_ = true;
  fonts_ = std::make_unique<FontCache>();
  // Hidden until the renderer is made: a GL renderer (when the variables ask for one) replaces the
  // X window with one of its own, and a window shown before would come and go. That also drops the
  // minimum size set before it.
  window_ = SDL_CreateWindow("qplay", SDL_WINDOWPOS_UNDEFINED, SDL_WINDOWPOS_UNDEFINED, 960, 600,
                             SDL_WINDOW_RESIZABLE | SDL_WINDOW_HIDDEN);
  if (!window_) {
    error = SDL_GetError();
    return false;
  }
  renderer_ = SDL_CreateRenderer(window_, -1, SDL_RENDERER_PRESENTVSYNC);
  if (!renderer_) renderer_ = SDL_CreateRenderer(window_, -1, SDL_RENDERER_SOFTWARE);
  if (!renderer_) {
    error = SDL_GetError();
    return false;
  }
  SDL_SetWindowMinimumSize(window_, kMinWindowWidth, kMinWindowHeight);
  SDL_ShowWindow(window_);
  SDL_DisplayMode mode;
  if (SDL_GetDesktopDisplayMode(0, &mode) == 0 && mode.refresh_rate > 0)
    intervalMs_ = 1000 / mode.refresh_rate;
  return true;
}

WindowInput SdlWindowView::takeInput() {
  WindowInput input;
  SDL_Event event;
  while (SDL_PollEvent(&event)) {
    switch (event.type) {
      case SDL_QUIT:
        input.closed = true;
        break;
      case SDL_WINDOWEVENT:
        if (event.window.event == SDL_WINDOWEVENT_CLOSE) input.closed = true;
        dirty_ = true;  // resized, shown, uncovered: the next frame is drawn whatever it shows
        break;
      case SDL_MOUSEBUTTONDOWN: {
        const SDL_Point at{event.button.x, event.button.y};
        const SDL_Rect bar = toRect(bar_);
        if (event.button.button == SDL_BUTTON_LEFT && SDL_PointInRect(&at, &bar) &&
            shownLength_ > 0)
          input.seekTo = static_cast<std::int32_t>(static_cast<double>(at.x - bar.x) /
                                                   std::max(bar.w, 1) * shownLength_);
        break;
      }
      case SDL_KEYDOWN:
        switch (event.key.keysym.sym) {
          case SDLK_SPACE:
            input.keys.push_back(Key::PauseResume);
            break;
          case SDLK_LEFT:
            input.keys.push_back(Key::SeekBack);
            break;
          case SDLK_RIGHT:
            input.keys.push_back(Key::SeekForward);
            break;
          case SDLK_UP:
          case SDLK_PLUS:
          case SDLK_EQUALS:
          case SDLK_KP_PLUS:
            input.keys.push_back(Key::TempoUp);
            break;
          case SDLK_DOWN:
          case SDLK_MINUS:
          case SDLK_KP_MINUS:
            input.keys.push_back(Key::TempoDown);
            break;
          case SDLK_LEFTBRACKET:
            input.keys.push_back(Key::KeyDown);
            break;
          case SDLK_RIGHTBRACKET:
            input.keys.push_back(Key::KeyUp);
            break;
          case SDLK_n:
            input.keys.push_back(Key::Next);
            break;
          case SDLK_p:
            input.keys.push_back(Key::Previous);
            break;
          case SDLK_q:
            input.keys.push_back(Key::Quit);
            break;
          case SDLK_c:
            if (event.key.keysym.mod & KMOD_CTRL) input.keys.push_back(Key::Quit);
            break;
          case SDLK_f:
          case SDLK_ESCAPE:
            if (event.key.keysym.sym == SDLK_ESCAPE && !fullScreen_) break;
            fullScreen_ = !fullScreen_;
            SDL_SetWindowFullscreen(window_, fullScreen_ ? SDL_WINDOW_FULLSCREEN_DESKTOP : 0);
            dirty_ = true;
            break;
          default:
            break;
        }
        break;
      default:
        break;
    }
  }
  return input;
}

void SdlWindowView::forgetImages() {
  for (auto& entry : images_) SDL_DestroyTexture(entry.second.texture);
  images_.clear();
}

TextImage SdlWindowView::image(const std::string& text, int size, SDL_Color color) {
  const std::uint32_t colorKey = (static_cast<std::uint32_t>(color.r) << 16) |
                                 (static_cast<std::uint32_t>(color.g) << 8) | color.b;
  const auto key = std::make_tuple(text, size, colorKey);
  if (const auto it = images_.find(key); it != images_.end()) return it->second;
  TextImage made;
  made.font = fonts_->fontFor(text, size);
  if (!made.font || text.empty()) return made;
  SDL_Surface* surface = TTF_RenderUTF8_Blended(made.font, text.c_str(), color);
  if (!surface) return made;
  made.texture = SDL_CreateTextureFromSurface(renderer_, surface);
  made.w = surface->w;
  made.h = surface->h;
  SDL_FreeSurface(surface);
  if (made.texture) images_[key] = made;
  return made;
}

// The size at which the text fills the box's height, or its width when it is too wide.
int SdlWindowView::sizeFor(const std::string& text, const Box& box) {
  const auto key = std::make_pair(text, boxKey(box));
  if (const auto it = sizes_.find(key); it != sizes_.end()) return it->second;
  int size = fullSize(box);
  if (TTF_Font* font = fonts_->fontFor(text, size)) {
    int w = 0, h = TTF_FontHeight(font);
    TTF_SizeUTF8(font, text.c_str(), &w, &h);
    const double scale = std::min({1.0, static_cast<double>(box.h) / std::max(h, 1),
                                   static_cast<double>(box.w) / std::max(w, 1)});
    size = std::max(static_cast<int>(size * scale), 4);
  }
  if (sizes_.size() > 256) sizes_.clear();
  sizes_[key] = size;
  return size;
}

Box SdlWindowView::drawText(const std::string& raw, const Box& box, SDL_Color color, Align align) {
  const std::string text = singleRow(raw);
  if (text.empty()) return {};
  const TextImage shown = image(text, sizeFor(text, box), color);
  if (!shown.texture) return {};
  const Box drawn = fitInto(box, shown.w, shown.h, align);  // rounding aside, the size already fits
  const SDL_Rect target = toRect(drawn);
  SDL_RenderCopy(renderer_, shown.texture, nullptr, &target);
  return drawn;
}

int SdlWindowView::textWidth(const std::string& text, TTF_Font* font) {
  if (text.empty()) return 0;
  const auto key = std::make_pair(text, font);
  if (const auto it = widths_.find(key); it != widths_.end()) return it->second;
  int w = 0, h = 0;
  TTF_SizeUTF8(font, text.c_str(), &w, &h);
  if (widths_.size() > 256) widths_.clear();
  widths_[key] = w;
  return w;
}

std::pair<std::size_t, int> SdlWindowView::lineLayout(const std::string& text, const Box& box) {
  const auto key = std::make_pair(text, boxKey(box));
  if (const auto it = lineLayouts_.find(key); it != lineLayouts_.end()) return it->second;
  std::pair<std::size_t, int> layout{std::string::npos, sizeFor(text, box)};
  const int full = fullSize(box);
  if (TTF_Font* font =
          layout.second < full * kSmallestLineShare ? fonts_->fontFor(text, full) : nullptr) {
    const std::size_t at =
        lineBreak(text, [&](std::string_view part) { return textWidth(std::string(part), font); });
    if (at != std::string::npos) {
      const Box half{box.x, box.y, box.w, box.h / 2};
      const int broken =
          std::min(sizeFor(text.substr(0, at), half), sizeFor(text.substr(at + 1), half));
      if (broken > layout.second) layout = {at, broken};
    }
  }
  if (lineLayouts_.size() > 256) lineLayouts_.clear();
  lineLayouts_[key] = layout;
  return layout;
}

SdlWindowView::LyricLine SdlWindowView::placeLyricLine(const SongState& state, const Box& box) {
  LyricLine line;
  const std::string text = singleRow(state.sung + state.unsung);
  if (text.empty()) return line;
  const auto [at, size] = lineLayout(text, box);
  line.size = size;
  std::vector<std::pair<std::size_t, std::size_t>> spans{{0, text.size()}};  // bytes of the line
  if (at != std::string::npos) spans = {{0, at}, {at + 1, text.size()}};
  // The wipe runs from the sung part before the syllable to the end of the syllable, row by row.
  const std::size_t before = singleRow(state.sung.substr(0, state.syllableStart)).size();
  const std::size_t through = singleRow(state.sung).size();
  const int rowHeight = box.h / static_cast<int>(spans.size());
  for (std::size_t i = 0; i < spans.size(); ++i) {
    const auto [from, to] = spans[i];
    LyricRow row;
    row.text = text.substr(from, to - from);
    row.unsung = image(row.text, size, kUnsung);
    if (!row.unsung.texture) continue;
    const Box slot{box.x, box.y + static_cast<int>(i) * rowHeight, box.w, rowHeight};
    row.drawn = fitInto(slot, row.unsung.w, row.unsung.h, Align::Centre);
    auto sungWidth = [&](std::size_t end) {
      return textWidth(row.text.substr(0, std::clamp(end, from, to) - from), row.unsung.font);
    };
    const int start = sungWidth(before);
    const double wiped = start + (sungWidth(through) - start) * state.syllableShare;
    row.wipe =
        std::clamp(static_cast<int>(std::lround(wiped * row.drawn.w / std::max(row.unsung.w, 1))),
                   0, row.drawn.w);
    line.rows.push_back(std::move(row));
  }
  return line;
}

// The current line in the second colour up to the wipe, the rest in the first.
void SdlWindowView::drawLyricLine(const LyricLine& line) {
  for (const LyricRow& row : line.rows) {
    const SDL_Rect target = toRect(row.drawn);
    SDL_RenderCopy(renderer_, row.unsung.texture, nullptr, &target);
    if (row.wipe <= 0) continue;
    const TextImage sung = image(row.text, line.size, kSung);
    if (!sung.texture) continue;
    const SDL_Rect source{
        0, 0, static_cast<int>(std::lround(static_cast<double>(row.wipe) * sung.w / row.drawn.w)),
        sung.h};
    const SDL_Rect wiped{row.drawn.x, row.drawn.y, row.wipe, row.drawn.h};
    SDL_RenderCopy(renderer_, sung.texture, &source, &wiped);
  }
}

void SdlWindowView::fill(const Box& box, SDL_Color color) {
  SDL_SetRenderDrawColor(renderer_, color.r, color.g, color.b, color.a);
  const SDL_Rect rect = toRect(box);
  SDL_RenderFillRect(renderer_, &rect);
}

// The sign is drawn, not set: the fonts at hand have no pause sign, and a missing one shows as a
// box.
void SdlWindowView::drawState(const SongState& state, const Box& box) {
  Box word = box;
  if (!state.loading) {
    const int side = box.h * 2 / 3;
    const Box sign{box.x, box.y + (box.h - side) / 2, side, side};
    if (state.paused) {
      fill(Box{sign.x, sign.y, side / 3, side}, kDim);
      fill(Box{sign.x + side - side / 3, sign.y, side / 3, side}, kDim);
    } else {
      const SDL_Vertex corners[] = {
          {{static_cast<float>(sign.x), static_cast<float>(sign.y)}, kDim, {0, 0}},
          {{static_cast<float>(sign.x), static_cast<float>(sign.y + side)}, kDim, {0, 0}},
          {{static_cast<float>(sign.x + side), sign.y + side / 2.0f}, kDim, {0, 0}},
      };
      SDL_RenderGeometry(renderer_, nullptr, corners, 3, nullptr, 0);
    }
    word.x += side + box.h / 3;
    word.w = std::max(word.w - (side + box.h / 3), 1);
  }
  drawText(state.state, word, kDim, Align::Left);
}

void SdlWindowView::show(const SongState& state) {
  int width = 0, height = 0;
  SDL_GetRendererOutputSize(renderer_, &width, &height);
  const WindowLayout layout = layoutWindow(width, height);
  const std::string title = "qplay \xC2\xB7 " + singleRow(state.title);
  if (title != windowTitle_) {
    SDL_SetWindowTitle(window_, title.c_str());
    windowTitle_ = title;
  }

  // Made before anything is looked up for this frame: what it looks up stays valid while it is
  // drawn.
  if (images_.size() > 128) forgetImages();  // clocks and passed lines do not pile up
  if (fonts_->trim(48)) {                    // sizes of earlier window sizes
    forgetImages();
    widths_.clear();
  }

  // What the frame would show, at pixel resolution: equal looks are not drawn again.
  const std::int32_t length = std::max(state.length, 0);
  const double done =
      length > 0 ? std::clamp(static_cast<double>(state.position) / length, 0.0, 1.0) : 0.0;
  const int barDone = static_cast<int>(done * layout.bar.w);
  const std::string clock = clockText(std::min(state.position, length)) + " / " + clockText(length);
  int levels[20] = {};
  for (int b = 0; b < 20; ++b)
    levels[b] = std::clamp(state.bands[b], 0, kMeterTop) * layout.meter.h / kMeterTop;
  const LyricLine lyric = state.karaoke ? placeLyricLine(state, layout.line) : LyricLine{};
  char numbers[96];
  std::snprintf(numbers, sizeof numbers, "%dx%d %d", width, height, state.paused ? 1 : 0);
  std::string look = numbers;
  for (const std::string* text :
       {&state.heading, &state.title, &state.info, &state.sung, &state.unsung, &state.next,
        &state.state, &state.controls, &state.notice}) {
    look += '\x1f';
    look += *text;
  }
  // The meter, the bar and the clock move all the time: on their own they are drawn less often.
  std::string meterLook = clock + '\x1f' + std::to_string(barDone);
  for (int level : levels) meterLook += static_cast<char>('A' + std::min(level, 60));
  // Some drivers take in a new size only at the present after it: that first frame is drawn
  // again, and only a frame at a size already presented is saved.
  const bool settled = width == presentedW_ && height == presentedH_;
  const bool dump = dumpRequested != 0 && settled;
  const bool changed = look != lastLook_;
  const bool wiped = lyric.wiped() != lastWipe_;
  if (!dump && !dirty_ && !changed && !wiped && meterLook == lastMeterLook_) return;
  const std::uint64_t now = SDL_GetTicks64();
  const int wait = changed ? intervalMs_
                   : wiped ? std::max(intervalMs_, kWipeIntervalMs)
                           : kMeterIntervalMs;
  if (!dump && !dirty_ && now - lastDrawMs_ < static_cast<std::uint64_t>(wait))
    return;  // a later turn draws it
  const std::uint64_t startCount = SDL_GetPerformanceCounter();
  lastLook_ = look;
  lastMeterLook_ = meterLook;
  lastWipe_ = lyric.wiped();
  lastDrawMs_ = now;
  dirty_ = !settled;
  presentedW_ = width;
  presentedH_ = height;
  // Without a window manager a change to full screen may come with no size event, which is what
  // moves the renderer's viewport.
  if (!settled) SDL_RenderSetViewport(renderer_, nullptr);

  fill(Box{0, 0, width, height}, kBackground);
  drawText(state.title, layout.title, kUnsung, Align::Left);
  drawText(state.info, layout.info, kDim, Align::Left);
  if (state.karaoke) {
    drawLyricLine(lyric);
    drawText(state.next, layout.next, kNextLine, Align::Centre);
  } else {
    // Before the first line (and for a module all along): the title, large.
    drawText(state.title, layout.line, kUnsung, Align::Centre);
    if (state.module) drawText(state.info, layout.next, kNextLine, Align::Centre);
  }
  fill(layout.bar, kBarLeft);
  fill(Box{layout.bar.x, layout.bar.y, barDone, layout.bar.h}, kBarDone);
  bar_ = layout.bar;
  shownLength_ = state.loading ? 0 : length;
  drawText(clock, layout.clock, kUnsung, Align::Centre);
  drawState(state, layout.clock);
  if (state.meter) {
    const int slot = layout.meter.w / 20;
    for (int b = 0; b < 20; ++b) {
      if (levels[b] == 0) continue;  // the software renderer draws an empty rectangle as a line
      fill(Box{layout.meter.x + b * slot + slot / 8, layout.meter.y + layout.meter.h - levels[b],
               slot * 3 / 4, levels[b]},
           kMeter);
    }
  }
  drawText(state.controls, layout.controls, kDim, Align::Left);
  drawText(state.notice, layout.notice, kNotice, Align::Left);
  Box half = layout.keys;
  half.w /= 2;
  drawText(state.heading, half, kDim, Align::Left);
  half.x += half.w;
  drawText(kKeyHelp, half, kDim, Align::Right);
  if (dump) {
    dumpRequested = 0;
    saveFrame(state, width, height);
  }
  SDL_RenderPresent(renderer_);
  if (frameMicros_.size() < 1000000 && std::getenv("QPLAY_FRAME_TIMES"))
    frameMicros_.push_back((SDL_GetPerformanceCounter() - startCount) * 1000000 /
                           SDL_GetPerformanceFrequency());
}

void SdlWindowView::saveFrame(const SongState& state, int width, int height) {
  const std::string prefix = std::getenv("QPLAY_FRAME_DUMP") ? std::getenv("QPLAY_FRAME_DUMP") : "";
  if (prefix.empty()) return;
  SDL_Surface* frame =
      SDL_CreateRGBSurfaceWithFormat(0, width, height, 32, SDL_PIXELFORMAT_ARGB8888);
  if (!frame) return;
  if (SDL_RenderReadPixels(renderer_, nullptr, SDL_PIXELFORMAT_ARGB8888, frame->pixels,
                           frame->pitch) == 0) {
    if (FILE* out = std::fopen((prefix + ".txt").c_str(), "w")) {
      std::fprintf(
          out,
          "position %d\nlength %d\nstate %s\nsize %dx%d\ntitle %s\ninfo %s\nline %s\nwindow %s\n",
          static_cast<int>(state.position), static_cast<int>(state.length), state.state.c_str(),
          width, height, singleRow(state.title).c_str(), singleRow(state.info).c_str(),
          singleRow(state.sung + state.unsung).c_str(), windowTitle_.c_str());
      std::fclose(out);
    }
    const std::string partial = prefix + ".part.bmp";
    if (SDL_SaveBMP(frame, partial.c_str()) == 0)
      std::rename(partial.c_str(), (prefix + ".bmp").c_str());
  }
  SDL_FreeSurface(frame);
}

}  // namespace

std::unique_ptr<WindowView> openWindowView(std::string& error) {
  auto view = std::make_unique<SdlWindowView>();
  if (!view->open(error)) return nullptr;
  return view;
}

}  // namespace qplay
