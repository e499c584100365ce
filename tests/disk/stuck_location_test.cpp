/*
 * Checks how a path and two volume flags are sorted into one StuckIn kind, and how the kinds are
 * written as text and read back. The first test runs a table of paths through the classifier, one
 * row at a time. The second turns values into names and parses them again, then tries strings the
 * parsers must refuse. The tests share no state.
 */
#include "disk/stuck_location.h"

#include <gtest/gtest.h>

#include <string_view>

namespace tessarine::disk {
namespace {

TEST(ClassifyStuckLocation, FollowsTheRulesInOrder) {
  struct Case {
    std::string_view path;
    bool network;
    bool removable;
    StuckIn expected;
  };
  // Rows where several rules could match fix their order: "/Users/ann/Documents/a" with both flags
  // set expects NetworkVolume, so network comes before removable and before the protected folders,
  // while a cloud path wins over either flag.
  const Case cases[] = {
      {"/Users/ann/Library/Mobile Documents/x", true, false, StuckIn::CloudFolder},
      {"/Users/ann/Library/CloudStorage", false, true, StuckIn::CloudFolder},
      {"/System/Volumes/Data/Users/ann/Library/CloudStorage/d", false, false, StuckIn::CloudFolder},
      {"/srv/share/projects", true, false, StuckIn::NetworkVolume},
      {"/media/usb/photos", false, true, StuckIn::Removable},
      {"/Users/ann/Documents/a", true, true, StuckIn::NetworkVolume},
      {"/Users/ann/Desktop", false, false, StuckIn::ProtectedFolder},
      {"/Users/ann/Downloads/x/y", false, false, StuckIn::ProtectedFolder},
      {"/System/Volumes/Data/Users/ann/Documents", false, false, StuckIn::ProtectedFolder},
      {"/Users/ann/Pictures/Photos Library.photoslibrary", false, false, StuckIn::ProtectedFolder},
      {"/Users/ann/Pictures/holiday", false, false, StuckIn::Other},
      {"/Users/ann/Library/Mail/V10", false, false, StuckIn::ProtectedFolder},
      {"/Users/ann/Library/Containers/com.apple.mail", false, false, StuckIn::ProtectedFolder},
      {"/Users/ann/Library/Containers/org.example.app", false, false, StuckIn::Other},
      {"/Users/ann/Library/Group Containers/group.com.apple.notes", false, false,
       StuckIn::ProtectedFolder},
      {"/Users/ann/Library/Application Support/AddressBook", false, false,
       StuckIn::ProtectedFolder},
      {"/Users/ann/Library/Application Support/Other", false, false, StuckIn::Other},
      {"/Users/ann", false, false, StuckIn::Other},
      {"/Library/Application Support/com.apple.TCC/db", false, false, StuckIn::ProtectedFolder},
      {"/home/ann/Documents", false, false, StuckIn::Other},
      {"/", false, false, StuckIn::Other},
  };
  for (const Case& c : cases) {
    // Names the row's path in a failure, since all rows share one EXPECT line.
    SCOPED_TRACE(c.path);
    EXPECT_EQ(classify_stuck_location(c.path, c.network, c.removable), c.expected);
  }
}

TEST(Kinds, NamesRoundTrip) {
  // Listed by hand, so a new StuckIn value is checked only once added here.
  for (StuckIn v : {StuckIn::CloudFolder, StuckIn::ProtectedFolder, StuckIn::NetworkVolume,
                    StuckIn::Removable, StuckIn::Other}) {
    EXPECT_EQ(parse_stuck_in(stuck_in_name(v)), v);
  }
  // A round trip alone would still pass if a name changed in both directions; the literals fix the
  // spelling.
  EXPECT_EQ(stuck_in_name(StuckIn::NetworkVolume), "network_volume");
  EXPECT_EQ(scan_kind_name(ScanKind::Initial), "initial");
  EXPECT_EQ(scan_kind_name(ScanKind::Rescan), "rescan");
  EXPECT_EQ(parse_scan_kind("rescan"), ScanKind::Rescan);
  // Parsing is exact: a capital letter or a trailing space gives nullopt.
  EXPECT_EQ(parse_scan_kind("Rescan"), std::nullopt);
  EXPECT_EQ(parse_stuck_in("other "), std::nullopt);
}

}  // namespace
}  // namespace tessarine::disk
