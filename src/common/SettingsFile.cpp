// Where a key path's settings file is, and reading and setting one value in its text.
#include "SettingsFile.h"

#include <cctype>
#include <cstdio>
#include <cstdlib>
#include <vector>

namespace common {

namespace {

// Case-insensitive comparison, byte by byte through std::tolower; strings of different lengths
// never match, so "Software" and "Softwares" differ.
bool sameText(const std::string& a, const std::string& b) {
  if (a.size() != b.size()) return false;
  for (std::size_t i = 0; i < a.size(); ++i) {
    if (std::tolower(static_cast<unsigned char>(a[i])) !=
        std::tolower(static_cast<unsigned char>(b[i])))
      return false;
  }
  return true;
}

// Strips spaces, tabs and '\r' from both ends, so CRLF lines read like LF lines; a line of blanks
// alone gives an empty string, which the npos check returns before substr is reached.
std::string trimmed(const std::string& text) {
  const char* blanks = " \t\r";
  const auto first = text.find_first_not_of(blanks);
  if (first == std::string::npos) return std::string();
  return text.substr(first, text.find_last_not_of(blanks) - first + 1);
}

// With XDG_CONFIG_HOME unset and HOME=/home/u, the result is "/home/u/.config"; an empty result
// means no folder, and settingsFile then returns empty too.
std::string configFolder() {
  // A relative XDG_CONFIG_HOME is invalid and ignored, as the base-directory rules say; a
  // relative HOME names no folder either.
  const char* xdg = std::getenv("XDG_CONFIG_HOME");
  if (xdg && xdg[0] == '/') return xdg;
  const char* home = std::getenv("HOME");
  if (home && home[0] == '/') return std::string(home) + "/.config";
  return std::string();
}

// The key path's components below the configuration folder, or none when one is unusable.
bool components(const char* keyPath, std::vector<std::string>& parts) {
  parts.clear();
  if (!keyPath) return false;
  std::string part;
  // Splits at each backslash and keeps empty pieces: two backslashes in a row or a trailing one
  // give an empty component, which the check below refuses.
  for (const char* c = keyPath;; ++c) {
    if (*c == '\\' || *c == '\0') {
      parts.push_back(part);
      part.clear();
      if (*c == '\0') break;
    } else {
      part += *c;
    }
  }
  // parts always holds at least one piece here, so front() is valid; only a leading "Software", in
  // any case, is dropped, and a key path of just "Software" leaves none.
  if (sameText(parts.front(), "Software")) parts.erase(parts.begin());
  if (parts.empty()) return false;
  for (const std::string& p : parts) {
    // Refusing ".", ".." and '/' keeps every file path inside the configuration folder.
    if (p.empty() || p == "." || p == ".." || p.find('/') != std::string::npos) return false;
  }
  return true;
}

std::vector<std::string> splitLines(const std::string& text) {
  std::vector<std::string> lines;
  std::size_t start = 0;
  while (start < text.size()) {
    const auto end = text.find('\n', start);
    if (end == std::string::npos) {
      lines.push_back(text.substr(start));
      break;
    }
    lines.push_back(text.substr(start, end - start));
    start = end + 1;
  }
  return lines;
}

// One line as the rules above see it.
struct Line {
  enum Kind { Other, Header, Value } kind = Other;
  bool ours = false;  // a header of the key's section, or a value line naming the value
};

Line classify(const std::string& text, const std::string& section, const std::string& name) {
  const std::string t = trimmed(text);
  Line line;
  // The header test uses the trimmed line, so indentation is allowed; ours needs the closing ']',
  // so "[A" is a header that ends the section but opens none.
  if (!t.empty() && t.front() == '[') {
    line.kind = Line::Header;
    line.ours =
        t.size() >= 2 && t.back() == ']' && sameText(trimmed(t.substr(1, t.size() - 2)), section);
    return line;
  }
  // Splits at the first '=' of the raw line, so a name cannot hold '='; the name is trimmed, so "
  // Rate = dword:3b" names Rate.
  const auto equals = text.find('=');
  if (equals != std::string::npos) {
    line.kind = Line::Value;
    line.ours = sameText(trimmed(text.substr(0, equals)), name);
  }
  return line;
}

std::optional<std::uint32_t> parseDword(const std::string& data) {
  const std::string tag = "dword:";
  // One to eight digits fit in 32 bits, so the shift below never loses a digit; "dword:3b", with
  // the tag in any case, gives 59, while "dword:" or nine digits give none.
  if (data.size() <= tag.size() || data.size() > tag.size() + 8 ||
      !sameText(data.substr(0, tag.size()), tag))
    return std::nullopt;
  std::uint32_t value = 0;
  for (std::size_t i = tag.size(); i < data.size(); ++i) {
    const char c = data[i];
    if (!std::isxdigit(static_cast<unsigned char>(c))) return std::nullopt;
    const int digit = std::isdigit(static_cast<unsigned char>(c))
                          ? c - '0'
                          : std::tolower(static_cast<unsigned char>(c)) - 'a' + 10;
    value = value << 4 | static_cast<std::uint32_t>(digit);
  }
  return value;
}

}  // namespace

// For example, "Software\A\B" with XDG_CONFIG_HOME=/x gives "/x/A/B.ini"; the components are
// checked before the folder is looked up.
std::string settingsFile(const char* keyPath) {
  std::vector<std::string> parts;
  if (!components(keyPath, parts)) return std::string();
  std::string file = configFolder();
  if (file.empty()) return file;
  for (const std::string& part : parts) file += "/" + part;
  return file + ".ini";
}

std::optional<std::uint32_t> findSetting(const std::string& text, const std::string& section,
                                         const std::string& name) {
  bool inSection = false;
  for (const std::string& raw : splitLines(text)) {
    const Line line = classify(raw, section, name);
    // Every header, ours or not, resets inSection, so values count only between one of the
    // section's headers and the next header.
    if (line.kind == Line::Header) {
      inSection = line.ours;
    } else if (inSection && line.kind == Line::Value && line.ours) {
      // The first matching line decides: its data after the first '=' is parsed and returned, even
      // when that gives none, and later lines are not examined.
      return parseDword(trimmed(raw.substr(raw.find('=') + 1)));
    }
  }
  return std::nullopt;
}

std::string withSetting(const std::string& text, const std::string& section,
                        const std::string& name, std::uint32_t value) {
  char data[16];
  // Always eight lowercase digits, so 59 becomes "0000003b", which parseDword reads back.
  std::snprintf(data, sizeof data, "%08x", static_cast<unsigned>(value));
  const std::string setting = name + "=dword:" + data;
  constexpr std::size_t none = std::string::npos;

  std::vector<std::string> out;
  bool inSection = false;
  bool written = false;
  std::size_t firstHeader = none;  // positions in out
  std::size_t firstEnd = none;
  for (const std::string& raw : splitLines(text)) {
    const Line line = classify(raw, section, name);
    if (line.kind == Line::Header) {
      // firstEnd is the index in out of the header that closes the section's first block; later
      // blocks never move it.
      if (inSection && firstEnd == none) firstEnd = out.size();
      inSection = line.ours;
      if (inSection && firstHeader == none) firstHeader = out.size();
    } else if (inSection && line.kind == Line::Value && line.ours) {
      // The first matching line is replaced in place; each later one in any of the section's
      // blocks is dropped by the continue.
      if (!written) out.push_back(setting);
      written = true;
      continue;
    }
    out.push_back(raw);
  }
  // A first block that runs to the end of the text ends at out.size().
  if (inSection && firstEnd == none) firstEnd = out.size();
  if (!written && firstHeader != none) {
    // After the block's last line, not after the blank lines that part it from the next one.
    std::size_t at = firstEnd;
    while (at > firstHeader + 1 && trimmed(out[at - 1]).empty()) --at;
    out.insert(out.begin() + static_cast<std::ptrdiff_t>(at), setting);
  } else if (!written) {
    // A blank line is added only when the text so far ends in a non-blank line, separating the new
    // section from it.
    if (!out.empty() && !trimmed(out.back()).empty()) out.emplace_back();
    out.push_back("[" + section + "]");
    out.push_back(setting);
  }
  std::string result;
  // Every line gains '\n', so a text without a final newline gets one; a '\r' kept in a raw line
  // stays as it was.
  for (const std::string& line : out) result += line + "\n";
  return result;
}

}  // namespace common
