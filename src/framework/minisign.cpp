/*
 * Reads minisign keys and checks signatures with OpenSSL. Texts are cut into trimmed lines, their
 * Base64 lines are decoded strictly, and the fixed-size binary records are then taken apart by
 * offset. verify() runs two Ed25519 checks in order, the data first and then the comment, and
 * gives the comment only if both succeed. Failures come back as a Result with a message, and no
 * state is kept between calls.
 */
#include "framework/minisign.h"

#include <openssl/evp.h>

#include <algorithm>
#include <cstring>
#include <memory>
#include <vector>

namespace tessarine::framework::minisign {
namespace {

constexpr std::string_view kUntrusted = "untrusted comment:";
constexpr std::string_view kTrusted = "trusted comment: ";

std::string_view trim_line(std::string_view line) {
  while (!line.empty() && (line.back() == '\r' || line.back() == ' ')) line.remove_suffix(1);
  return line;
}

// The views point into `text`, which must outlive them. Blank lines at the end are dropped but
// inner ones count: "a\r\n\n" gives just "a".
std::vector<std::string_view> lines_of(std::string_view text) {
  std::vector<std::string_view> lines;
  while (!text.empty()) {
    auto nl = text.find('\n');
    lines.push_back(trim_line(text.substr(0, nl)));
    if (nl == std::string_view::npos) break;
    text.remove_prefix(nl + 1);
  }
  while (!lines.empty() && lines.back().empty()) lines.pop_back();
  return lines;
}

// `sig` must point to 64 readable bytes; the callers check the length. False also covers a key or
// context that OpenSSL couldn't set up.
bool ed25519_verify(const std::array<std::uint8_t, 32>& key, const std::uint8_t* sig,
                    const std::uint8_t* msg, std::size_t len) {
  std::unique_ptr<EVP_PKEY, decltype(&EVP_PKEY_free)> pkey(
      EVP_PKEY_new_raw_public_key(EVP_PKEY_ED25519, nullptr, key.data(), key.size()),
      EVP_PKEY_free);
  if (!pkey) return false;
  std::unique_ptr<EVP_MD_CTX, decltype(&EVP_MD_CTX_free)> ctx(EVP_MD_CTX_new(), EVP_MD_CTX_free);
  // The digest type is null because Ed25519 hashes internally and takes the whole message in one
  // call.
  if (!ctx || EVP_DigestVerifyInit(ctx.get(), nullptr, nullptr, nullptr, pkey.get()) != 1) {
    return false;
  }
  return EVP_DigestVerify(ctx.get(), sig, 64, msg, len) == 1;
}

Result<std::array<std::uint8_t, 64>> blake2b512(std::span<const std::uint8_t> data) {
  std::array<std::uint8_t, 64> digest{};
  unsigned int len = 0;
  if (EVP_Digest(data.data(), data.size(), digest.data(), &len, EVP_blake2b512(), nullptr) != 1 ||
      len != digest.size()) {
    return fail("BLAKE2b-512 is not available");
  }
  return digest;
}

}  // namespace

Result<std::string> base64_decode(std::string_view text) {
  if (text.empty() || text.size() % 4 != 0) return fail("invalid Base64");
  std::string out(text.size() / 4 * 3, '\0');
  const int n = EVP_DecodeBlock(reinterpret_cast<unsigned char*>(out.data()),
                                reinterpret_cast<const unsigned char*>(text.data()),
                                static_cast<int>(text.size()));
  if (n < 0) return fail("invalid Base64");
  std::size_t pad = 0;
  if (text.back() == '=') ++pad;
  if (text[text.size() - 2] == '=') ++pad;
  // EVP_DecodeBlock counts padding as zero bytes: "TQ==" gives n = 3 with pad = 2, leaving the one
  // byte "M".
  out.resize(static_cast<std::size_t>(n) - pad);
  // EVP_DecodeBlock lets through white space, '-', '=' inside the text and
  // padding bits that are not zero: only the text that encodes the decoded
  // bytes is the canonical one.
  std::string again(text.size() + 1, '\0');
  // The buffer has one byte more than the text because EVP_EncodeBlock also writes a terminating
  // NUL. "TR==" decodes to "M" too but encodes back as "TQ==", so it is refused.
  const int written = EVP_EncodeBlock(reinterpret_cast<unsigned char*>(again.data()),
                                      reinterpret_cast<const unsigned char*>(out.data()),
                                      static_cast<int>(out.size()));
  if (written < 0 || std::string_view(again.data(), static_cast<std::size_t>(written)) != text) {
    return fail("invalid Base64");
  }
  return out;
}

Result<PublicKey> parse_public_key(std::string_view text) {
  auto lines = lines_of(text);
  if (!lines.empty() && lines.front().starts_with(kUntrusted)) lines.erase(lines.begin());
  if (lines.size() != 1) return fail("invalid public key: expected one key line");
  auto raw = base64_decode(lines.front());
  // 42 bytes are the 2-byte algorithm tag, the 8-byte key id and the 32-byte key, hence the
  // offsets 2 and 10 below.
  if (!raw || raw->size() != 42 || raw->compare(0, 2, "Ed") != 0) {
    return fail("invalid public key: not an Ed25519 minisign key");
  }
  PublicKey key;
  std::memcpy(key.key_id.data(), raw->data() + 2, 8);
  std::memcpy(key.key.data(), raw->data() + 10, 32);
  return key;
}

Result<PublicKey> decode_public_key(std::string_view base64_file) {
  auto text = base64_decode(base64_file);
  if (!text) return fail("invalid public key: not Base64");
  return parse_public_key(*text);
}

Result<std::string> verify(const PublicKey& key, std::string_view signature,
                           std::span<const std::uint8_t> data) {
  auto lines = lines_of(signature);
  // The four lines are a comment, the signature, the trusted comment and the global signature.
  // Only the prefix of the first is checked; no signature covers its text.
  if (lines.size() != 4 || !lines[0].starts_with(kUntrusted) || !lines[2].starts_with(kTrusted)) {
    return fail("invalid signature: not a minisign signature");
  }
  auto sig = base64_decode(lines[1]);
  // 74 bytes are the tag (2), the key id (8) and the signature (64). This length check must come
  // before the fixed offsets are read.
  if (!sig || sig->size() != 74) return fail("invalid signature: bad signature line");
  bool prehashed = sig->compare(0, 2, "ED") == 0;
  if (!prehashed && sig->compare(0, 2, "Ed") != 0) {
    return fail("invalid signature: unknown algorithm");
  }
  // Tells a wrong key apart from altered data, which would otherwise both end as a failed
  // verification.
  if (std::memcmp(sig->data() + 2, key.key_id.data(), 8) != 0) {
    return fail("signature made with another key");
  }
  const auto* sig_bytes = reinterpret_cast<const std::uint8_t*>(sig->data() + 10);
  bool ok = false;
  if (prehashed) {
    auto digest = blake2b512(data);
    if (!digest) return fail(digest.error());
    ok = ed25519_verify(key.key, sig_bytes, digest->data(), digest->size());
  } else {
    ok = ed25519_verify(key.key, sig_bytes, data.data(), data.size());
  }
  if (!ok) return fail("signature verification failed");

  std::string_view comment = lines[2].substr(kTrusted.size());
  auto global = base64_decode(lines[3]);
  if (!global || global->size() != 64) return fail("invalid signature: bad global signature");
  // The global signature covers the 64 raw signature bytes followed by the comment without its
  // prefix, which ties the comment to this very signature.
  std::vector<std::uint8_t> signed_comment(sig_bytes, sig_bytes + 64);
  signed_comment.insert(signed_comment.end(), comment.begin(), comment.end());
  if (!ed25519_verify(key.key, reinterpret_cast<const std::uint8_t*>(global->data()),
                      signed_comment.data(), signed_comment.size())) {
    return fail("trusted comment verification failed");
  }
  // Copied, because `comment` is only a view into the caller's `signature`.
  return std::string(comment);
}

}  // namespace tessarine::framework::minisign
