// minisign public keys and signatures: the key file, the Base64 of the key
// file as the build setting holds it, and a signature over fixed data.
#include <array>

#include "framework/minisign.h"
#include "fuzz_support.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  using namespace tessarine::framework;
  const std::string_view text = tessarine::fuzz::text_of(data, size);
  if (auto decoded = minisign::base64_decode(text)) {
    tessarine::fuzz::require(decoded->size() == text.size() / 4 * 3 - (text.ends_with("==") ? 2 : text.ends_with('=') ? 1 : 0),
                             "Base64 decodes 3 bytes per 4 characters");
  }
  (void)minisign::parse_public_key(text);
  (void)minisign::decode_public_key(text);
  minisign::PublicKey key;
  key.key_id = {1, 2, 3, 4, 5, 6, 7, 8};
  key.key[0] = 1;
  const std::array<std::uint8_t, 4> signed_data{'d', 'a', 't', 'a'};
  auto comment = minisign::verify(key, text, signed_data);
  tessarine::fuzz::require(!comment, "no signature verifies without the secret key");
  return 0;
}
