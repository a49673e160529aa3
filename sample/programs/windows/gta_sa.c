/* gta_sa.exe for the tests of the Windows road: a Windows program that Wine runs under the name of
   its file. It runs until a file "stop-game" appears beside it, or two minutes have passed, so a test
   sees the game running and then sees it end. Only kernel32 is used: Wine then needs no display. */
#include <windows.h>

#include <wchar.h>

int wmain(void) {
  wchar_t stop_file[MAX_PATH + 16];
  DWORD length = GetModuleFileNameW(NULL, stop_file, MAX_PATH);
  if (length == 0 || length >= MAX_PATH) return 1;
  wchar_t* last_separator = wcsrchr(stop_file, L'\\');
  if (last_separator == NULL) return 1;
  wcscpy(last_separator + 1, L"stop-game");
  for (int tick = 0; tick < 6000; ++tick) {
    if (GetFileAttributesW(stop_file) != INVALID_FILE_ATTRIBUTES) return 0;
    Sleep(20);
  }
  return 0;
}
