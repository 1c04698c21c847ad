// Loads the Windows module as the interpreter would (LoadLibraryEx, then the init
// function's address), against a stand-in python3.dll that exports exactly the
// stable ABI of 3.11 and aborts in every function. Under wine this shows that every
// import of the module resolves and that its static initialisers (the C runtime's,
// libc++'s, ICU's, Crypto++'s, the core's own) run to the end without calling Python.
//   vc_load_module MODULE.pyd STANDIN_DIR
// STANDIN_DIR holds the stand-in python3.dll.
#include <windows.h>

#include <cstdio>
#include <string>

namespace {

std::wstring widen(const char* s) {
  const int n = MultiByteToWideChar(CP_UTF8, 0, s, -1, nullptr, 0);
  std::wstring w(static_cast<std::size_t>(n), L'\0');
  MultiByteToWideChar(CP_UTF8, 0, s, -1, w.data(), n);
  w.resize(static_cast<std::size_t>(n - 1));
  return w;
}

}  // namespace

int main(int argc, char** argv) {
  if (argc != 3) {
    std::fprintf(stderr, "usage: vc_load_module MODULE.pyd STANDIN_DIR\n");
    return 2;
  }
  // Only the stand-in may satisfy python3.dll: the directory goes in front of the
  // search path of the module's own imports.
  if (!SetDllDirectoryW(widen(argv[2]).c_str())) {
    std::fprintf(stderr, "SetDllDirectory failed: %lu\n", GetLastError());
    return 1;
  }
  HMODULE module = LoadLibraryExW(widen(argv[1]).c_str(), nullptr, LOAD_WITH_ALTERED_SEARCH_PATH);
  if (module == nullptr) {
    std::fprintf(stderr, "LoadLibraryEx(%s) failed: error %lu\n", argv[1], GetLastError());
    return 1;
  }
  HMODULE python = GetModuleHandleW(L"python3.dll");
  wchar_t python_path[MAX_PATH] = {};
  if (python == nullptr || GetModuleFileNameW(python, python_path, MAX_PATH) == 0) {
    std::fprintf(stderr, "the module loaded without python3.dll\n");
    return 1;
  }
  // The python3.dll in use is the stand-in, not one found elsewhere on the path.
  wchar_t standin_dir[MAX_PATH] = {};
  if (GetFullPathNameW(widen(argv[2]).c_str(), MAX_PATH, standin_dir, nullptr) == 0) {
    std::fprintf(stderr, "GetFullPathName(%s) failed: %lu\n", argv[2], GetLastError());
    return 1;
  }
  const std::wstring expected = std::wstring(standin_dir) + L"\\python3.dll";
  if (CompareStringOrdinal(python_path, -1, expected.c_str(), -1, TRUE) != CSTR_EQUAL) {
    std::fprintf(stderr, "python3.dll came from %ls, not from %ls\n", python_path, expected.c_str());
    return 1;
  }
  if (GetProcAddress(module, "PyInit_vellumcrest_core") == nullptr) {
    std::fprintf(stderr, "no PyInit_vellumcrest_core in %s\n", argv[1]);
    return 1;
  }
  std::printf("loaded %s against %ls; PyInit_vellumcrest_core found\n", argv[1], python_path);
  if (!FreeLibrary(module)) {
    std::fprintf(stderr, "FreeLibrary failed: %lu\n", GetLastError());
    return 1;
  }
  return 0;
}
