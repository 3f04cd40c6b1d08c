// Replays fuzz corpora without libFuzzer: every file of the folders given goes once through the
// target's LLVMFuzzerTestOneInput, which aborts on any difference from its reference. Built for
// Windows and run under Wine, so the corpora also check the library as the DLL is compiled (the
// cross compiler, its C++ run-time, the DLL's float options, the Windows code-page functions).
// A folder without any input fails: a replay that read nothing has checked nothing.
#include <windows.h>

#include <cstdint>
#include <cstdio>
#include <exception>
#include <string>
#include <vector>

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size);

namespace {

// A Unix absolute path, as CTest gives it, on Wine's drive of the root.
std::string WindowsPath(std::string p) {
  if (!p.empty() && p[0] == '/') p = "Z:" + p;
  for (char& c : p)
    if (c == '/') c = '\\';
  return p;
}

bool ReadWhole(const std::string& path, std::vector<std::uint8_t>& out) {
  HANDLE f = CreateFileA(path.c_str(), GENERIC_READ, FILE_SHARE_READ, nullptr, OPEN_EXISTING, 0, nullptr);
  if (f == INVALID_HANDLE_VALUE) return false;
  LARGE_INTEGER size;
  bool ok = GetFileSizeEx(f, &size) && size.QuadPart < (1 << 26);
  if (ok) {
    out.resize(static_cast<std::size_t>(size.QuadPart));
    DWORD got = 0;
    ok = out.empty() || (ReadFile(f, out.data(), static_cast<DWORD>(out.size()), &got, nullptr) && got == out.size());
  }
  CloseHandle(f);
  return ok;
}

}  // namespace

int main(int argc, char** argv) {
  if (argc < 2) {
    std::fprintf(stderr, "usage: %s CORPUS_FOLDER...\n", argv[0]);
    return 2;
  }
  for (int i = 1; i < argc; ++i) {
    const std::string folder = WindowsPath(argv[i]);
    WIN32_FIND_DATAA fd;
    HANDLE h = FindFirstFileA((folder + "\\*").c_str(), &fd);
    if (h == INVALID_HANDLE_VALUE) {
      std::fprintf(stderr, "cannot list %s (%lu)\n", folder.c_str(), GetLastError());
      return 1;
    }
    std::size_t inputs = 0;
    std::vector<std::uint8_t> bytes;
    do {
      if (fd.dwFileAttributes & FILE_ATTRIBUTE_DIRECTORY) continue;
      const std::string path = folder + "\\" + fd.cFileName;
      if (!ReadWhole(path, bytes)) {
        std::fprintf(stderr, "cannot read %s (%lu)\n", path.c_str(), GetLastError());
        FindClose(h);
        return 1;
      }
      // The input that fails is named before the failure ends the replay.
      std::fprintf(stderr, "%s\r", fd.cFileName);
      try {
        LLVMFuzzerTestOneInput(bytes.data(), bytes.size());
      } catch (const std::exception& e) {
        std::fprintf(stderr, "\n%s: %s\n", path.c_str(), e.what());
        return 1;
      }
      ++inputs;
    } while (FindNextFileA(h, &fd));
    FindClose(h);
    std::printf("%s: %zu inputs replayed\n", folder.c_str(), inputs);
    if (inputs == 0) return 1;
  }
  return 0;
}
