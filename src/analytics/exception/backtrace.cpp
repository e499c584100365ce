#include "analytics/exception/backtrace.h"

#include <backtrace.h>
#include <cxxabi.h>

#include <cstdint>
#include <cstdlib>
#include <memory>
#include <vector>

namespace tessarine::analytics {

namespace {

struct Symbol {
  std::uintptr_t pc = 0;
  std::string function;
  std::string file;
  int line = 0;
};

void ignore_error(void*, const char*, int) {
  // No debug information, or none for this address: the entry stays nameless.
}

// Shared by every thread; made on first use, never freed.
backtrace_state* state() {
  static backtrace_state* const shared = backtrace_create_state(nullptr, 1, ignore_error, nullptr);
  return shared;
}

std::string demangled(const char* name) {
  if (name == nullptr) return {};
  int status = 0;
  std::unique_ptr<char, decltype(&std::free)> plain(
      abi::__cxa_demangle(name, nullptr, nullptr, &status), &std::free);
  return status == 0 && plain ? std::string(plain.get()) : std::string(name);
}

int on_symbol_line(void* data, std::uintptr_t pc, const char* file, int line,
                   const char* function) {
  auto& symbols = *static_cast<std::vector<Symbol>*>(data);
  symbols.push_back(Symbol{pc, demangled(function), file == nullptr ? "" : file, line});
  return 0;
}

void on_symbol_name(void* data, std::uintptr_t, const char* name, std::uintptr_t, std::uintptr_t) {
  if (name != nullptr) *static_cast<std::string*>(data) = demangled(name);
}

}  // namespace

std::string capture_backtrace_text() {
  backtrace_state* shared = state();
  if (shared == nullptr) return {};
  std::vector<Symbol> symbols;
  backtrace_full(shared, 0, on_symbol_line, ignore_error, &symbols);

  // The entries of one address are its inlined calls, innermost first, and
  // last the function that holds the address. The debug information names a
  // member function or a lambda without its class ("operator()"); the symbol
  // table has the full name of that holding function.
  for (std::size_t i = 0; i < symbols.size(); ++i) {
    const bool holder = i + 1 == symbols.size() || symbols[i + 1].pc != symbols[i].pc;
    if (!holder) continue;
    std::string name;
    backtrace_syminfo(shared, symbols[i].pc, on_symbol_name, ignore_error, &name);
    if (!name.empty()) symbols[i].function = std::move(name);
  }

  std::string text;
  for (std::size_t i = 0; i < symbols.size(); ++i) {
    text += std::to_string(i) + ": " + symbols[i].function + "\n";
    // A place without a name would be read as the previous entry's.
    if (!symbols[i].function.empty() && !symbols[i].file.empty()) {
      text += "    at " + symbols[i].file + ":" + std::to_string(symbols[i].line) + "\n";
    }
  }
  return text;
}

}  // namespace tessarine::analytics
