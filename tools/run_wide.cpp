// run_wide PROGRAM ARGUMENT (Windows only): runs PROGRAM with one argument given in
// UTF-16 units, "\uXXXX" standing for the unit XXXX (hexadecimal), so that the
// Windows comparison can pass what no Unix command line carries: a lone surrogate,
// which Windows file names may hold. Waits for PROGRAM and exits with its status;
// PROGRAM shares the standard streams.
#include <windows.h>

#include <cstdio>
#include <cwchar>
#include <string>

#include "windows_child.h"

namespace {

// The argument with every "\uXXXX" replaced by its unit; other characters as they are.
std::wstring units_of(const wchar_t* text)
{
    std::wstring units;
    for (const wchar_t* at = text; *at != 0; ++at) {
        if (at[0] == L'\\' && at[1] == L'u' && std::wcslen(at) >= 6) {
            units += static_cast<wchar_t>(std::wcstoul(std::wstring(at + 2, 4).c_str(), nullptr, 16));
            at += 5;
        } else {
            units += *at;
        }
    }
    return units;
}

} // namespace

int wmain(int argc, wchar_t** argv)
{
    if (argc != 3) {
        std::fputs("usage: run_wide PROGRAM ARGUMENT\n", stderr);
        return 2;
    }
    // Neither may hold a quote (no Windows path does), so plain quoting suffices.
    std::wstring command_line = L"\"" + std::wstring(argv[1]) + L"\" \"" + units_of(argv[2]) + L"\"";
    STARTUPINFOW startup{};
    startup.cb = sizeof startup;
    return run_child("run_wide", argv[1], command_line, startup, true, 0);
}
