/*
 * Checks how a path becomes text that can be told elsewhere, with home written as ~ and
 * placeholders for the names of users, volumes, servers and shares. Whole paths have two forms:
 * describe_location, short and without the drive, and explain_location, longer and with the drive
 * kept. Each has a partner for single names, record_child_name and explain_child_name, which
 * judges a child by where its parent lies. The later tests give both forms the same mount table
 * and expect the same answers, so a change to the placeholders of one has to reach the other.
 */
#include "ai/metadata/location.h"

#include <string>
#include <vector>

#include <gtest/gtest.h>

namespace tessarine::ai {
namespace {

using fs::path::Rules;

// Parts numbered from 0, for paths of a given length.
std::string numbered(int count, int first = 0) {
  // numbered(2, 10) gives /p10/p11. Each part brings its own slash, so results can be appended to
  // ~ or to an ellipsis as they are.
  std::string text;
  for (int k = first; k < first + count; ++k) text += "/p" + std::to_string(k);
  return text;
}

TEST(CleanName, DropsControlCharactersAndCutsByCharacters) {
  // The literal is split because a hex escape takes in all hex digits that follow: \x7F directly
  // before d would be read as one longer escape. C2 85 is the two-byte form of a control
  // character, so control characters beyond ASCII go as well.
  EXPECT_EQ(clean_name("a\tb\nc\x7F"
                       "d\xC2\x85"
                       "e"),
            "abcde");
  const std::string hundred(100, 'n');
  EXPECT_EQ(clean_name(hundred), std::string(80, 'n'));
  // 81 two-byte characters keep 80 of them; removed characters do not count.
  std::string wide;
  for (int k = 0; k < 81; ++k) wide += "\xC3\xA9";  // é
  // 81 characters of two bytes are 162 bytes, and the 80 kept are 160. A limit in bytes would keep
  // 40 characters, and counting the dropped tab would keep 79.
  EXPECT_EQ(clean_name("\t" + wide).size(), 160u);
  // A byte that is not valid UTF-8 is not dropped but replaced by U+FFFD, which takes three bytes,
  // so the result is valid text.
  EXPECT_EQ(clean_name("bad\xFF"), "bad\xEF\xBF\xBD");
}

TEST(DescribeLocation, HomeOutsideHomeAndPlaceholders) {
  struct Case {
    // Shown by SCOPED_TRACE, so a failure tells which row it came from.
    std::string_view name;
    std::string path;
    std::string home;
    Rules rules;
    std::string location;
  };
  // Names below home are counted without home itself. Five stay whole; of six the first and the
  // last four stay, so a/b/c/d/e/f loses b. Windows rules drop the drive, or the server and share,
  // while Posix rules put placeholders for the two names after a double slash. Posix rules also
  // compare home by case, which makes /home/ME another user's folder.
  const std::vector<Case> cases = {
      {"windows home", R"(C:\Users\me\AppData\Local\Temp)", R"(C:\Users\me)", Rules::Windows,
       "~/AppData/Local/Temp"},
      {"windows long", R"(C:\Users\me\a\b\c\d\e\f)", R"(C:\Users\me)", Rules::Windows,
       "~/a/\u2026/c/d/e/f"},
      {"windows other drive", R"(D:\Games\X)", R"(C:\Users\me)", Rules::Windows, "/Games/X"},
      {"windows home itself", R"(C:\Users\me)", R"(C:\Users\me)", Rules::Windows, "~/"},
      {"windows other user", R"(C:\Users\alice\x)", R"(C:\Users\me)", Rules::Windows,
       "/Users/<user>/x"},
      {"windows share dropped", R"(\\nas\films\2019\a)", R"(C:\Users\me)", Rules::Windows,
       "/2019/a"},
      {"five names whole", "/home/me/a/b/c/d/e", "/home/me", Rules::Posix, "~/a/b/c/d/e"},
      {"six names", "/home/me/a/b/c/d/e/f", "/home/me", Rules::Posix, "~/a/\u2026/c/d/e/f"},
      {"other user", "/home/alice/src", "/home/me", Rules::Posix, "/home/<user>/src"},
      {"case counts in home", "/home/ME/src", "/home/me", Rules::Posix, "/home/<user>/src"},
      {"media", "/media/me/USBSTICK/backup", "/home/me", Rules::Posix,
       "/media/<user>/<volume>/backup"},
      {"run media", "/run/media/me/USBSTICK", "/home/me", Rules::Posix,
       "/run/media/<user>/<volume>"},
      {"volumes", "/Volumes/Backup/x", "/home/me", Rules::Posix, "/Volumes/<volume>/x"},
      // The placeholders are put before the middle is cut.
      {"media long", "/media/me/USBSTICK/a/b/c", "/home/me", Rules::Posix,
       "/media/\u2026/<volume>/a/b/c"},
      {"network path", "//fileserver/films/2019", "/home/me", Rules::Posix,
       "/<server>/<share>/2019"},
      {"gvfs share", "/run/user/1000/gvfs/smb-share:server=nas,share=films/2019", "/home/me",
       Rules::Posix, "/run/\u2026/1000/gvfs/smb-share:server=<server>,share=<share>/2019"},
      {"control characters", "/home/me/a\tb", "/home/me", Rules::Posix, "~/ab"},
      {"root", "/", "/home/me", Rules::Posix, "/"},
      {"empty home", "/home/me/x", "", Rules::Posix, "/home/<user>/x"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    // The empty list means no mount points, so these placeholders come from the shape of the path
    // alone.
    EXPECT_EQ(describe_location(c.path, c.home, {}, c.rules), c.location);
  }
  const std::string long_name(100, 'q');
  // The limit of 80 characters holds for a single name, so /srv/ in front does not shorten it
  // further.
  EXPECT_EQ(describe_location("/srv/" + long_name, "/home/me", {}, Rules::Posix),
            "/srv/" + std::string(80, 'q'));
}

TEST(ExplainLocation, TheRulesOfTheExplainItem) {
  // There is no rules field: this form takes both kinds of separator and turns them into slashes.
  // Home also matches in another case, but just up to the end of a name, so /home/meg is not
  // inside /home/me.
  struct Case {
    std::string_view name;
    std::string path;
    std::string home;
    // In the name of a gvfs mount the keys, the port and the ssl flag stay, and the values that
    // tell a server, domain, share or user are replaced. A prefix or a volume there counts as a
    // share.
    std::string location;
  };
  // The part before the first slash counts too, whether empty or ~. Eighteen parts stay whole; of
  // nineteen the first eight and the last eight stay, so p0 to p17 lose p7, p8 and p9 to the
  // ellipsis.
  const std::vector<Case> cases = {
      {"home itself", R"(C:\Users\bob)", R"(C:\Users\bob)", "~"},
      {"under home", R"(C:\Users\bob\Downloads\a.iso)", R"(C:\Users\bob)", "~/Downloads/a.iso"},
      {"other case", R"(C:\USERS\Bob\x)", R"(C:\Users\bob)", "~/x"},
      {"home ascii-equal", R"(c:\users\BOB)", R"(C:\Users\bob)", "~"},
      {"home with separator", R"(C:\Users\bob\x)", R"(C:\Users\bob\)", "C:/Users/<user>/x"},
      {"drive kept", "D:/Users/alice/x", R"(C:\Users\bob)", "D:/Users/<user>/x"},
      {"unc", "//nas/films/2019", R"(C:\Users\bob)", "//<server>/<share>/2019"},
      {"verbatim", R"(\\?\D:\x)", R"(C:\Users\bob)", "//<server>/<share>/x"},
      {"server alone", "//server", R"(C:\Users\bob)", "//server"},
      {"gvfs smb", "/run/user/1000/gvfs/smb-share:domain=HQ,server=nas,share=films,user=bob/a",
       "/home/me",
       "/run/user/1000/gvfs/smb-share:domain=<server>,server=<server>,share=<share>,user=<user>/a"},
      {"gvfs sftp", "/run/user/1000/gvfs/sftp:host=box.example,port=2222,user=bob", "/home/me",
       "/run/user/1000/gvfs/sftp:host=<server>,port=2222,user=<user>"},
      {"gvfs afp", "/run/user/1000/gvfs/afp-volume:host=mac,user=bob,volume=Data/x", "/home/me",
       "/run/user/1000/gvfs/afp-volume:host=<server>,user=<user>,volume=<share>/x"},
      {"gvfs dav", "/run/user/1000/gvfs/dav:host=cloud,ssl=true,prefix=%2Fremote", "/home/me",
       "/run/user/1000/gvfs/dav:host=<server>,ssl=true,prefix=<share>"},
      {"gvfs odd pieces", "/run/user/1000/gvfs/x:nas,share=", "/home/me",
       "/run/user/1000/gvfs/x:<server>,share=<share>"},
      {"gvfs no mount name", "/run/user/1000/gvfs/plain", "/home/me", "/run/user/1000/gvfs/plain"},
      {"media", "/media/bob/usb/a", "/home/me", "/media/<user>/<volume>/a"},
      {"volumes", "/Volumes/Data/x", "/home/me", "/Volumes/<volume>/x"},
      {"posix home", "/home/me/src/x", "/home/me", "~/src/x"},
      {"posix other user", "/home/alice", "/home/me", "/home/<user>"},
      {"prefix of a name", "/home/meg/x", "/home/me", "/home/<user>/x"},
      // Characters compare one against one after lower-casing, and the cut
      // falls after as many characters as home has: the Kelvin sign (3
      // bytes) lower-cases to k (1 byte).
      {"kelvin", "/home/kate/doc", "/home/\u212Aate", "~/doc"},
      {"dotted capital", "/home/\u0130lker/doc", "/home/\u0130LKER", "~/doc"},
      // i followed by a combining dot is two characters, not the one of İ.
      {"combining dot", "/home/i\u0307lker/doc", "/home/\u0130lker", "/home/<user>/doc"},
      {"18 parts", numbered(17), "/home/me", numbered(17)},
      {"19 parts", numbered(18), "/home/me", numbered(7) + "/\u2026" + numbered(8, 10)},
      {"19 parts under home", "/home/me" + numbered(18), "/home/me",
       "~" + numbered(7) + "/\u2026" + numbered(8, 10)},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    // In the kelvin row home has 10 characters in 12 bytes. Cutting the path after 10 characters
    // leaves /doc, whereas cutting after 12 bytes would leave oc.
    EXPECT_EQ(explain_location(c.path, c.home, {}), c.location);
  }
}

TEST(ExplainChildName, PlaceholdersForUsersVolumesAndShares) {
  struct Case {
    std::string_view name;
    std::string parent;
    std::string child;
    std::string text;
  };
  // The parent decides. A child of a folder named home or Users is a user even inside the user's
  // own home folder, but media counts just outside it, so photos stays. Directly below gvfs the
  // name is a mount and its values are replaced; one level further down films is an ordinary name.
  const std::vector<Case> cases = {
      {"home", "/home", "alice", "<user>"},
      {"Users", R"(C:\Users)", "alice", "<user>"},
      {"home inside home", "/home/me/backup/home", "alice", "<user>"},
      {"media", "/media", "bob", "<user>"},
      {"media volume", "/media/bob", "USBSTICK", "<volume>"},
      {"volumes", "/Volumes", "Backup", "<volume>"},
      {"share", "//fileserver", "films", "<share>"},
      {"gvfs mount", "/run/user/1000/gvfs", "smb-share:server=nas,share=films",
       "smb-share:server=<server>,share=<share>"},
      {"below a gvfs mount", "/run/user/1000/gvfs/sftp:host=box", "films", "films"},
      {"plain outside home", "/srv/data", "a\tb", "ab"},
      {"media inside home", "/home/me/media", "photos", "photos"},
      {"long", "/srv", std::string(100, 'x'), std::string(80, 'x')},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(explain_child_name(c.parent, c.child, "/home/me", {}), c.text);
  }
}

// The one placeholder pass: mount points and other users' folders get the
// same placeholders in both location forms and in the child names told
// beside them.
const std::vector<fs::MountPoint> kMounts = {
    {"/mnt/BACKUP", false, ""},        {"/net/fileserver/export", true, "fileserver"},
    {"/srv/films", true, "nas"},       {"/home/me/remote", true, "sftphost"},
    {"/home/me/Phone", false, ""},     {"/run/media/me/USB", false, ""},
    {"/home/bob", true, "homeserver"},
};

TEST(Placeholders, MountPointsAndOtherUsersInEveryLocation) {
  struct Case {
    std::string_view name;
    std::string path;
    // One text can serve both forms because no row has more than five names below its start, a
    // drive, or the bare home folder, where the two forms differ.
    std::string location;  // the same in both forms
  };
  // The last name of a mount point becomes <volume>, or <share> for a network mount, and a name on
  // the way that equals its server becomes <server>. /srv/films comes from nas, which is not in
  // the path, so just films changes. Whole names are compared, so BACKUPS is untouched. /home/bob
  // is a share too, but there <user> wins.
  const std::vector<Case> cases = {
      {"volume", "/mnt/BACKUP/photos/2019", "/mnt/<volume>/photos/2019"},
      {"game on a volume", "/mnt/BACKUP/steamapps/common/Game",
       "/mnt/<volume>/steamapps/common/Game"},
      {"the mount point itself", "/mnt/BACKUP", "/mnt/<volume>"},
      {"a name it begins with", "/mnt/BACKUPS/x", "/mnt/BACKUPS/x"},
      {"network share", "/net/fileserver/export/x", "/net/<server>/<share>/x"},
      {"towards a share", "/net/fileserver", "/net/<server>"},
      {"another share of the server", "/net/fileserver/other", "/net/<server>/other"},
      {"share elsewhere", "/srv/films/2019", "/srv/<share>/2019"},
      {"removable volume", "/run/media/me/USB/a", "/run/media/<user>/<volume>/a"},
      {"share in home", "/home/me/remote/data", "~/<share>/data"},
      {"volume in home", "/home/me/Phone/DCIM", "~/<volume>/DCIM"},
      {"backup of a home", "/home/me/backup/home/alice/x", "~/backup/home/<user>/x"},
      {"a home on a share", "/home/bob/x", "/home/<user>/x"},
      {"Users in home", "/home/me/old/Users/carol", "~/old/Users/<user>"},
      {"media in home stays", "/home/me/media/a/b", "~/media/a/b"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(explain_location(c.path, "/home/me", kMounts), c.location);
    EXPECT_EQ(describe_location(c.path, "/home/me", kMounts, Rules::Posix), c.location);
  }
}

TEST(Placeholders, ChildNamesAgreeBetweenExplainAndReview) {
  struct Case {
    std::string_view name;
    std::string parent;
    std::string child;
    std::string text;
  };
  // A child must be told as the location forms tell the same place, or a list of children would
  // give away the name that the location beside it hides. Below /net the child fileserver is a
  // server, and export one level deeper is the share. A folder named home keeps its name; its
  // children are the users.
  const std::vector<Case> cases = {
      {"volume", "/mnt", "BACKUP", "<volume>"},
      {"plain", "/mnt", "other", "other"},
      {"server", "/net", "fileserver", "<server>"},
      {"share", "/net/fileserver", "export", "<share>"},
      {"share elsewhere", "/srv", "films", "<share>"},
      {"share in home", "/home/me", "remote", "<share>"},
      {"volume in home", "/home/me", "Phone", "<volume>"},
      {"user", "/home", "alice", "<user>"},
      {"user on a share", "/home", "bob", "<user>"},
      {"the user's own home", "/home", "me", "<user>"},
      {"user in a backup", "/home/me/backup/home", "alice", "<user>"},
      {"the folder home", "/home/me/backup", "home", "home"},
      {"cleaned", "/home/me/backup", "a\tb", "ab"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(explain_child_name(c.parent, c.child, "/home/me", kMounts), c.text);
    // Gets the same mount points as the call above and, in addition, the path rules, which the
    // explain form does without.
    EXPECT_EQ(record_child_name(c.parent, c.child, "/home/me", kMounts, Rules::Posix), c.text);
  }
}

// The user's own login name, as the name of the home folder, is told as
// "<user>" wherever the home folder lies, and only the home folder itself.
TEST(Placeholders, TheHomeFolderAsAChildIsAUser) {
  struct Case {
    std::string_view name;
    std::string parent;
    std::string child;
    // Differs from row to row, because in / and /srv/people nothing but this argument shows that
    // the child is a user.
    std::string home;
    std::string text;
  };
  // Parent and child together must be exactly home. /srv/people with bob is, with shared it is
  // not, and /root with root makes /root/root, which lies below home and keeps its name. A parent
  // that already ends in a slash, such as / or /home/, must not get a second one, or the
  // comparison would miss.
  const std::vector<Case> cases = {
      {"in home", "/home", "bob", "/home/bob", "<user>"},
      {"in Users", "/Users", "bob", "/Users/bob", "<user>"},
      {"at the root", "/", "root", "/root", "<user>"},
      {"elsewhere", "/srv/people", "bob", "/srv/people/bob", "<user>"},
      {"parent with a separator", "/home/", "bob", "/home/bob", "<user>"},
      {"a folder beside it", "/srv/people", "shared", "/srv/people/bob", "shared"},
      {"a folder below it", "/root", "root", "/root", "root"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(record_child_name(c.parent, c.child, c.home, {}, Rules::Posix), c.text);
    EXPECT_EQ(explain_child_name(c.parent, c.child, c.home, {}), c.text);
  }
}

}  // namespace
}  // namespace tessarine::ai
