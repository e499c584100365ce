/*
 * Turns a path or address into a shell action, and moves paths to the Recycle Bin. open_item first
 * asks open_kind_for for a decision, then hands the widened text either to ShellExecuteExW or to a
 * folder window with the file selected, so a file's own path never reaches the execute call.
 * Selecting and recycling need COM, so both call com_on_this_thread before any COM work and stop
 * if it fails. System failures come back as the text of an Error chain, while refusals are plain
 * sentences.
 */
#include "fs/windows/shell.h"

// windows.h first: the other system headers rely on its definitions.
#include <windows.h>

#include <objbase.h>
#include <shellapi.h>
#include <shlobj.h>
#include <shobjidl.h>

#include "base/error.h"
#include "fs/path.h"
#include "fs/windows/listing.h"
#include "fs/windows/text.h"

namespace tessarine::fs::windows {
namespace {

// FOF_SILENT | FOF_NOCONFIRMATION | FOF_ALLOWUNDO | FOF_NOCONFIRMMKDIR |
// FOF_NOERRORUI | FOF_WANTNUKEWARNING.
constexpr DWORD kRecycleFlags = 0x4654;

constexpr std::string_view kAborted = "Some operations were aborted";

// A COM interface pointer released when it goes.
template <class T>
class ComPtr {
 public:
  // Copying is deleted because two holders of one pointer would each call Release for a single
  // reference. out() and out_void() hand over the raw slot without releasing what it holds, so
  // they are for a holder that is still empty.
  ComPtr() = default;
  ~ComPtr() {
    if (ptr_ != nullptr) ptr_->Release();
  }
  ComPtr(const ComPtr&) = delete;
  ComPtr& operator=(const ComPtr&) = delete;
  T* operator->() const { return ptr_; }
  T* get() const { return ptr_; }
  T** out() { return &ptr_; }
  void** out_void() { return reinterpret_cast<void**>(&ptr_); }

