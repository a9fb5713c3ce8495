// Windows only, for the comparison's small launchers: starts a program and gives its
// exit status once it has ended.
#pragma once

#include <windows.h>

#include <cstdio>
#include <string>

// Starts `program` with `command_line` (its own name first, quoted as the caller
// chose), `startup` and `flags`, inheriting handles where `inherit`, waits for it and
// returns its status; 2 where it could not be started, the reason on standard error
// after `tool`'s name.
inline int run_child(const char* tool, const wchar_t* program, std::wstring& command_line, STARTUPINFOW& startup,
                     bool inherit, DWORD flags)
{
    PROCESS_INFORMATION process{};
    if (!CreateProcessW(program, command_line.data(), nullptr, nullptr, inherit ? TRUE : FALSE, flags, nullptr, nullptr,
                        &startup, &process)) {
        std::fprintf(stderr, "%s: cannot start the program (error %lu)\n", tool, GetLastError());
        return 2;
    }
    WaitForSingleObject(process.hProcess, INFINITE);
    DWORD status = 2;
    GetExitCodeProcess(process.hProcess, &status);
    CloseHandle(process.hThread);
    CloseHandle(process.hProcess);
    return static_cast<int>(status);
}
