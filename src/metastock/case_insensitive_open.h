// Opening the files of a data directory whatever the letter case of their names.
//
// Directories copied from DOS and Windows machines hold MASTER, F1.DAT and F1.DOP,
// while the program builds "master", "F1.DAT" and "F1.DOP". A file system that tells
// letter case apart would not find them.
#pragma once

#include <cstdio>
#include <string>

// Opens `path` with `mode`, exactly as written. Where no directory entry of that name
// exists, the entry of the same directory whose name equals the last component of
// `path` ignoring ASCII letter case is opened instead (the first in byte order where
// several do). Returns nullptr when neither can be opened.
std::FILE* open_ignoring_case(const std::string& path, const char* mode);
