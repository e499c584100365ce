#include "ai/files.h"

#include <array>
#include <fstream>
#include <iterator>
#include <random>
#include <system_error>

namespace tessarine::ai {
namespace {

namespace stdfs = std::filesystem;

// How many names are tried before giving up on a temporary file; a clash is
// already unlikely with 62^6 names.
constexpr int kTemporaryNameTries = 16;

std::string temporary_name(std::mt19937_64& random) {
  static constexpr std::string_view kChars =
      "0123456789abcdefghijklmnopqrstuvwxyzABCDEFGHIJKLMNOPQRSTUVWXYZ";
  std::uniform_int_distribution<std::size_t> pick(0, kChars.size() - 1);
  std::string name = ".tmp";
  for (int i = 0; i < 6; ++i) name += kChars[pick(random)];
  return name;
}

Error file_error(std::string_view what, const stdfs::path& path, const std::error_code& ec = {}) {
  std::string message = std::string(what) + " " + tessarine::quoted(path.string());
  if (ec) message += ": " + ec.message();
  return Error(std::move(message), Errc::Io);
}

}  // namespace

void load_answer_cache(AiState&, const std::filesystem::path&) {}

Result<void> replace_file(const stdfs::path& file, std::string_view bytes) {
  const stdfs::path folder = file.parent_path();
  std::error_code ec;
  if (!folder.empty()) {
    stdfs::create_directories(folder, ec);
    if (ec) return fail(file_error("cannot create the folder of", file, ec));
  }

  std::random_device seed;
  std::mt19937_64 random((static_cast<std::uint64_t>(seed()) << 32) | seed());
  stdfs::path temporary;
  std::ofstream out;
  for (int i = 0; i < kTemporaryNameTries && !out.is_open(); ++i) {
    temporary = folder / temporary_name(random);
    // noreplace: created exclusively, never an existing file or a link.
    out.open(temporary, std::ios::out | std::ios::binary | std::ios::noreplace);
  }
  if (!out.is_open()) return fail(file_error("cannot create a temporary file for", file));

  out.write(bytes.data(), static_cast<std::streamsize>(bytes.size()));
  out.flush();
  const bool written = out.good();
  out.close();
  if (!written || out.fail()) {
    stdfs::remove(temporary, ec);
    return fail(file_error("cannot write", temporary));
  }
  stdfs::rename(temporary, file, ec);
  if (ec) {
    std::error_code ignored;
    stdfs::remove(temporary, ignored);
    return fail(file_error("cannot replace", file, ec));
  }
  return {};
}

std::optional<std::string> read_small_file(const stdfs::path& file, std::uintmax_t limit) {
  std::error_code ec;
  const std::uintmax_t size = stdfs::file_size(file, ec);
  if (ec || size >= limit) return std::nullopt;
  std::ifstream in(file, std::ios::in | std::ios::binary);
  if (!in) return std::nullopt;
  std::string text;
  text.reserve(size);
  // Read at most `limit` bytes, so a file that grew since its size was taken
  // is still refused without reading it all.
  std::array<char, 65536> buffer;
  while (in) {
    in.read(buffer.data(), buffer.size());
    text.append(buffer.data(), static_cast<std::size_t>(in.gcount()));
    if (text.size() >= limit) return std::nullopt;
  }
  if (in.bad()) return std::nullopt;
  return text;
}

}  // namespace tessarine::ai
