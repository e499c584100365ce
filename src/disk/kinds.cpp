/*
 * Turns two small enums into their JSON names and back, with one table per enum scanned in both
 * directions, so the name written and the name accepted cannot drift apart.
 */
#include "disk/kinds.h"

#include <array>
#include <utility>

namespace tessarine::disk {
namespace {

// A new enumerator needs a row here and a larger array size; without its row it would be written
// as an empty name and could never be parsed back.
constexpr std::array<std::pair<StuckIn, std::string_view>, 5> kStuckInNames{{
    {StuckIn::CloudFolder, "cloud_folder"},
    {StuckIn::ProtectedFolder, "protected_folder"},
    {StuckIn::NetworkVolume, "network_volume"},
    {StuckIn::Removable, "removable"},
    {StuckIn::Other, "other"},
}};

constexpr std::array<std::pair<ScanKind, std::string_view>, 2> kScanKindNames{{
    {ScanKind::Initial, "initial"},
    {ScanKind::Rescan, "rescan"},
}};

// The view returned points at a string literal of the table, so it stays valid after the call.
template <class E, std::size_t N>
std::string_view name_of(const std::array<std::pair<E, std::string_view>, N>& table, E value) {
  for (const auto& [v, name] : table) {
    if (v == value) return name;
  }
  return {};
}

template <class E, std::size_t N>
std::optional<E> value_of(const std::array<std::pair<E, std::string_view>, N>& table,
                          std::string_view name) {
  for (const auto& [v, n] : table) {
    if (n == name) return v;
  }
  return std::nullopt;
}

}  // namespace

std::string_view stuck_in_name(StuckIn value) { return name_of(kStuckInNames, value); }
std::string_view scan_kind_name(ScanKind value) { return name_of(kScanKindNames, value); }
std::optional<StuckIn> parse_stuck_in(std::string_view name) {
  return value_of(kStuckInNames, name);
}
std::optional<ScanKind> parse_scan_kind(std::string_view name) {
  return value_of(kScanKindNames, name);
}

}  // namespace tessarine::disk
