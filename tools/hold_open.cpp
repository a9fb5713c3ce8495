// hold_open FILE... (Windows only): opens every FILE for reading without sharing it, as
// a downloader, a backup or a virus scanner may, prints "held" and keeps the files so
// until its standard input ends; then exits 0. The Windows comparison runs msexport
// meanwhile, to see what it makes of files it is refused for a while.
#include <windows.h>

#include <cstdio>
#include <vector>

int wmain(int argc, wchar_t** argv)
{
    if (argc < 2) {
        std::fputs("usage: hold_open FILE...\n", stderr);
        return 2;
    }
    std::vector<HANDLE> held;
    for (int i = 1; i < argc; ++i) {
        const HANDLE file =
            CreateFileW(argv[i], GENERIC_READ, 0, nullptr, OPEN_EXISTING, FILE_ATTRIBUTE_NORMAL, nullptr);
        if (file == INVALID_HANDLE_VALUE) {
            std::fprintf(stderr, "hold_open: cannot open %ls (error %lu)\n", argv[i], GetLastError());
            return 2;
        }
        held.push_back(file);
    }
    std::fputs("held\n", stdout);
    std::fflush(stdout);
    char buffer[64];
    DWORD got = 0;
    while (ReadFile(GetStdHandle(STD_INPUT_HANDLE), buffer, sizeof buffer, &got, nullptr) && got > 0) {
    }
    for (const HANDLE file : held)
        CloseHandle(file);
    return 0;
}
