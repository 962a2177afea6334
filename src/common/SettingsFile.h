// The user's settings as INI files, one rule for the store that writes them and the stand-in
// plug-in that reads them: a key path "Software\A\B" is ${XDG_CONFIG_HOME:-$HOME/.config}/A/B.ini,
// one section named after the whole key path, one line per value ("Name=dword:0000003b").
#pragma once

#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>

namespace common {

// The file that holds a key path ("Software" first is optional); empty when the path maps to
// none: neither XDG_CONFIG_HOME nor HOME is an absolute folder, or a component is empty, "." or
// "..", or holds a '/'.
std::string settingsFile(const char* keyPath);

// How a file's text is read, by the writer and the reader alike:
// - lines end at '\n'; blanks and a '\r' around a name, a section or a value do not count;
// - a line that starts with '[' ends the section before it; it opens the section named between
//   the brackets only when it ends with ']' (a header without its ']' opens none);
// - every section of the key's name counts (compared without regard to case, as are names);
// - the first line that names the value decides, also when its data is not a dword.

// A settings file bigger than this was not written by the store: neither side reads it.
constexpr std::size_t kMaxSettingsFileBytes = std::size_t{1} << 20;

enum class SettingsRead {
  Read,     // text holds the whole file
  Missing,  // there is no file: the same as an empty one
  Refused,  // not a regular file (a folder, a pipe, a device), over the size limit, unreadable
};

// Reads the file at path whole, following symbolic links; the kind of file is judged on the
// opened descriptor, and a pipe is never waited for. mode, when given, receives the file's
// permission bits. POSIX only: elsewhere the settings live in the system's own store.
SettingsRead readSettingsFile(const std::string& path, std::string& text, unsigned* mode = nullptr);

// The value of name in section: none when no line names it or the deciding line's data is not
// "dword:" with 1 to 8 hexadecimal digits.
std::optional<std::uint32_t> findSetting(const std::string& text, const std::string& section,
                                         const std::string& name);

// The text with the value set: the deciding line replaced and the later lines that name the
// value in the key's sections dropped; else the line added at the end of the section's first
// block; else a new section at the end. Every other line stays as it was.
std::string withSetting(const std::string& text, const std::string& section,
                        const std::string& name, std::uint32_t value);

}  // namespace common
