/*
 * Makes, prints and parses 16-byte UUIDs. Both generators fill in their bytes first and stamp the
 * version and variant bits last, because those bits overwrite part of what was written. The
 * time-ordered generator also shares one locked timestamp and counter across the process. Parsing
 * picks the form by length alone, checks and strips any wrapper, and leaves the digits to one
 * common reader.
 */
#include "analytics/uuid.h"

#include <openssl/rand.h>

#include <algorithm>
#include <chrono>
#include <mutex>
#include <random>
#include <stdexcept>

namespace tessarine::analytics {

namespace {

void random_bytes(std::uint8_t* out, std::size_t n) {
  if (RAND_bytes(out, static_cast<int>(n)) == 1) return;
  // The system generator failed (it practically never does): a uniqueness
  // source is still needed, secrecy is not.
  static std::mutex mutex;
  // Concurrent calls on one std::random_device are not synchronised, hence the lock.
  static std::random_device device;
  std::lock_guard lock(mutex);
  for (std::size_t i = 0; i < n; ++i) out[i] = static_cast<std::uint8_t>(device());
}

// Only the top four bits of byte 6 and the top two of byte 8 change: with version 4, 0xAB in byte
// 6 becomes 0x4B, and 0xFF in byte 8 becomes 0xBF.
void set_version_and_variant(Uuid& id, unsigned version) {
  id.bytes[6] = static_cast<std::uint8_t>((id.bytes[6] & 0x0F) | (version << 4));
  id.bytes[8] = static_cast<std::uint8_t>((id.bytes[8] & 0x3F) | 0x80);
}

int hex_value(char c) {
  if (c >= '0' && c <= '9') return c - '0';
  if (c >= 'a' && c <= 'f') return c - 'a' + 10;
  if (c >= 'A' && c <= 'F') return c - 'A' + 10;
  return -1;
}

// 32 hexadecimal digits, or the hyphenated form when `hyphens`.
std::optional<Uuid> parse_plain(std::string_view text, bool hyphens) {
  Uuid id;
  std::size_t pos = 0;
  for (std::size_t i = 0; i < 16; ++i) {
    // Bytes 4, 6, 8 and 10 follow a hyphen, which puts the hyphens at text positions 8, 13, 18 and
    // 23.
    if (hyphens && (i == 4 || i == 6 || i == 8 || i == 10)) {
      if (pos >= text.size() || text[pos] != '-') return std::nullopt;
      ++pos;
    }
    if (pos + 2 > text.size()) return std::nullopt;
    const int hi = hex_value(text[pos]);
    const int lo = hex_value(text[pos + 1]);
    if (hi < 0 || lo < 0) return std::nullopt;
    id.bytes[i] = static_cast<std::uint8_t>(hi * 16 + lo);
    pos += 2;
  }
  if (pos != text.size()) return std::nullopt;
  return id;
}

bool equals_ignoring_case(std::string_view a, std::string_view b) {
  return a.size() == b.size() && std::equal(a.begin(), a.end(), b.begin(), [](char x, char y) {
           auto lower = [](char c) { return c >= 'A' && c <= 'Z' ? static_cast<char>(c + 32) : c; };
           return lower(x) == lower(y);
         });
}

}  // namespace

bool Uuid::is_nil() const {
  return std::all_of(bytes.begin(), bytes.end(), [](std::uint8_t b) { return b == 0; });
}

std::string Uuid::to_string() const {
  static constexpr char kDigits[] = "0123456789abcdef";
  std::string out;
  out.reserve(36);
  for (std::size_t i = 0; i < 16; ++i) {
    if (i == 4 || i == 6 || i == 8 || i == 10) out.push_back('-');
    out.push_back(kDigits[bytes[i] >> 4]);
    out.push_back(kDigits[bytes[i] & 0x0F]);
  }
  return out;
}

Uuid new_uuid_v4() {
  Uuid id;
  random_bytes(id.bytes.data(), id.bytes.size());
  set_version_and_variant(id, 4);
  return id;
}

Uuid new_uuid_v7() {
  // 48 bits of milliseconds, then a 12-bit counter (rand_a) that restarts
  // from a random value each millisecond; 62 random bits (rand_b) after it.
  static std::mutex mutex;
  static std::uint64_t last_ms = 0;
  static std::uint16_t counter = 0;

  std::uint8_t random[10];
  random_bytes(random, sizeof random);
  // Read before the lock is taken, so a thread can arrive with an older time than one already
  // stored; the else branch below covers that too.
  const auto now = std::chrono::duration_cast<std::chrono::milliseconds>(
                       std::chrono::system_clock::now().time_since_epoch())
                       .count();
  std::uint64_t ms = now < 0 ? 0 : static_cast<std::uint64_t>(now);
  {
    std::lock_guard lock(mutex);
    if (ms > last_ms) {
      last_ms = ms;
      // The mask keeps 11 of the 12 bits, so a millisecond starts at 2047 or lower and has at
      // least 2048 steps left. Random bytes 0xAB and 0xCD give 0xABC, masked to 0x2BC, which is
      // 700.
      counter = static_cast<std::uint16_t>((random[0] << 4 | random[1] >> 4) & 0x7FF);
    } else {
      // The clock stood still or went back: keep rising from the last id.
      ms = last_ms;
      // After 4095 the id borrows the next millisecond. last_ms may then run ahead of the clock,
      // and later calls keep counting from it until the clock passes it.
      if (++counter > 0xFFF) {
        counter = 0;
        last_ms = ++ms;
      }
    }
  }
  Uuid id;
  // Most significant byte first, so comparing the bytes in order compares the times.
  for (int i = 0; i < 6; ++i) id.bytes[i] = static_cast<std::uint8_t>(ms >> (40 - 8 * i));
  id.bytes[6] = static_cast<std::uint8_t>(counter >> 8);
  id.bytes[7] = static_cast<std::uint8_t>(counter & 0xFF);
  std::copy(random + 2, random + 10, id.bytes.begin() + 8);
  set_version_and_variant(id, 7);
  return id;
}

std::optional<Uuid> parse_uuid(std::string_view text) {
  switch (text.size()) {
    case 32:
      return parse_plain(text, false);
    case 36:
      return parse_plain(text, true);
    case 38:
      if (text.front() != '{' || text.back() != '}') return std::nullopt;
      return parse_plain(text.substr(1, 36), true);
    case 45:
      if (!equals_ignoring_case(text.substr(0, 9), "urn:uuid:")) return std::nullopt;
      return parse_plain(text.substr(9), true);
    default:
      return std::nullopt;
  }
}

}  // namespace tessarine::analytics
