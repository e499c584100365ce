// Build step: compresses every file of a folder of built front-end assets with
// Brotli and writes a C++ source that defines embedded_assets() over them,
// with one content-security-policy hash per script file.
//
//   tessarine_embed_assets_tool <folder> <output.cpp>
//
// The output starts with a fingerprint of the folder (paths and contents); an
// output whose fingerprint matches is left untouched, so the build only
// recompiles the table when the folder changed. Exit code 1 with a message on
// standard error when the folder cannot be read or the output not written.

#include <brotli/encode.h>
#include <openssl/evp.h>
#include <openssl/sha.h>

#include <algorithm>
#include <cstdint>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <iostream>
#include <iterator>
#include <sstream>
#include <string>
#include <vector>

namespace {

namespace stdfs = std::filesystem;

struct File {
  std::string path;  // "/..." relative to the folder, with '/' separators
  std::string bytes;
};

std::string read_all(const stdfs::path& p) {
  std::ifstream in(p, std::ios::binary);
  if (!in) throw std::runtime_error("cannot read " + p.string());
  return {std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
}

std::string sha256(const std::string& data) {
  unsigned char digest[SHA256_DIGEST_LENGTH];
  SHA256(reinterpret_cast<const unsigned char*>(data.data()), data.size(), digest);
  return {reinterpret_cast<const char*>(digest), sizeof digest};
}

std::string base64(const std::string& raw) {
  std::string out(4 * ((raw.size() + 2) / 3) + 1, '\0');
  int n = EVP_EncodeBlock(reinterpret_cast<unsigned char*>(out.data()),
                          reinterpret_cast<const unsigned char*>(raw.data()),
                          static_cast<int>(raw.size()));
  out.resize(static_cast<std::size_t>(n));
  return out;
}

std::string hex(const std::string& raw) {
  static const char* digits = "0123456789abcdef";
  std::string out;
  for (unsigned char c : raw) {
    out.push_back(digits[c >> 4]);
    out.push_back(digits[c & 15]);
  }
  return out;
}

// The streams' window. A decoder keeps a ring buffer as large as the window
// (or the file, when smaller) and writes every byte through it, so each
// request for a large file touches that much fresh memory; at 64 KiB the
// script's buffer is a twelfth of its size, which halves the time to serve
// it, for 3% more stored bytes.
constexpr int kWindowBits = 16;

std::string compress(const std::string& data) {
  std::size_t size = BrotliEncoderMaxCompressedSize(data.size());
  if (size == 0) size = data.size() + 1024;
  std::string out(size, '\0');
  if (!BrotliEncoderCompress(BROTLI_MAX_QUALITY, kWindowBits, BROTLI_MODE_GENERIC,
                             data.size(), reinterpret_cast<const std::uint8_t*>(data.data()), &size,
                             reinterpret_cast<std::uint8_t*>(out.data()))) {
    throw std::runtime_error("brotli compression failed");
  }
  out.resize(size);
  return out;
}

// A C++ string literal for a path (paths come from file names: escape all but
// plain printable ASCII).
std::string cpp_literal(const std::string& s) {
  std::string out = "\"";
  char buf[8];
  for (unsigned char c : s) {
    if (c >= 0x20 && c < 0x7f && c != '"' && c != '\\' && c != '?') {
      out.push_back(static_cast<char>(c));
    } else {
      std::snprintf(buf, sizeof buf, "\\%03o", c);
      out += buf;
    }
  }
  return out + "\"";
}

bool ends_with(const std::string& s, const std::string& suffix) {
  return s.size() >= suffix.size() &&
         s.compare(s.size() - suffix.size(), suffix.size(), suffix) == 0;
}

}  // namespace

int main(int argc, char** argv) {
  if (argc != 3) {
    std::cerr << "usage: " << argv[0] << " <folder> <output.cpp>\n";
    return 1;
  }
  try {
    const stdfs::path folder = argv[1];
    const stdfs::path output = argv[2];
    if (!stdfs::is_directory(folder))
      throw std::runtime_error(folder.string() + " is not a folder");

    std::vector<File> files;
    for (const auto& entry : stdfs::recursive_directory_iterator(folder)) {
      if (!entry.is_regular_file()) continue;
      std::string rel = stdfs::relative(entry.path(), folder).generic_string();
      files.push_back({"/" + rel, read_all(entry.path())});
    }
    std::sort(files.begin(), files.end(),
              [](const File& a, const File& b) { return a.path < b.path; });

    // The window is part of the fingerprint: streams made with another one
    // are made again.
    std::string fingerprint_input = "window " + std::to_string(kWindowBits) + '\0';
    for (const File& f : files) {
      fingerprint_input += f.path + '\0' + sha256(f.bytes);
    }
    const std::string fingerprint = "// fingerprint " + hex(sha256(fingerprint_input)) + "\n";
    if (stdfs::exists(output)) {
      std::ifstream in(output);
      std::string first;
      std::getline(in, first);
      if (first + "\n" == fingerprint) return 0;
    }

    std::ostringstream out;
    out << fingerprint;
    out << "// Generated from " << cpp_literal(folder.generic_string())
        << " by the asset embedding "
           "step. Do not edit.\n";
    out << "#include <cstdint>\n\n#include \"framework/embedded_assets.h\"\n\nnamespace {\n\n";
    std::vector<std::string> hashes;
    for (std::size_t i = 0; i < files.size(); ++i) {
      const std::string stream = compress(files[i].bytes);
      out << "// " << cpp_literal(files[i].path) << ": " << files[i].bytes.size() << " bytes\n";
      out << "const std::uint8_t kAsset" << i << "[] = {";
      for (std::size_t b = 0; b < stream.size(); ++b) {
        if (b % 24 == 0) out << "\n  ";
        out << static_cast<unsigned>(static_cast<unsigned char>(stream[b])) << ',';
      }
      out << "\n};\n\n";
      if (ends_with(files[i].path, ".js") || ends_with(files[i].path, ".mjs")) {
        hashes.push_back("'sha256-" + base64(sha256(files[i].bytes)) + "'");
      }
    }
    out << "}  // namespace\n\nnamespace tessarine::framework {\n\n";
    out << "const AssetTable& embedded_assets() {\n  static const AssetTable table(\n      {\n";
    for (std::size_t i = 0; i < files.size(); ++i) {
      out << "          {" << cpp_literal(files[i].path) << ", {kAsset" << i << ", sizeof kAsset"
          << i << "}},\n";
    }
    out << "      },\n      {\n";
    for (const std::string& h : hashes) out << "          " << cpp_literal(h) << ",\n";
    out << "      });\n  return table;\n}\n\n}  // namespace tessarine::framework\n";

    stdfs::create_directories(output.parent_path());
    const stdfs::path temp = output.string() + ".tmp";
    {
      std::ofstream file(temp, std::ios::binary | std::ios::trunc);
      file << out.str();
      if (!file.flush()) throw std::runtime_error("cannot write " + temp.string());
    }
    stdfs::rename(temp, output);
    return 0;
  } catch (const std::exception& e) {
    std::cerr << "asset embedding failed: " << e.what() << '\n';
    return 1;
  }
}
