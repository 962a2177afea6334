// Parsing qplay's command line.
#include "Options.h"

#include <cmath>
#include <cstdlib>
#include <cstring>

namespace qplay {

const char* const kUsage =
    "usage: qplay [options] SOURCE...\n"
    "Plays MIDI files, MIDI URLs and tracker modules in turn. A SOURCE ending in .m3u or .m3u8 is\n"
    "a playlist (one path or URL a line); - reads sources from standard input, one a line.\n"
    "  --out DEVICE     synth (or device), null, wav:PATH, smf:PATH (MIDI only); with several\n"
    "                   songs PATH is the first file and later ones are numbered (out-2.wav...)\n"
    "  --force          let --out and the WAV fallback replace files that exist\n"
    "  --charset NAME   encoding of song texts that are not UTF-8 (default: guessed per song)\n"
    "  --tempo PERCENT  start MIDI songs at this share of their tempo (10-400, default 100)\n"
    "  --start TIME     start each song at TIME (seconds, M:SS or H:MM:SS)\n"
    "  --repeat COUNT   play the list COUNT times, or forever (default 1)\n"
    "  --lines          one line per event even on a terminal\n"
    "  --window         show the songs in a desktop window as well (f: full screen)\n"
    "  -h, --help       this text\n"
    "  --version        print qplay's version and exit\n"
    "Keys: space pause/resume, left/right seek 5 s, up/down or +/- tempo 5 %,\n"
    "      [ ] key down/up, n next, p previous, q or Ctrl-C quit\n"
    "Exit status: 0 all played, 1 a source failed, 2 usage error.\n";

// Returns milliseconds, or -1 for bad input. For "1:02:03.5": 1, then 1 * 60 + 2 = 62, then 62 *
// 60 + 3.5 = 3723.5 s, which gives 3723500. "90" alone is 90 s because the first field has no
// upper bound, and "1:60" is rejected.
std::int32_t parseTime(const std::string& text) {
  // Fields from the left: hours, minutes, seconds; only the last may have a fraction, and each
  // after the first stays below 60.
  double seconds = 0;
  std::size_t start = 0;
  for (int field = 0;; ++field) {
    const std::size_t colon = text.find(':', start);
    const std::string part = text.substr(start, colon == std::string::npos ? std::string::npos : colon - start);
    const bool last = colon == std::string::npos;
    // field > 2 means a fourth field. A '.' is allowed only in the last field, and no sign is ever
    // allowed, so the result cannot be negative.
    if (field > 2 || part.empty() || part.find_first_not_of(last ? "0123456789." : "0123456789") != std::string::npos)
      return -1;
    char* end = nullptr;
    const double value = std::strtod(part.c_str(), &end);
    // A text such as "1.2.3" passes the character check, but strtod stops at the second dot, so
    // `end` is not at the terminator.
    if (*end != '\0' || (field > 0 && value >= 60)) return -1;
    seconds = seconds * 60 + value;
    if (last) break;
    start = colon + 1;
  }
  const double ms = std::round(seconds * 1000);
  // Totals above the int32 range also give -1.
  return ms > 2147483647.0 ? -1 : static_cast<std::int32_t>(ms);
}

bool parseOptions(int argc, const char* const* argv, Options& options, std::string& error) {
  for (int i = 1; i < argc; ++i) {
    std::string arg = argv[i];
    std::string attached;
    bool hasAttached = false;
    // Only long options are split at '=', so "-h=x" stays whole and is reported as an unknown
    // option.
    if (arg.rfind("--", 0) == 0 && arg.size() > 2) {
      const std::size_t equals = arg.find('=');
      if (equals != std::string::npos) {
        attached = arg.substr(equals + 1);
        arg.resize(equals);
        hasAttached = true;
      }
    }
    // Uses the attached value once and clears the flag so the check after the options can tell it
    // was taken. Otherwise it consumes the next argument.
    auto value = [&](std::string& into) {
      if (hasAttached) {
        into = attached;
        hasAttached = false;
        return true;
      }
      if (i + 1 >= argc) {
        error = arg + " needs a value";
        return false;
      }
      into = argv[++i];
      return true;
    };
    // Options that take a value clear hasAttached through value(). Flags leave it set, so
    // "--force=1" fails below.
    bool takesValue = true;
    if (arg == "--out") {
      if (!value(options.out)) return false;
      // An empty --out is rejected, while an empty --charset is accepted and leaves the charset to
      // be guessed.
      if (options.out.empty()) {
        error = "--out needs a device";
        return false;
      }
    } else if (arg == "--charset") {
      if (!value(options.charset)) return false;
    } else if (arg == "--tempo") {
      std::string text;
      if (!value(text)) return false;
      char* end = nullptr;
      const long percent = std::strtol(text.c_str(), &end, 10);
      if (text.empty() || *end != '\0' || percent < 10 || percent > 400) {
        error = "--tempo takes a percentage from 10 to 400";
        return false;
      }
      options.tempoPercent = static_cast<int>(percent);
    } else if (arg == "--start") {
      std::string text;
      if (!value(text)) return false;
      options.startMs = parseTime(text);
      if (options.startMs < 0) {
        error = "--start takes a time such as 90, 1:30 or 1:02:03";
        return false;
      }
    } else if (arg == "--repeat") {
      std::string text;
      if (!value(text)) return false;
      char* end = nullptr;
      const long count = std::strtol(text.c_str(), &end, 10);
      // "forever" is tested after strtol, and repeat 0 stands for forever.
      if (text == "forever") {
        options.repeat = 0;
      } else if (text.empty() || *end != '\0' || count < 1 || count > 1000000) {
        error = "--repeat takes a count from 1 or forever";
        return false;
      } else {
        options.repeat = static_cast<int>(count);
      }
    } else {
      takesValue = false;
      if (arg == "--force") {
        options.force = true;
      } else if (arg == "--lines") {
        options.lines = true;
      } else if (arg == "--window") {
        options.window = true;
      } else if (arg == "-h" || arg == "--help") {
        options.help = true;
      } else if (arg == "--version") {
        options.version = true;
      } else if (arg == "--") {
        // Everything after "--" is a source, even when it starts with '-'.
        for (++i; i < argc; ++i) options.sources.emplace_back(argv[i]);
      } else if (arg.size() > 1 && arg[0] == '-') {
        error = "unknown option " + arg;
        return false;
      } else {
        options.sources.push_back(arg);
      }
    }
    if (hasAttached && !takesValue) {
      error = arg + " takes no value";
      return false;
    }
  }
  // --help and --version need no source.
  if (options.sources.empty() && !options.help && !options.version) {
    error = "no source given";
    return false;
  }
  return true;
}

// The first device is for MIDI songs and the second for modules. For example, "smf:x.mid" gives
// {"smf:x.mid", "null"}, and "synth" or "device" gives {"synth", "device"}.
std::pair<std::string, std::string> outputDevices(const std::string& out) {
  if (out == "synth" || out == "device") return {"synth", "device"};
  if (out.rfind("smf:", 0) == 0) return {out, "null"};  // a module has no MIDI to record
  return {out, out};
}

}  // namespace qplay
