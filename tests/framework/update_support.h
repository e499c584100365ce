#pragma once

#include <cstdint>
#include <memory>
#include <span>
#include <string>

// What the update tests share: a minisign key pair made by the test (their
// servers are tests/support/http's).
namespace tessarine::testing {

class SigningKey {
 public:
  // A new Ed25519 key pair with a random key id.
  SigningKey();
  ~SigningKey();
  SigningKey(const SigningKey&) = delete;
  SigningKey& operator=(const SigningKey&) = delete;

  // Base64 of the public-key file, as the updater settings hold it.
  [[nodiscard]] std::string public_key_setting() const;
  // The text of a .minisig file over `data` ("ED": prehashed with
  // BLAKE2b-512; otherwise the legacy "Ed" form).
  [[nodiscard]] std::string sign(std::span<const std::uint8_t> data,
                                 const std::string& trusted_comment, bool prehashed = true) const;
  [[nodiscard]] std::string sign(const std::string& data, const std::string& trusted_comment,
                                 bool prehashed = true) const;

 private:
  struct Impl;
  std::unique_ptr<Impl> impl_;
};

}  // namespace tessarine::testing
