// Choosing faces with fontconfig and keeping them open with SDL_ttf.
#include "FontFinder.h"

#include <SDL_ttf.h>
#include <fontconfig/fontconfig.h>

#include <memory>

namespace qplay {

namespace {

// Code points of valid UTF-8 (the decoder made it so); line breaks and controls need no glyph.
FcCharSet* charsOf(std::string_view utf8) {
  FcCharSet* chars = FcCharSetCreate();
  for (std::size_t i = 0; i < utf8.size();) {
    FcChar32 code = 0;
    const int length = FcUtf8ToUcs4(reinterpret_cast<const FcChar8*>(utf8.data() + i), &code,
                                    static_cast<int>(utf8.size() - i));
    // A byte that does not decode ends the scan; the characters gathered before it still count.
    if (length <= 0) break;
    i += static_cast<std::size_t>(length);
    // Space and every code point below it are left out, so text made only of them asks for no
    // glyph at all.
    if (code > 0x20) FcCharSetAddChar(chars, code);
  }
  return chars;
}

FontFace faceOf(FcPattern* pattern) {
  FontFace face;
  FcChar8* file = nullptr;
  if (FcPatternGetString(pattern, FC_FILE, 0, &file) == FcResultMatch)
    face.file = reinterpret_cast<char*>(file);
  int index = 0;
  if (FcPatternGetInteger(pattern, FC_INDEX, 0, &index) == FcResultMatch) face.index = index;
  return face;
}

}  // namespace

FontFace faceFor(std::string_view utf8) {
  // Each handle carries its fontconfig destroy function, so the set, the pattern and the sorted
  // list are freed on every return below.
  const std::unique_ptr<FcCharSet, decltype(&FcCharSetDestroy)> chars(charsOf(utf8),
                                                                      FcCharSetDestroy);
  const std::unique_ptr<FcPattern, decltype(&FcPatternDestroy)> pattern(
      FcNameParse(reinterpret_cast<const FcChar8*>("sans-serif:scalable=true")), FcPatternDestroy);
  if (!pattern) return {};
  // The configuration and the defaults fill in the pattern before fontconfig sorts its fonts by
  // how well they match it.
  FcConfigSubstitute(nullptr, pattern.get(), FcMatchPattern);
  FcDefaultSubstitute(pattern.get());
  FcResult result;
  const std::unique_ptr<FcFontSet, decltype(&FcFontSetDestroy)> sorted(
      FcFontSort(nullptr, pattern.get(), FcFalse, nullptr, &result), FcFontSetDestroy);
  if (!sorted || sorted->nfont == 0) return {};
  for (int i = 0; i < sorted->nfont; ++i) {
    FcCharSet* has = nullptr;
    if (FcPatternGetCharSet(sorted->fonts[i], FC_CHARSET, 0, &has) == FcResultMatch &&
        FcCharSetIsSubset(chars.get(), has))
      return faceOf(sorted->fonts[i]);
  }
  // When no face has every character, the best match is used, and some glyphs may be missing.
  return faceOf(sorted->fonts[0]);
}

FontCache::~FontCache() {
  trim(0);
}

bool FontCache::trim(std::size_t most) {
  // Nothing closes while the count is within `most`; past it every font closes, not just the
  // oldest, and trim(0) from the destructor closes them all.
  if (fonts_.size() <= most) return false;
  for (auto& entry : fonts_) TTF_CloseFont(entry.second);
  fonts_.clear();
  return true;
}

TTF_Font* FontCache::font(const FontFace& face, int size) {
  const auto key = std::make_pair(face, size);
  if (const auto it = fonts_.find(key); it != fonts_.end()) return it->second;
  TTF_Font* opened =
      face.file.empty() ? nullptr : TTF_OpenFontIndex(face.file.c_str(), size, face.index);
  fonts_[key] = opened;
  return opened;
}

TTF_Font* FontCache::fontFor(const std::string& utf8, int size) {
  auto it = faces_.find(utf8);
  if (it == faces_.end()) {
    // Past 512 texts the whole map is dropped, while the fonts already opened stay in fonts_.
    if (faces_.size() > 512) faces_.clear();  // a long playlist's texts do not pile up
    it = faces_.emplace(utf8, faceFor(utf8)).first;
  }
  return font(it->second, size);
}

}  // namespace qplay
