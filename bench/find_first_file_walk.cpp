// A bare FindFirstFileW walk of a folder tree, one thread, for comparison with
// scan_bench on Windows. Prints one JSON line:
// {"files":…,"folders":…,"bytes":…,"wall_ms":…}
// files and folders as found (every link of a file counts, links and
// junctions are not followed), bytes the files' lengths.
// With --count-links, after the timed walk and outside its time, each file is
// opened for its volume serial, file index and link count, and the line also
// has "hard_links" (names of a file met before), "distinct_files" and
// "distinct_bytes" (each file once), to compare with what scan_bench counts.
//
// usage: find_first_file_walk PATH [--count-links]
// windows.h first: the other system headers rely on its definitions.
#include <windows.h>

#include <shellapi.h>

#include <chrono>
#include <cstdint>
#include <cstdio>
#include <set>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

namespace {

struct Totals {
  std::uint64_t files = 0;
  std::uint64_t folders = 0;
  std::uint64_t bytes = 0;
};

struct Links {
  std::uint64_t hard_links = 0;
  std::uint64_t distinct_files = 0;
  std::uint64_t distinct_bytes = 0;
  std::set<std::pair<std::uint64_t, std::uint64_t>> linked;  // (serial, index), links > 1
};

// The identity of one file (not following a link); counts it once.
void count_file(const std::wstring& path, std::uint64_t size, Links& links) {
  HANDLE file = ::CreateFileW(
      path.c_str(), 0, FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE, nullptr,
      OPEN_EXISTING, FILE_FLAG_BACKUP_SEMANTICS | FILE_FLAG_OPEN_REPARSE_POINT, nullptr);
  BY_HANDLE_FILE_INFORMATION info{};
  const bool known = file != INVALID_HANDLE_VALUE && ::GetFileInformationByHandle(file, &info);
  if (file != INVALID_HANDLE_VALUE) ::CloseHandle(file);
  if (known && info.nNumberOfLinks > 1 &&
      !links.linked
           .emplace(info.dwVolumeSerialNumber,
                    (static_cast<std::uint64_t>(info.nFileIndexHigh) << 32) | info.nFileIndexLow)
           .second) {
    ++links.hard_links;
    return;
  }
  ++links.distinct_files;
  links.distinct_bytes += size;
}

// Walks the tree; `links` (when given) counts each file once.
void walk(const std::wstring& root, Totals& totals, Links* links) {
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
      const std::uint64_t size =
          (static_cast<std::uint64_t>(data.nFileSizeHigh) << 32) | data.nFileSizeLow;
      totals.bytes += size;
      if (links != nullptr) count_file(dir + L"\\" + data.cFileName, size, *links);
    } while (::FindNextFileW(search, &data));
    ::FindClose(search);
  }
}

}  // namespace

int main() {
  int count = 0;
  wchar_t** arguments = ::CommandLineToArgvW(::GetCommandLineW(), &count);
  const bool count_links =
      arguments != nullptr && count == 3 && std::wstring_view(arguments[2]) == L"--count-links";
  if (arguments == nullptr || (count != 2 && !count_links)) {
    std::fprintf(stderr, "usage: find_first_file_walk PATH [--count-links]\n");
    return 2;
  }
  std::wstring root = arguments[1];
  ::LocalFree(arguments);
  while (root.size() > 3 && (root.back() == L'\\' || root.back() == L'/')) root.pop_back();
  Totals totals;
  const auto start = std::chrono::steady_clock::now();
  walk(root, totals, nullptr);
  const auto wall = std::chrono::steady_clock::now() - start;
  std::printf("{\"files\":%llu,\"folders\":%llu,\"bytes\":%llu,\"wall_ms\":%.1f",
              static_cast<unsigned long long>(totals.files),
              static_cast<unsigned long long>(totals.folders),
              static_cast<unsigned long long>(totals.bytes),
              std::chrono::duration<double, std::milli>(wall).count());
  if (count_links) {
    Totals again;
    Links links;
    walk(root, again, &links);
    std::printf(",\"hard_links\":%llu,\"distinct_files\":%llu,\"distinct_bytes\":%llu",
                static_cast<unsigned long long>(links.hard_links),
                static_cast<unsigned long long>(links.distinct_files),
                static_cast<unsigned long long>(links.distinct_bytes));
  }
  std::printf("}\n");
  return 0;
}
