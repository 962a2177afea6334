// The sixteen exports: each checks its mode guard and calls the engine inside the C edge,
// which turns anything thrown into the export's failure value.
#include "CEdge.h"
#include "Session.h"

using qmid::playMode;
using qmid::theEngine;

namespace {

bool loaded() { return playMode() != MCI_MODE_NOT_READY; }

// While a download thread may still fill the song store and start the sequencer, the calls
// that read or change them are refused; once it is done, its writes are visible here.
bool songReady() { return loaded() && !qmid::downloadPending(); }

}  // namespace

extern "C" {

QMID_API int32_t QMID_CALL QMIDEngine_IsOpen(void) {
  return cedge::guard(0, [] { return loaded() ? 1 : 0; });
}

QMID_API int32_t QMID_CALL QMIDEngine_GetMode(void) {
  return cedge::guard(0, [] {
    if (playMode() == MCI_MODE_PLAY && theEngine().ended) playMode() = MCI_MODE_STOP;
    return playMode().load();
  });
}

QMID_API int32_t QMID_CALL QMIDEngine_GetPosition(void) {
  return cedge::guard(0, [] { return loaded() ? theEngine().position.load() : 0; });
}

QMID_API int32_t QMID_CALL QMIDEngine_GetLength(void) {
  return cedge::guard(0, [] { return songReady() ? theEngine().songLength : 0; });
}

QMID_API int32_t QMID_CALL QMIDEngine_Play(void* window, const char* source, int32_t callerId) {
  return cedge::guard(QMID_ERR_DEVICE, QMID_ERR_MEMORY,
                      [&] { return qmid::play(window, source, callerId); });
}

QMID_API int32_t QMID_CALL QMIDEngine_Pause(void) {
  if (playMode() != MCI_MODE_PLAY) return 0;
  playMode() = MCI_MODE_PAUSE;
  return cedge::guard(1, [] { return qmid::pause(theEngine()); });
}

QMID_API int32_t QMID_CALL QMIDEngine_Stop(void) {
  if (!loaded()) return 0;
  return cedge::guard(1, [] {
    qmid::stopSong();
    return 1;
  });
}

QMID_API int32_t QMID_CALL QMIDEngine_Resume(void) {
  if (playMode() != MCI_MODE_PAUSE) return 0;
  playMode() = MCI_MODE_PLAY;
  // The timer's failure is not reported here: nothing plays until a later start succeeds.
  return cedge::guard(1, [] {
    qmid::start(theEngine());
    return 1;
  });
}

QMID_API int32_t QMID_CALL QMIDEngine_Seek(uint32_t time) {
  if (!songReady()) return 0;
  cedge::guard(1, [time] {
    qmid::pause(theEngine());
    qmid::seek(theEngine(), time);
    qmid::start(theEngine());
    return 1;
  });
  playMode() = MCI_MODE_PLAY;
  return 1;
}

QMID_API int32_t QMID_CALL QMIDEngine_GetTempo(void) {
  return cedge::guard(0, [] { return loaded() ? theEngine().tempo.load() : 0; });
}

QMID_API void QMID_CALL QMIDEngine_SetTempo(int32_t beatsPerMinute) {
  cedge::guard([beatsPerMinute] {
    if (songReady()) qmid::setTempo(theEngine(), beatsPerMinute);
  });
}

QMID_API int32_t QMID_CALL QMIDEngine_GetKey(void) {
  return cedge::guard(0, [] { return loaded() ? theEngine().keyOffset.load() : 0; });
}

QMID_API void QMID_CALL QMIDEngine_SetKey(int32_t semitones) {
  cedge::guard([semitones] {
    if (songReady()) qmid::setKey(theEngine(), semitones);
  });
}

QMID_API int32_t QMID_CALL QMIDEngine_GetSpectrum(int32_t* bands) {
  return cedge::guard(0, [bands] {
    if (!bands) return 0;
    for (int i = 0; i < qmid::kBands; ++i) bands[i] = 0;
    if (playMode() != MCI_MODE_PLAY) return 0;
    for (int i = 0; i < qmid::kBands; ++i) bands[i] = theEngine().levels[i] / 5;
    return 1;
  });
}

QMID_API int32_t QMID_CALL QMIDEngine_IsKaraoke(void) {
  return cedge::guard(0, [] { return songReady() && theEngine().lineCount > 1 ? 1 : 0; });
}

QMID_API int32_t QMID_CALL QMIDEngine_GetFileInfo(char* buffer, int32_t size) {
  return cedge::guardWith([&] { return qmid::fileInfo(theEngine(), songReady(), buffer, size); },
                          [&](const cedge::Thrown&) {
                            // Emptied in every mode, also when the text could not be made.
                            if (buffer && size > 0) buffer[0] = 0;
                            return 0;
                          });
}

}  // extern "C"