 private:
  T* ptr_ = nullptr;
};

std::string no_such_path(const std::string& path) { return "no such path " + quoted(path); }

// The scheme of an address: letters, digits, '+', '-' and '.', starting with
// a letter, at least two characters (one letter and a colon is a drive).
std::optional<std::string> scheme_of(std::string_view text) {
  const std::size_t colon = text.find(':');
  // "C:\x" has its colon at index 1 and so counts as a path, while "ab:x" has it at 2 and gives
  // the scheme "ab".
  if (colon == std::string_view::npos || colon < 2) return std::nullopt;
  const auto is_alpha = [](char c) { return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z'); };
  if (!is_alpha(text[0])) return std::nullopt;
  std::string scheme;
  for (std::size_t i = 0; i < colon; ++i) {
    const char c = text[i];
    if (!is_alpha(c) && !(c >= '0' && c <= '9') && c != '+' && c != '-' && c != '.') {
      return std::nullopt;
    }
    // Lower case lets open_kind_for compare once: "FILE:" and "File:" both come out as "file".
    scheme += static_cast<char>(c >= 'A' && c <= 'Z' ? c - 'A' + 'a' : c);
  }
  return scheme;
}

ActionResult shell_execute(const std::wstring& target) {
  SHELLEXECUTEINFOW info{};
  info.cbSize = sizeof info;
  // NOASYNC keeps the call from returning while the shell still needs this thread, which may end
  // or have no message loop. NO_UI suppresses the shell's error box, so the failure is reported
  // only through the returned text.
  info.fMask = SEE_MASK_NOASYNC | SEE_MASK_FLAG_NO_UI;
  info.lpFile = target.c_str();
  info.nShow = SW_SHOWNORMAL;
  if (!::ShellExecuteExW(&info)) return std::unexpected(last_error().chain());
  return {};
}

ActionResult show_in_folder(const std::wstring& file) {
  if (const HRESULT com = com_on_this_thread(); FAILED(com)) {
    return std::unexpected(hresult_error(com).chain());
  }
  PIDLIST_ABSOLUTE item = nullptr;
  HRESULT hr = ::SHParseDisplayName(file.c_str(), nullptr, &item, 0, nullptr);
  if (FAILED(hr)) return std::unexpected(hresult_error(hr).chain());
  // With a count of zero the first argument names the item itself: the shell opens its parent
  // folder and selects it there.
  hr = ::SHOpenFolderAndSelectItems(item, 0, nullptr, 0);
  ::CoTaskMemFree(item);
  // Tested only after the item list is freed, so a failure does not leak it.
  if (FAILED(hr)) return std::unexpected(hresult_error(hr).chain());
  return {};
}

// The ordinary form of a canonical path: \\?\C:\x becomes C:\x and
// \\?\UNC\server\share becomes \\server\share.
std::wstring ordinary_form(std::wstring_view path) {
  if (path.starts_with(LR"(\\?\UNC\)")) return L"\\\\" + std::wstring(path.substr(8));
  if (path.starts_with(LR"(\\?\)")) return std::wstring(path.substr(4));
  return std::wstring(path);
}

}  // namespace

long com_on_this_thread() {
  struct Apartment {
    HRESULT result = ::CoInitializeEx(nullptr, COINIT_APARTMENTTHREADED | COINIT_DISABLE_OLE1DDE);
    ~Apartment() {
      // S_FALSE, meaning COM was already initialised in this mode, is a success too and needs its
      // own CoUninitialize. A failed call took no reference, so it must not be balanced.
      if (SUCCEEDED(result)) ::CoUninitialize();
    }
  };
  thread_local Apartment apartment;
  return apartment.result;
}

std::expected<OpenKind, std::string> open_kind_for(const std::string& path_or_url) {
  // The system calls take NUL-terminated text and would see only the part before an embedded NUL,
  // a different path from the one asked for.
  if (path_or_url.find('\0') != std::string::npos)
    return std::unexpected(no_such_path(path_or_url));
  if (auto scheme = scheme_of(path_or_url)) {
    // A file: address would hand a file to its handler, which may run it.
    if (*scheme == "file")
      return std::unexpected("file addresses are not opened: " + quoted(path_or_url));
    return OpenKind::OpenAddress;
  }
  // A relative path would depend on the process's current folder, so it is refused with the same
  // text as a missing one.
  if (!path::is_absolute(path_or_url, path::Rules::Windows)) {
    return std::unexpected(no_such_path(path_or_url));
  }
  const DWORD attributes = ::GetFileAttributesW(wide(path_or_url).c_str());
  if (attributes == INVALID_FILE_ATTRIBUTES) return std::unexpected(no_such_path(path_or_url));
  // When the facts cannot be read the item counts as a file: it is shown in its folder rather than
  // opened.
  auto facts = path_facts(path_or_url);
  if (facts && facts->is_dir) return OpenKind::OpenFolder;
  return OpenKind::ShowFile;
}

ActionResult open_item(const std::string& path_or_url) {
  auto kind = open_kind_for(path_or_url);
  if (!kind) return std::unexpected(kind.error());
  const std::wstring target = wide(path_or_url);
  switch (*kind) {
    case OpenKind::OpenFolder:
    case OpenKind::OpenAddress:
      return shell_execute(target);
    case OpenKind::ShowFile:
      return show_in_folder(target);
  }
  return {};
}

ActionResult move_to_recycle_bin(const std::string& path) {
  auto canonical = final_path(path);
  if (!canonical) {
    return std::unexpected(canonical.error().context("cannot resolve " + quoted(path)).chain());
  }
  if (const HRESULT com = com_on_this_thread(); FAILED(com)) {
    return std::unexpected(hresult_error(com, "cannot start COM on this thread").chain());
  }
  // Both COM holders are locals, so they release on every return, well before the thread's
  // apartment ends.
  ComPtr<IFileOperation> operation;
  HRESULT hr = ::CoCreateInstance(CLSID_FileOperation, nullptr, CLSCTX_ALL, IID_IFileOperation,
                                  operation.out_void());
  if (FAILED(hr))
    return std::unexpected(hresult_error(hr, "cannot create the file operation").chain());
  hr = operation->SetOperationFlags(kRecycleFlags);
  if (FAILED(hr))
    return std::unexpected(hresult_error(hr, "cannot set the operation's flags").chain());
  ComPtr<IShellItem> item;
  const std::wstring ordinary = ordinary_form(*canonical);
  hr = ::SHCreateItemFromParsingName(ordinary.c_str(), nullptr, IID_IShellItem, item.out_void());
  if (FAILED(hr)) return std::unexpected(hresult_error(hr, "cannot name " + quoted(path)).chain());
  // This only queues the item; nothing moves until PerformOperations runs.
  hr = operation->DeleteItem(item.get(), nullptr);
  if (FAILED(hr)) return std::unexpected(hresult_error(hr, "cannot queue the move").chain());
  // Kept apart from hr and not tested yet, because the abort query below overwrites hr and its
  // answer takes precedence.
  const HRESULT performed = operation->PerformOperations();
  // A declined warning aborts the operation, which may also fail the call.
  BOOL aborted = FALSE;
  hr = operation->GetAnyOperationsAborted(&aborted);
  // If the call failed and was also aborted, the caller gets the abort text, not the HRESULT. The
  // call's own failure comes next, and a failed query counts last.
  if (SUCCEEDED(hr) && aborted) return std::unexpected(std::string(kAborted));
  if (FAILED(performed)) return std::unexpected(hresult_error(performed).chain());
  if (FAILED(hr)) return std::unexpected(hresult_error(hr).chain());
  return {};
}

}  // namespace tessarine::fs::windows
