// Sees when a module's download is blocked: it swaps the module's imports of
// InternetReadFileExA and WaitForMultipleObjects for wrappers, and signals once the thread
// whose read went pending waits for it. A test then closes knowing that the wake-up path runs.
#pragma once

#include <windows.h>
#include <wininet.h>

#include <atomic>
#include <cstring>

namespace testhttp {

// One entry of a loaded module's import table, replaced until destruction. The original is
// stored through `original` before the entry changes, so a wrapper never finds it missing.
class ImportSwap {
 public:
  ImportSwap(HMODULE module, const char* dll, const char* function, void* replacement,
             std::atomic<void*>& original) {
    auto* base = reinterpret_cast<BYTE*>(module);
    const auto* nt = reinterpret_cast<const IMAGE_NT_HEADERS*>(
        base + reinterpret_cast<const IMAGE_DOS_HEADER*>(base)->e_lfanew);
    const IMAGE_DATA_DIRECTORY& imports =
        nt->OptionalHeader.DataDirectory[IMAGE_DIRECTORY_ENTRY_IMPORT];
    for (auto* entry = reinterpret_cast<IMAGE_IMPORT_DESCRIPTOR*>(base + imports.VirtualAddress);
         imports.VirtualAddress && entry->Name; ++entry) {
      if (_stricmp(reinterpret_cast<const char*>(base + entry->Name), dll) != 0) continue;
      auto* names = reinterpret_cast<IMAGE_THUNK_DATA*>(base + entry->OriginalFirstThunk);
      auto* slots = reinterpret_cast<IMAGE_THUNK_DATA*>(base + entry->FirstThunk);
      for (; names->u1.AddressOfData; ++names, ++slots) {
        if (IMAGE_SNAP_BY_ORDINAL(names->u1.Ordinal)) continue;
        const auto* named =
            reinterpret_cast<const IMAGE_IMPORT_BY_NAME*>(base + names->u1.AddressOfData);
        if (std::strcmp(reinterpret_cast<const char*>(named->Name), function) != 0) continue;
        slot_ = reinterpret_cast<void**>(&slots->u1.Function);
        original_ = *slot_;
        original = original_;
        write(replacement);
        return;
      }
    }
  }
  ~ImportSwap() {
    if (slot_) write(original_);
  }
  ImportSwap(const ImportSwap&) = delete;
  ImportSwap& operator=(const ImportSwap&) = delete;

  bool swapped() const { return slot_ != nullptr; }

 private:
  void write(void* value) {
    DWORD was = 0;
    VirtualProtect(slot_, sizeof *slot_, PAGE_READWRITE, &was);
    *slot_ = value;
    VirtualProtect(slot_, sizeof *slot_, was, &was);
  }

  void** slot_ = nullptr;
  void* original_ = nullptr;
};

// One at a time. The wrappers are plain functions, so what they share lives in statics that
// outlive the watch (a wrapper may still be running when it goes).
class PendingReadWatch {
 public:
  explicit PendingReadWatch(HMODULE module)
      : read_(module, "WININET.dll", "InternetReadFileExA", reinterpret_cast<void*>(&read),
              realRead),
        wait_(module, "KERNEL32.dll", "WaitForMultipleObjects", reinterpret_cast<void*>(&wait),
              realWait) {
    pendingThread = 0;
  }
  PendingReadWatch(const PendingReadWatch&) = delete;
  PendingReadWatch& operator=(const PendingReadWatch&) = delete;

  bool hooked() const { return read_.swapped() && wait_.swapped(); }

  // Waits (bounded) for the next wait call of a thread whose read is pending; a wait that began
  // before this call does not count, so the caller can first learn that the server has sent its
  // last byte.
  bool awaitBlockedRead(DWORD boundMs = 10000) {
    ResetEvent(blocked());
    return WaitForSingleObject(blocked(), boundMs) == WAIT_OBJECT_0;
  }

 private:
  static HANDLE blocked() {
    static const HANDLE event = CreateEventA(nullptr, TRUE, FALSE, nullptr);
    return event;
  }

  static BOOL WINAPI read(HINTERNET file, LPINTERNET_BUFFERSA buffers, DWORD flags,
                          DWORD_PTR context) {
    const auto real = reinterpret_cast<decltype(&InternetReadFileExA)>(realRead.load());
    const BOOL done = real(file, buffers, flags, context);
    const DWORD error = GetLastError();
    if (!done && error == ERROR_IO_PENDING) pendingThread = GetCurrentThreadId();
    SetLastError(error);
    return done;
  }

  static DWORD WINAPI wait(DWORD count, const HANDLE* handles, BOOL all, DWORD ms) {
    const auto real = reinterpret_cast<decltype(&WaitForMultipleObjects)>(realWait.load());
    const bool reading = pendingThread == GetCurrentThreadId();
    if (reading) SetEvent(blocked());
    const DWORD woke = real(count, handles, all, ms);
    // The first handle is the completion: the read is no longer pending.
    if (reading && woke == WAIT_OBJECT_0) pendingThread = 0;
    return woke;
  }

  static inline std::atomic<void*> realRead{nullptr};
  static inline std::atomic<void*> realWait{nullptr};
  static inline std::atomic<DWORD> pendingThread{0};

  ImportSwap read_;
  ImportSwap wait_;
};

}  // namespace testhttp
