// The 17 C entry points. Each is a thin wrapper inside the C edge: a null handle and anything
// thrown become a 0 result (a null instance from the constructors).
#include <cmath>
#include <cstdint>

#include "CEdge.h"
#include "Instance.h"
#include "Params.h"
#include "Settings.h"
#include "npmod32.h"

namespace {

// Turns a handle back into the instance that ModPlug_CreateEx allocated, so the handle must be one
// it returned and not yet destroyed.
npmod32::Instance* from(void* handle) {
  return static_cast<npmod32::Instance*>(handle);
}

template <typename F>
std::int32_t onInstance(void* handle, F&& f) {
  // Calls f only for a non-null handle; both a null handle and an exception caught by cedge::guard
  // give the fallback 0.
  return cedge::guard(0, [&] { return handle ? f(*from(handle)) : 0; });
}

}  // namespace

extern "C" {

NPMOD32_API int32_t NPMOD32_CALL ModPlug_Initialize(void) {
  return 1;
}

NPMOD32_API int32_t NPMOD32_CALL ModPlug_Shutdown(void) {
  return 1;
}

NPMOD32_API void* NPMOD32_CALL ModPlug_CreateEx(const char* params) {
  return cedge::guard(nullptr, [params]() -> void* {
    // The parameter text and the settings file are read again for each new instance, so each
    // instance keeps the settings in effect when it was created.
    return new npmod32::Instance(npmod32::parseParams(params), npmod32::readSettings());
  });
}

NPMOD32_API void* NPMOD32_CALL ModPlug_Create(void) {
  return ModPlug_CreateEx(nullptr);
}

NPMOD32_API int32_t NPMOD32_CALL ModPlug_Destroy(void* instance) {
  if (!instance) return 0;
  // The result is 1 for any non-null handle, even when the destructor's work ends inside the
  // guard.
  cedge::guard([instance] { delete from(instance); });
  return 1;
}

NPMOD32_API int32_t NPMOD32_CALL ModPlug_Load(void* instance, const char* path) {
  // A null path is refused before the handle is checked, so it gives 0 even with a valid instance.
  if (!path) return 0;
  return onInstance(instance, [&](npmod32::Instance& i) { return i.load(path) ? 1 : 0; });
}

NPMOD32_API int32_t NPMOD32_CALL ModPlug_SetWindow(void* instance, void* window) {
  return onInstance(instance, [&](npmod32::Instance& i) {
    i.setWindow(window);
    return 1;
  });
}

NPMOD32_API int32_t NPMOD32_CALL ModPlug_Play(void* instance) {
  return onInstance(instance, [](npmod32::Instance& i) { return i.play() ? 1 : 0; });
}

NPMOD32_API int32_t NPMOD32_CALL ModPlug_Stop(void* instance) {
  return onInstance(instance, [](npmod32::Instance& i) { return i.stop() ? 1 : 0; });
}

NPMOD32_API int32_t NPMOD32_CALL ModPlug_GetVersion(void) {
  return 0x00010000;
}

NPMOD32_API int32_t NPMOD32_CALL ModPlug_IsReady(void* instance) {
  return onInstance(instance, [](npmod32::Instance& i) { return i.isReady() ? 1 : 0; });
}

NPMOD32_API int32_t NPMOD32_CALL ModPlug_IsPlaying(void* instance) {
  return onInstance(instance, [](npmod32::Instance& i) { return i.isPlaying() ? 1 : 0; });
}

NPMOD32_API int32_t NPMOD32_CALL ModPlug_GetMaxPosition(void* instance) {
  return onInstance(instance, [](npmod32::Instance& i) {
    // The epsilon stops floating-point noise from adding a tenth: 12.3 s times 10 is
    // 123.00000000000001, which ceil alone turns into 124, but with the epsilon it stays 123.
    return static_cast<std::int32_t>(std::ceil(i.durationSeconds() * 10 - 1e-6));
  });
}

NPMOD32_API int32_t NPMOD32_CALL ModPlug_GetCurrentPosition(void* instance) {
  return onInstance(instance, [](npmod32::Instance& i) {
    // The epsilon keeps a product just under a whole tenth from dropping a tenth: 0.3 s times 10
    // is 2.9999999999999996, which floor alone turns into 2, but with the epsilon it becomes 3.
    return static_cast<std::int32_t>(std::floor(i.positionSeconds() * 10 + 1e-6));
  });
}

NPMOD32_API int32_t NPMOD32_CALL ModPlug_SetCurrentPosition(void* instance, int32_t position) {
  // Tenths become seconds, so 25 asks for 2.5 s; seek clamps the value to 0 through the duration.
  return onInstance(instance, [&](npmod32::Instance& i) { return i.seek(position / 10.0) ? 1 : 0; });
}

NPMOD32_API int32_t NPMOD32_CALL ModPlug_RegisterCallback(void* instance, ModPlugCallback callback,
                                                          void* user) {
  return onInstance(instance, [&](npmod32::Instance& i) {
    i.setCallback(callback, user);
    return 1;
  });
}

NPMOD32_API int32_t NPMOD32_CALL ModPlug_GetSongLength(void* instance) {
  return onInstance(instance, [](npmod32::Instance& i) {
    // Rounds to the nearest millisecond, so 12.3456 s becomes 12346.
    return static_cast<std::int32_t>(std::lround(i.durationSeconds() * 1000));
  });
}

}  // extern "C"
