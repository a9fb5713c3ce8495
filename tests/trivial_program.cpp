// A program that does nothing: the stack test starts it as it starts msexport, to learn
// whether a program can start at all under a stack limit. tests/CMakeLists.txt links it
// against every shared library msexport loads, since each one the loader maps takes
// some of the stack before main.
int main() { return 0; }
