/* omp-launcher.exe for the tests of the Windows road: a Windows program that stands in for the
   multiplayer launcher. It records the arguments it was started with, one per line in UTF-8, in
   omp-launcher-args.txt beside itself (written aside, then moved into place, so a reader never sees
   half of it), starts gta_sa.exe from its own folder, and ends, as the real launcher leaves the game
   running. Only kernel32 is used: Wine then needs no display. */
#include <windows.h>

#include <wchar.h>

/* The launch accepts a launcher package only when its executable holds at least 1,000,000 bytes. */
__attribute__((used)) static const char padding[1000000] = "omp-launcher.exe stand-in";

static BOOL write_utf8(HANDLE file, const wchar_t* text) {
  char buffer[4096];
  int size = WideCharToMultiByte(CP_UTF8, 0, text, -1, buffer, sizeof buffer, NULL, NULL);
  DWORD written = 0;
  return size > 0 && WriteFile(file, buffer, (DWORD)(size - 1), &written, NULL) && written == (DWORD)(size - 1);
}

int wmain(int argc, wchar_t** argv) {
  wchar_t folder[MAX_PATH];
  DWORD length = GetModuleFileNameW(NULL, folder, MAX_PATH);
  if (length == 0 || length >= MAX_PATH) return 1;
  wchar_t* last_separator = wcsrchr(folder, L'\\');
  if (last_separator == NULL) return 1;
  *last_separator = L'\0';

  wchar_t part[MAX_PATH + 32], record[MAX_PATH + 32], game[MAX_PATH + 16];
  swprintf(part, sizeof part / sizeof *part, L"%ls\\omp-launcher-args.txt.part", folder);
  swprintf(record, sizeof record / sizeof *record, L"%ls\\omp-launcher-args.txt", folder);
  swprintf(game, sizeof game / sizeof *game, L"%ls\\gta_sa.exe", folder);

  HANDLE file = CreateFileW(part, GENERIC_WRITE, 0, NULL, CREATE_ALWAYS, FILE_ATTRIBUTE_NORMAL, NULL);
  if (file == INVALID_HANDLE_VALUE) return 1;
  BOOL written = TRUE;
  for (int i = 1; i < argc && written; ++i) written = write_utf8(file, argv[i]) && write_utf8(file, L"\n");
  CloseHandle(file);
  if (!written || !MoveFileExW(part, record, MOVEFILE_REPLACE_EXISTING)) return 1;

  wchar_t command_line[] = L"gta_sa.exe";
  STARTUPINFOW startup = {0};
  startup.cb = sizeof startup;
  PROCESS_INFORMATION process;
  if (!CreateProcessW(game, command_line, NULL, NULL, FALSE, 0, NULL, folder, &startup, &process)) return 1;
  CloseHandle(process.hThread);
  CloseHandle(process.hProcess);
  return 0;
}
