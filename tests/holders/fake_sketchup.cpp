// Stands in for SketchUp with a native Ruby extension loaded from the plugin's folder: loads the DLL it is
// given, prints "loaded", and keeps it until it is ended.
// Usage: fake-sketchup <dll>
#include <windows.h>

#include <cstdio>

int wmain(int argc, wchar_t** argv) {
  if (argc != 2 || LoadLibraryW(argv[1]) == nullptr) return 1;
  std::printf("loaded\n");
  std::fflush(stdout);
  Sleep(INFINITE);
  return 0;
}
