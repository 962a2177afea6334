// The twelve exports: each hands over to the mode machine inside the C edge, which turns
// anything thrown into the export's failure value.
#include "CEdge.h"
#include "ModuleEngine.h"

extern "C" {

QMOD_API int32_t QMOD_CALL QMODEngine_Open(void* window, const char* path, int32_t callerId,
                                           const ModuleSettings* settings) {
  (void)callerId;  // kept for the player's sake; nothing here reports back to it
  return cedge::guardWith([&] { return qmod::open(window, path, settings); },
                          [](const cedge::Thrown&) {
                            // Only the platform services can throw here; whatever they left
                            // bound goes again.
                            qmod::closeRoutine();
                            return QMOD_ERR_PLUGIN;
                          });
}

QMOD_API int32_t QMOD_CALL QMODEngine_Close(void) {
  return cedge::guard(1, [] { return qmod::close(); });
}
QMOD_API int32_t QMOD_CALL QMODEngine_Play(void) {
  return cedge::guard(QMOD_ERR_PLAY, [] { return qmod::play(); });
}
QMOD_API int32_t QMOD_CALL QMODEngine_Pause(void) {
  return cedge::guard(0, [] { return qmod::pause(); });
}
QMOD_API int32_t QMOD_CALL QMODEngine_Resume(void) {
  return cedge::guard(0, [] { return qmod::resume(); });
}
QMOD_API int32_t QMOD_CALL QMODEngine_Stop(void) {
  return cedge::guard(0, [] { return qmod::stop(); });
}
QMOD_API int32_t QMOD_CALL QMODEngine_Seek(uint32_t position) {
  return cedge::guard(0, [position] { return qmod::seek(position); });
}
QMOD_API int32_t QMOD_CALL QMODEngine_GetMode(void) {
  return cedge::guard(0, [] { return qmod::getMode(); });
}
QMOD_API int32_t QMOD_CALL QMODEngine_GetPosition(void) {
  return cedge::guard(0, [] { return qmod::getPosition(); });
}
QMOD_API int32_t QMOD_CALL QMODEngine_GetLength(void) {
  return cedge::guard(0, [] { return qmod::getLength(); });
}
QMOD_API int32_t QMOD_CALL QMODEngine_IsOpen(void) {
  return cedge::guard(0, [] { return qmod::isOpen(); });
}

QMOD_API int32_t QMOD_CALL QMODEngine_GetFileInfo(char* buffer, int32_t size) {
  return cedge::guardWith([&] { return qmod::getFileInfo(buffer, size); },
                          [&](const cedge::Thrown&) {
                            if (buffer && size > 0) buffer[0] = '\0';
                            return 0;
                          });
}

}  // extern "C"
