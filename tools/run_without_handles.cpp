// run_without_handles HOW PROGRAM ARGUMENT... (Windows only): starts PROGRAM with the
// arguments as a service, a scheduled task or a GUI program's child may start it,
// without standard handles, and exits with its status. HOW is
//   detached:      DETACHED_PROCESS, nothing inherited: no console and no handles;
//   null-handles:  STARTF_USESTDHANDLES with a null handle for each of the three.
// The Windows comparison runs msexport so, to see that it converts as from a console.
#include <windows.h>

#include <cstdio>
#include <cwchar>
#include <string>

#include "windows_child.h"

int wmain(int argc, wchar_t** argv)
{
    if (argc < 3 || (std::wcscmp(argv[1], L"detached") != 0 && std::wcscmp(argv[1], L"null-handles") != 0)) {
        std::fputs("usage: run_without_handles detached|null-handles PROGRAM ARGUMENT...\n", stderr);
        return 2;
    }
    const bool detached = std::wcscmp(argv[1], L"detached") == 0;
    // No argument here holds a quote (no Windows path does), so plain quoting suffices.
    std::wstring command_line;
    for (int i = 2; i < argc; ++i)
        command_line += (i > 2 ? L" \"" : L"\"") + std::wstring(argv[i]) + L"\"";
    STARTUPINFOW startup{};
    startup.cb = sizeof startup;
    if (!detached) {
        startup.dwFlags = STARTF_USESTDHANDLES;
        startup.hStdInput = nullptr;
        startup.hStdOutput = nullptr;
        startup.hStdError = nullptr;
    }
    return run_child("run_without_handles", argv[2], command_line, startup, !detached, detached ? DETACHED_PROCESS : 0);
}
