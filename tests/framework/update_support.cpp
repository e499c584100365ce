/*
 * Makes minisign keys and signatures with OpenSSL, so that tests can sign their own data. The
 * constructor draws a key pair and an id, and public_key_setting() and sign() both embed that id,
 * which ties a signature to its key. sign() calls raw_sign() twice: first over the data or its
 * digest, then over that signature followed by the trusted comment.
 */
#include "update_support.h"

#include <openssl/evp.h>
#include <openssl/rand.h>

#include <array>
#include <stdexcept>
#include <vector>

namespace tessarine::testing {
namespace {

std::string base64(const std::uint8_t* data, std::size_t size) {
  // Four characters for each started group of three bytes: 74 bytes make 25 groups, so 100
  // characters. EVP_EncodeBlock also writes a closing NUL, which falls on the string's own
  // terminator and is not part of the returned count.
  std::string out(4 * ((size + 2) / 3), '\0');
  int n = EVP_EncodeBlock(reinterpret_cast<unsigned char*>(out.data()), data, static_cast<int>(size));
  out.resize(static_cast<std::size_t>(n));
  return out;
}

}  // namespace

// Holds the key as a raw pointer, which SigningKey's destructor frees; Impl itself does not.
struct SigningKey::Impl {
  EVP_PKEY* key = nullptr;
  std::array<std::uint8_t, 8> id{};

  std::array<std::uint8_t, 64> raw_sign(std::span<const std::uint8_t> msg) const {
    std::array<std::uint8_t, 64> sig{};
    std::size_t len = sig.size();
    EVP_MD_CTX* ctx = EVP_MD_CTX_new();
    // No digest is named because Ed25519 does its own hashing, and the message has to go in whole,
    // in one call.
    if (EVP_DigestSignInit(ctx, nullptr, nullptr, nullptr, key) != 1 ||
        EVP_DigestSign(ctx, sig.data(), &len, msg.data(), msg.size()) != 1) {
      EVP_MD_CTX_free(ctx);
      throw std::runtime_error("signing failed");
    }
    EVP_MD_CTX_free(ctx);
    return sig;
  }
};

SigningKey::SigningKey() : impl_(std::make_unique<Impl>()) {
  impl_->key = EVP_PKEY_Q_keygen(nullptr, nullptr, "ED25519");
  if (impl_->key == nullptr || RAND_bytes(impl_->id.data(), 8) != 1) {
    throw std::runtime_error("key generation failed");
  }
}

SigningKey::~SigningKey() { EVP_PKEY_free(impl_->key); }

std::string SigningKey::public_key_setting() const {
  std::array<std::uint8_t, 32> pk{};
  std::size_t len = pk.size();
  EVP_PKEY_get_raw_public_key(impl_->key, pk.data(), &len);
  // Two tag bytes, eight of id and 32 of key make 42. They are encoded as the second line of the
  // key file, and then the whole file is encoded once more.
  std::vector<std::uint8_t> raw{'E', 'd'};
  raw.insert(raw.end(), impl_->id.begin(), impl_->id.end());
  raw.insert(raw.end(), pk.begin(), pk.end());
  std::string file = "untrusted comment: minisign public key\n" + base64(raw.data(), raw.size()) + "\n";
  return base64(reinterpret_cast<const std::uint8_t*>(file.data()), file.size());
}

std::string SigningKey::sign(std::span<const std::uint8_t> data, const std::string& trusted_comment,
                             bool prehashed) const {
  std::array<std::uint8_t, 64> sig{};
  if (prehashed) {
    std::array<std::uint8_t, 64> digest{};
    unsigned int n = 0;
    EVP_Digest(data.data(), data.size(), digest.data(), &n, EVP_blake2b512(), nullptr);
    sig = impl_->raw_sign(digest);
  } else {
    sig = impl_->raw_sign(data);
  }
  std::vector<std::uint8_t> line{'E', prehashed ? std::uint8_t('D') : std::uint8_t('d')};
  line.insert(line.end(), impl_->id.begin(), impl_->id.end());
  line.insert(line.end(), sig.begin(), sig.end());
  // Signing the first signature together with the comment binds the two: a comment changed later
  // no longer verifies.
  std::vector<std::uint8_t> global(sig.begin(), sig.end());
  global.insert(global.end(), trusted_comment.begin(), trusted_comment.end());
  auto global_sig = impl_->raw_sign(global);
  return "untrusted comment: signature from minisign secret key\n" +
         base64(line.data(), line.size()) + "\ntrusted comment: " + trusted_comment + "\n" +
         base64(global_sig.data(), global_sig.size()) + "\n";
}

std::string SigningKey::sign(const std::string& data, const std::string& trusted_comment,
                             bool prehashed) const {
  return sign(std::span(reinterpret_cast<const std::uint8_t*>(data.data()), data.size()),
              trusted_comment, prehashed);
}

}  // namespace tessarine::testing
