/* A Win32 player written against the public headers only: it loads QMID.dll and QMOD.dll by
   name, finds the exports by their plain names, plays a karaoke song and reads the cues that
   arrive as window messages, plays a URL, and drives the tracker plug-in through QMOD.dll.
   Usage: windows_host SONG URL PLUGIN_FOLDER; exit status 0 when every check held. */
#include <windows.h>

#include <stdio.h>
#include <string.h>

#include "qmid.h"
#include "qmod.h"

/* Pointer types for the exports as the host calls them, with the calling conventions the public
   headers define. */
typedef int32_t(QMID_CALL* QmidPlay)(void*, const char*, int32_t);
typedef int32_t(QMID_CALL* QmidCall)(void);
typedef int32_t(QMID_CALL* QmidText)(char*, int32_t);
typedef int32_t(QMOD_CALL* QmodOpen)(void*, const char*, int32_t, const ModuleSettings*);
typedef int32_t(QMOD_CALL* QmodCall)(void);

/* Counts failed CHECKs and missing exports; main's exit status is nonzero when it is. */
static int failures;
/* A failed check prints its expression with its source line and counts, but execution goes on, so
   one run reports every failure. */
#define CHECK(c)                                               \
  do {                                                         \
    if (!(c)) {                                                \
      fprintf(stderr, "host: line %d: %s\n", __LINE__, #c);    \
      ++failures;                                              \
    }                                                          \
  } while (0)

/* What the window received. */
static int startCues, stopCues, lineCues, syllableCues, badRecords;
/* Indexed by the line number a line cue carries in wParam; it keeps the LyricLine from the last
   cue of each line so that later syllable cues can be checked against that line's text. */
static const LyricLine* shownLines[1024];
static WPARAM urlWParam;
static LPARAM urlLParam;
static int urlLoaded;

static LRESULT CALLBACK windowProc(HWND window, UINT message, WPARAM wParam, LPARAM lParam) {
  /* The order of the tests matters: a cue with wParam 0 and a pointer is a start cue carrying the
     song texts, and any other cue with lParam 0 is a stop cue, so the syllable and line branches
     below never dereference a null pointer. */
  if (message == MSG_KARAOKE) {
    if (wParam == 0 && lParam != 0) {
      /* The song texts, title first: a zero-terminated text within its field. */
      ++startCues;
      if (memchr((const char*)lParam, 0, 256) == NULL) ++badRecords;
    } else if (lParam == 0) {
      ++stopCues;
    } else if (wParam == QMID_CUE_SYLLABLE) {
      const LyricSyllable* syllable = (const LyricSyllable*)lParam;
      ++syllableCues;
      /* A syllable counts as bad when its line is outside the table, was never shown, or its span
         runs past the line's text: offset 4 and length 3 need a text of at least 7 characters. */
      if (syllable->line < 0 || syllable->line >= 1024 || !shownLines[syllable->line] ||
          syllable->offset < 0 || syllable->length < 0 ||
          (size_t)(syllable->offset + syllable->length) > strlen(shownLines[syllable->line]->text))
        ++badRecords;
    } else if (wParam >= 1 && wParam < QMID_CUE_SEEK_LINE) {
      const LyricLine* line = (const LyricLine*)lParam;
      ++lineCues;
      /* A line must be terminated inside its text field; a line number of 1024 or more is counted
         as bad instead of being stored. */
      if (memchr(line->text, 0, sizeof line->text) == NULL || wParam >= 1024) {
        ++badRecords;
      } else {
        shownLines[wParam] = line;
      }
    }
    return 0;
  }
  /* Only the last URL outcome is kept, for playQmid to compare with what it expects. */
  if (message == MSG_URL_LOADED) {
    urlLoaded = 1;
    urlWParam = wParam;
    urlLParam = lParam;
    return 0;
  }
  return DefWindowProcA(window, message, wParam, lParam);
}

/* Runs the message loop until done() holds or the bound passes; 1 if done() held. */
static int pumpUntil(HWND window, int (*done)(void), DWORD boundMs) {
  const DWORD start = GetTickCount();
  MSG msg;
  /* The 20 ms timer makes GetMessageA return regularly, so done() and the bound are checked again
     even when no engine message arrives. */
  SetTimer(window, 1, 20, NULL);
  /* GetTickCount differences are unsigned, so the bound still holds when the counter wraps; with a
     bound of 0 the loop never runs. */
  while (!done() && GetTickCount() - start < boundMs && GetMessageA(&msg, NULL, 0, 0) > 0) {
    TranslateMessage(&msg);
    DispatchMessageA(&msg);
  }
  KillTimer(window, 1);
  while (PeekMessageA(&msg, NULL, 0, 0, PM_REMOVE)) DispatchMessageA(&msg);
  return done();
}

static int enoughCues(void) { return lineCues >= 2 && syllableCues >= 3; }
static int gotUrlLoaded(void) { return urlLoaded; }

/* A missing export is reported by name and counted as a failure; the caller gets NULL and decides
   whether to go on. */
static FARPROC find(HMODULE library, const char* name) {
  FARPROC address = GetProcAddress(library, name);
  if (!address) {
    fprintf(stderr, "host: %s is not exported\n", name);
    ++failures;
  }
  return address;
}

static void playQmid(HWND window, const char* song, const char* url) {
  static const char* const names[] = {
      "QMIDEngine_IsOpen", "QMIDEngine_GetMode", "QMIDEngine_GetPosition", "QMIDEngine_GetLength",
      "QMIDEngine_Play", "QMIDEngine_Pause", "QMIDEngine_Stop", "QMIDEngine_Resume",
      "QMIDEngine_Seek", "QMIDEngine_GetTempo", "QMIDEngine_SetTempo", "QMIDEngine_GetKey",
      "QMIDEngine_SetKey", "QMIDEngine_GetSpectrum", "QMIDEngine_IsKaraoke", "QMIDEngine_GetFileInfo"};
  HMODULE qmid = LoadLibraryA("QMID.dll");
  QmidPlay play;
  QmidCall stop, getMode;
  QmidText getFileInfo;
  char info[512];
  FILE* recording;
  char head[4] = {0};
  size_t i;
  CHECK(qmid != NULL);
  if (!qmid) return;
  /* Each export of the list is looked up only so that a missing one is reported; the results are
     not kept. */
  for (i = 0; i < sizeof names / sizeof names[0]; ++i) find(qmid, names[i]);
  play = (QmidPlay)(void*)find(qmid, "QMIDEngine_Play");
  stop = (QmidCall)(void*)find(qmid, "QMIDEngine_Stop");
  getMode = (QmidCall)(void*)find(qmid, "QMIDEngine_GetMode");
  getFileInfo = (QmidText)(void*)find(qmid, "QMIDEngine_GetFileInfo");
  if (!play || !stop || !getMode || !getFileInfo) return;

  CHECK(play(window, song, 42) == 1);
  CHECK(getMode() == MCI_MODE_PLAY);
  /* The label is a string resource of QMID.dll itself (this program has none). */
  CHECK(getFileInfo(info, sizeof info) == 1);
  /* 37 is the length of "Title : Twinkle, Twinkle, Little Star", so the text must begin with the
     whole title. */
  CHECK(strncmp(info, "Title : Twinkle, Twinkle, Little Star", 37) == 0);
  CHECK(strstr(info, ", Copyright : Public domain, Sequence : [1]") != NULL);
  /* Waits up to 60 s for at least two line cues and three syllable cues. */
  CHECK(pumpUntil(window, enoughCues, 60000));
  CHECK(stop() == 1);
  pumpUntil(window, enoughCues, 0);
  CHECK(startCues == 1);
  CHECK(stopCues == 4); /* two pairs: Stop's own and its unload's */
  CHECK(badRecords == 0);
  printf("host: %d line and %d syllable cues\n", lineCues, syllableCues);

  /* What went to the MIDI output was recorded as a Standard MIDI File. */
  recording = fopen("host-out.mid", "rb");
  CHECK(recording != NULL);
  if (recording) {
    /* Only the first four bytes are checked: a Standard MIDI File begins with the "MThd" chunk. */
    CHECK(fread(head, 1, 4, recording) == 4 && memcmp(head, "MThd", 4) == 0);
    fclose(recording);
  }

  /* A URL play returns QMID_LOADING at once; its outcome arrives later as MSG_URL_LOADED, pumped
     for here for up to 30 s. */
  CHECK(play(window, url, 7) == QMID_LOADING);
  CHECK(pumpUntil(window, gotUrlLoaded, 30000));
  /* The 7 given to play comes back in the high word of wParam, and 1 in the low word marks
     success. */
  CHECK(urlWParam == (WPARAM)(7 << 16 | 1));
  CHECK(urlLParam == MCI_MODE_PLAY);
  CHECK(getMode() == MCI_MODE_PLAY);
  CHECK(stop() == 1);
  FreeLibrary(qmid);
}

static void playQmod(HWND window, const char* pluginFolder) {
  static const char* const names[] = {
      "QMODEngine_Close", "QMODEngine_GetFileInfo", "QMODEngine_GetLength", "QMODEngine_GetMode",
      "QMODEngine_GetPosition", "QMODEngine_IsOpen", "QMODEngine_Open", "QMODEngine_Pause",
      "QMODEngine_Play", "QMODEngine_Resume", "QMODEngine_Seek", "QMODEngine_Stop"};
  const ModuleSettings settings = {44100, 1, 0, 1, 0, 1};
  char folder[MAX_PATH];
  HMODULE qmod;
  QmodOpen open;
  QmodCall play, getMode, close;
  size_t i;
  /* The plug-in folder is made absolute and added to the DLL search, so that QMOD.dll and what it
     loads are found there. */
  CHECK(GetFullPathNameA(pluginFolder, sizeof folder, folder, NULL) > 0);
  CHECK(SetDllDirectoryA(folder));
  qmod = LoadLibraryA("QMOD.dll");
  CHECK(qmod != NULL);
  if (!qmod) return;
  for (i = 0; i < sizeof names / sizeof names[0]; ++i) find(qmod, names[i]);
  open = (QmodOpen)(void*)find(qmod, "QMODEngine_Open");
  play = (QmodCall)(void*)find(qmod, "QMODEngine_Play");
  getMode = (QmodCall)(void*)find(qmod, "QMODEngine_GetMode");
  close = (QmodCall)(void*)find(qmod, "QMODEngine_Close");
  if (!open || !play || !getMode || !close) return;
  CHECK(open(window, "song.mod", 3, &settings) == 1);
  CHECK(play() == 1);
  CHECK(getMode() == MCI_MODE_PLAY);
  CHECK(close() == 1);
  /* After Close no module named npmod32.dll may remain loaded in the process. */
  CHECK(GetModuleHandleA("npmod32.dll") == NULL);
  FreeLibrary(qmod);
}

int main(int argc, char** argv) {
  WNDCLASSA windowClass;
  HWND window;
  if (argc != 4) {
    fprintf(stderr, "usage: windows_host SONG URL PLUGIN_FOLDER\n");
    return 2;
  }
  memset(&windowClass, 0, sizeof windowClass);
  windowClass.lpfnWndProc = windowProc;
  windowClass.hInstance = GetModuleHandleA(NULL);
  windowClass.lpszClassName = "QuavixHost";
  RegisterClassA(&windowClass);
  /* A message-only window (HWND_MESSAGE) receives the engines' messages without ever being shown. */
  window = CreateWindowExA(0, "QuavixHost", "host", 0, 0, 0, 0, 0, HWND_MESSAGE, NULL,
                           windowClass.hInstance, NULL);
  if (!window) {
    fprintf(stderr, "host: no window\n");
    return 1;
  }
  /* The QMOD checks run even when the QMID checks failed; failures add up across both. */
  playQmid(window, argv[1], argv[2]);
  playQmod(window, argv[3]);
  DestroyWindow(window);
  printf(failures ? "host: %d failures\n" : "host: ok\n", failures);
  return failures ? 1 : 0;
}
