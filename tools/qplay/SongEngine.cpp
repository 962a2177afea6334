// SongEngine over QMIDEngine_* and QMODEngine_*.
#include "SongEngine.h"

#include "qmid.h"
#include "qmod.h"

namespace qplay {

namespace {

// The MIDI engine through its exports.
class QmidExports : public SongEngine {
 public:
  SourceKind kind() const override { return SourceKind::Midi; }
  // The engine's own result is returned unchanged for the caller to judge.
  std::int32_t start(QWinHandle window, const std::string& source, std::int32_t callerId) override {
    return QMIDEngine_Play(window, source.c_str(), callerId);
  }
  // The code this engine returns when its output could not be opened.
  std::int32_t deviceFailure() const override { return QMID_ERR_DEVICE; }
  void stop() override { QMIDEngine_Stop(); }
  std::int32_t mode() override { return QMIDEngine_GetMode(); }
  std::int32_t position() override { return QMIDEngine_GetPosition(); }
  std::int32_t length() override { return QMIDEngine_GetLength(); }
  void pause() override { QMIDEngine_Pause(); }
  void resume() override { QMIDEngine_Resume(); }
  // `ms` is expected to be zero or more, since it reaches the engine as an unsigned value.
  void seek(std::int32_t ms) override { QMIDEngine_Seek(static_cast<std::uint32_t>(ms)); }
  std::string info() override {
    // Zeroed first, so the text ends in a NUL even when the engine writes nothing; it is read up
    // to the first NUL.
    char text[1024] = {};
    QMIDEngine_GetFileInfo(text, sizeof text);
    return text;
  }
  // The tempo, key and spectrum overrides below exist only for the MIDI engine.
  bool hasControls() const override { return true; }
  std::int32_t tempo() override { return QMIDEngine_GetTempo(); }
  void setTempo(std::int32_t bpm) override { QMIDEngine_SetTempo(bpm); }
  std::int32_t key() override { return QMIDEngine_GetKey(); }
  void setKey(std::int32_t semitones) override { QMIDEngine_SetKey(semitones); }
  // Success is only a result of 1; the bands are filled by the engine.
  bool spectrum(std::int32_t* bands) override { return QMIDEngine_GetSpectrum(bands) == 1; }
};

// The module engine through its exports: a song is a module opened and played.
class QmodExports : public SongEngine {
 public:
  SourceKind kind() const override { return SourceKind::Module; }
  // A module is opened and then played; both steps succeed with 1, and the code of the step that
  // failed is returned.
  std::int32_t start(QWinHandle window, const std::string& source, std::int32_t callerId) override {
    // 44.1 kHz, volume ramping and 8-tap interpolation; Amiga emulation costs five times the
    // CPU and full stereo separation is harsh on headphones.
    const ModuleSettings settings = {44100, 1, 1, 0, 0, 0};
    std::int32_t result = QMODEngine_Open(window, source.c_str(), callerId, &settings);
    if (result != 1) return result;
    result = QMODEngine_Play();
    // A module opened but not played is closed again, so a failed start leaves nothing open.
    if (result != 1) QMODEngine_Close();
    return result;
  }
  std::int32_t deviceFailure() const override { return QMOD_ERR_PLAY; }
  // Closing the module ends the song, so every song needs a fresh start() that opens it again.
  void stop() override { QMODEngine_Close(); }
  std::int32_t mode() override { return QMODEngine_GetMode(); }
  std::int32_t position() override { return QMODEngine_GetPosition(); }
  std::int32_t length() override { return QMODEngine_GetLength(); }
  void pause() override { QMODEngine_Pause(); }
  void resume() override { QMODEngine_Resume(); }
  void seek(std::int32_t ms) override { QMODEngine_Seek(static_cast<std::uint32_t>(ms)); }
  // The module engine gives no file information here, so it is always empty.
  std::string info() override { return {}; }
};

}  // namespace

std::unique_ptr<SongEngine> makeSongEngine(SourceKind kind) {
  // Any kind other than Midi gets the module engine.
  if (kind == SourceKind::Midi) return std::make_unique<QmidExports>();
  return std::make_unique<QmodExports>();
}

}  // namespace qplay
