// Fonts for any script, found through fontconfig: the sans-serif face that has the glyphs of a
// given text, opened with SDL_ttf at the sizes asked for and kept open.
#pragma once

#include <map>
#include <string>
#include <string_view>
#include <tuple>

struct _TTF_Font;

namespace qplay {

struct FontFace {
  std::string file;  // empty when fontconfig knows no font at all
  int index = 0;     // the face within a collection (.ttc)
  bool operator<(const FontFace& other) const {
    return std::tie(file, index) < std::tie(other.file, other.index);
  }
};

// The first sans-serif face in fontconfig's order that has every character of `utf8`, or the
// first face of that order when none has them all.
FontFace faceFor(std::string_view utf8);

// Open fonts by face and pixel size; TTF_Init must have been called and stay in force.
class FontCache {
 public:
  FontCache() = default;
  FontCache(const FontCache&) = delete;
  FontCache& operator=(const FontCache&) = delete;
  ~FontCache();
  // Null when the face cannot be opened.
  _TTF_Font* font(const FontFace& face, int size);
  // The font for `utf8` at `size`: faceFor() with its answers kept.
  _TTF_Font* fontFor(const std::string& utf8, int size);
  // Closes every font when more than `most` are open (fonts handed out before are gone then);
  // true when it did.
  bool trim(std::size_t most);

 private:
  std::map<std::pair<FontFace, int>, _TTF_Font*> fonts_;
  std::map<std::string, FontFace> faces_;
};

}  // namespace qplay
