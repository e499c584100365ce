// A bare FindFirstFileW walk of a folder tree, one thread, for comparison with
// scan_bench on Windows. Prints one JSON line:
// {"files":…,"folders":…,"bytes":…,"wall_ms":…}
// files and folders as found (every link of a file counts, links and
// junctions are not followed), bytes the files' lengths.
//
// usage: find_first_file_walk PATH
// windows.h first: the other system headers rely on its definitions.
#include <windows.h>

#include <shellapi.h>

#include <chrono>
#include <cstdint>
#include <cstdio>
#include <string>
#include <vector>

namespace {

struct Totals {
  std::uint64_t files = 0;
  std::uint64_t folders = 0;
  std::uint64_t bytes = 0;
};

void walk(const std::wstring& root, Totals& totals) {
  std::vector<std::wstring> pending{root};
  while (!pending.empty()) {
    const std::wstring dir = std::move(pending.back());
    pending.pop_back();
    ++totals.folders;
    WIN32_FIND_DATAW data{};
    HANDLE search = ::FindFirstFileExW((dir + L"\\*").c_str(), FindExInfoBasic, &data,
                                       FindExSearchNameMatch, nullptr, FIND_FIRST_EX_LARGE_FETCH);
    if (search == INVALID_HANDLE_VALUE) continue;
    do {
      const std::wstring_view name(data.cFileName);
      if (name == L"." || name == L"..") continue;
      const bool link = (data.dwFileAttributes & FILE_ATTRIBUTE_REPARSE_POINT) != 0;
      if ((data.dwFileAttributes & FILE_ATTRIBUTE_DIRECTORY) != 0 && !link) {
        pending.push_back(dir + L"\\" + data.cFileName);
        continue;
      }
      ++totals.files;
      totals.bytes += (static_cast<std::uint64_t>(data.nFileSizeHigh) << 32) | data.nFileSizeLow;
    } while (::FindNextFileW(search, &data));
    ::FindClose(search);
  }
}

}  // namespace

int main() {
  int count = 0;
  wchar_t** arguments = ::CommandLineToArgvW(::GetCommandLineW(), &count);
  if (arguments == nullptr || count != 2) {
    std::fprintf(stderr, "usage: find_first_file_walk PATH\n");
    return 2;
  }
  std::wstring root = arguments[1];
  ::LocalFree(arguments);
  while (root.size() > 3 && (root.back() == L'\\' || root.back() == L'/')) root.pop_back();
  Totals totals;
  const auto start = std::chrono::steady_clock::now();
  walk(root, totals);
  const auto wall = std::chrono::steady_clock::now() - start;
  std::printf("{\"files\":%llu,\"folders\":%llu,\"bytes\":%llu,\"wall_ms\":%.1f}\n",
              static_cast<unsigned long long>(totals.files),
              static_cast<unsigned long long>(totals.folders),
              static_cast<unsigned long long>(totals.bytes),
              std::chrono::duration<double, std::milli>(wall).count());
  return 0;
}
