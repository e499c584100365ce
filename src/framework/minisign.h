#pragma once

#include <array>
#include <cstdint>
#include <span>
#include <string>
#include <string_view>

#include "base/error.h"

// Verification of minisign signatures (Ed25519; the prehashed form "ED" signs
// the BLAKE2b-512 digest of the data, the legacy form "Ed" the data itself).
// Pure functions over OpenSSL's libcrypto, any thread.
namespace tessarine::framework::minisign {

struct PublicKey {
  std::array<std::uint8_t, 8> key_id{};
  std::array<std::uint8_t, 32> key{};
};

// The key from the text of a public-key file ("untrusted comment: ..." line,
// then the Base64 key line), or from the key line alone.
[[nodiscard]] Result<PublicKey> parse_public_key(std::string_view text);
// The same from the Base64 of the whole public-key file, as the updater
// settings hold it.
[[nodiscard]] Result<PublicKey> decode_public_key(std::string_view base64_file);

// Checks `signature` (the text of a .minisig file) against `data`: key id,
// the signature over the data, and the global signature over the trusted
// comment. Gives the trusted comment's text.
[[nodiscard]] Result<std::string> verify(const PublicKey& key, std::string_view signature,
                                         std::span<const std::uint8_t> data);

// Standard Base64 with padding, in its canonical form only: no white space or
// other characters, '=' only as the final padding, zero padding bits. Fails
// on any other text.
[[nodiscard]] Result<std::string> base64_decode(std::string_view text);

}  // namespace tessarine::framework::minisign
