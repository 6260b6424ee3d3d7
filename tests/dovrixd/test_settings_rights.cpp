// The decision over a Windows settings file's or folder's owner and access entries: which
// descriptors let someone other than SYSTEM and the Administrators change what the keeper reads.
#include <gtest/gtest.h>

#include "SettingsRights.h"

namespace {

// Stands for an ordinary account. As owner it makes a descriptor unsafe, unless the case also
// names it in RunsAs.
constexpr const char* UserSid = "S-1-5-21-1004336348-1177238915-682003330-1001";
constexpr const char* EveryoneSid = "S-1-1-0";
constexpr const char* AuthenticatedUsersSid = "S-1-5-11";
constexpr uint32_t FullControl = 0x001F01FF;  // FILE_ALL_ACCESS
// Shares no bit with UsersMayAdd, so the UsersRead entry that Owned puts in each list must not be
// reported as a grant to write.
constexpr uint32_t ReadExecute = 0x001200A9;
// FullControl without DeleteChild, WriteDac and WriteOwner; it still carries the right to write
// data.
constexpr uint32_t Modify = 0x001301BF;
// ProgramData's grant to Users on folders made in it: (WD,AD,WEA,WA).
constexpr uint32_t UsersMayAdd = NAccess::WriteData | NAccess::AppendData | 0x10 | 0x100;

// These three entries are copied by Owned while RightsCases is being initialised, so they must
// stay defined above that table: objects in one source file are initialised in the order of their
// definitions. The last field marks an entry that is only passed on to what is made in the folder.
const TAccessEntry SystemFull{TAccessEntry::Allow, SystemSid, FullControl, false};
const TAccessEntry AdminsFull{TAccessEntry::Allow, AdministratorsSid, FullControl, false};
const TAccessEntry UsersRead{TAccessEntry::Allow, UsersSid, ReadExecute, false};

// Unsafe holds the exact text expected from UnsafeRights, or nullopt where the descriptor must be
// accepted. RunsAs defaults to empty, which lets most rows leave the service's account out.
struct TRightsCase {
  const char* Name;
  TObjectRights Rights;
  std::optional<std::string> Unsafe;
  std::string RunsAs = {};
};

// GoogleTest finds this by argument-dependent lookup and prints the case's name on a failure;
// without it the parameter would be shown as raw bytes.
void PrintTo(const TRightsCase& c, std::ostream* os) {
  *os << c.Name;
}

// The extra entries follow the three harmless ones, so a check that stopped at the first entry
// would miss them. The flags for a present list and for a link keep their defaults; rows that need
// other values build TObjectRights themselves.
TObjectRights Owned(const char* owner, std::vector<TAccessEntry> extra) {
  TObjectRights r;
  r.Owner = owner;
  r.Entries = {SystemFull, AdminsFull, UsersRead};
  r.Entries.insert(r.Entries.end(), extra.begin(), extra.end());
  return r;
}

// A row with two faults fixes which one is told: MadeByAUserInProgramData has a foreign owner and
// a write grant to Users, and expects the owner. With RunsAs set to that owner,
// AnotherAccountThanTheServices expects the grant instead. A missing list lets everyone in, while
// an empty one grants nothing, hence their opposite results.
const TRightsCase RightsCases[] = {
    {"TheDataFoldersOwnList", Owned(AdministratorsSid, {}), std::nullopt},
    {"OwnedBySystem", Owned(SystemSid, {}), std::nullopt},
    {"MadeByAUserInProgramData",
     Owned(UserSid, {{TAccessEntry::Allow, CreatorOwnerSid, FullControl, true},
                     {TAccessEntry::Allow, UsersSid, UsersMayAdd, false}}),
     std::string("it is owned by ") + UserSid},
    {"MadeByAnAdministratorInProgramData",
     Owned(AdministratorsSid, {{TAccessEntry::Allow, CreatorOwnerSid, FullControl, true},
                               {TAccessEntry::Allow, UsersSid, UsersMayAdd, false}}),
     "S-1-5-32-545 may write to it"},
    {"EveryoneGenericAll",
     Owned(AdministratorsSid, {{TAccessEntry::Allow, EveryoneSid, NAccess::GenericAll, false}}),
     "S-1-1-0 may write to it"},
    {"UsersGenericWrite",
     Owned(AdministratorsSid, {{TAccessEntry::Allow, UsersSid, NAccess::GenericWrite, false}}),
     "S-1-5-32-545 may write to it"},
    {"AUserMayDeleteIt",
     Owned(AdministratorsSid, {{TAccessEntry::Allow, UserSid, NAccess::Delete, false}}),
     std::string(UserSid) + " may write to it"},
    {"AUserMayDeleteTheFolder'sEntries",
     Owned(AdministratorsSid, {{TAccessEntry::Allow, UserSid, NAccess::DeleteChild, false}}),
     std::string(UserSid) + " may write to it"},
    {"UsersMayRewriteTheAccessList",
     Owned(AdministratorsSid, {{TAccessEntry::Allow, UsersSid, NAccess::WriteDac, false}}),
     "S-1-5-32-545 may write to it"},
    {"UsersMayTakeIt",
     Owned(AdministratorsSid, {{TAccessEntry::Allow, UsersSid, NAccess::WriteOwner, false}}),
     "S-1-5-32-545 may write to it"},
    {"AttributesAndExtendedAttributesOnly",
     Owned(AdministratorsSid, {{TAccessEntry::Allow, UsersSid, 0x10 | 0x100, false}}),
     std::nullopt},
    {"PassedOnToNewFiles",
     Owned(AdministratorsSid, {{TAccessEntry::Allow, AuthenticatedUsersSid, Modify, true}}),
     "S-1-5-11 may write to the files made in it"},
    {"CreatorOwnerPassedOn",
     Owned(AdministratorsSid, {{TAccessEntry::Allow, CreatorOwnerSid, FullControl, true}}),
     std::nullopt},
    {"OwnerRights",
     Owned(AdministratorsSid, {{TAccessEntry::Allow, OwnerRightsSid, FullControl, false}}),
     std::nullopt},
    {"ADenialIsNoGrant",
     Owned(AdministratorsSid, {{TAccessEntry::Deny, UsersSid, FullControl, false}}), std::nullopt},
    {"AnAuditEntryIsNoGrant",
     Owned(AdministratorsSid, {{TAccessEntry::Other, UsersSid, FullControl, false}}), std::nullopt},
    {"NoAccessListAtAll", TObjectRights{AdministratorsSid, false, false, {}},
     "it has no access list, so everyone may write to it"},
    {"AnEmptyAccessList", TObjectRights{AdministratorsSid, true, false, {}}, std::nullopt},
    {"NoOwner", TObjectRights{"", true, false, {SystemFull}}, "it is owned by no one"},
    {"ALinkInItsPlace", TObjectRights{AdministratorsSid, true, true, {SystemFull}},
     "it is a link to another place"},
    // The account the service runs as (LocalSystem on Windows, the prefix's user under Wine).
    {"OwnedByTheServicesAccount",
     Owned(UserSid, {{TAccessEntry::Allow, UserSid, FullControl, false}}), std::nullopt, UserSid},
    {"AnotherAccountThanTheServices",
     Owned(UserSid, {{TAccessEntry::Allow, UsersSid, UsersMayAdd, false}}),
     "S-1-5-32-545 may write to it", UserSid},
};

class SettingsRights : public ::testing::TestWithParam<TRightsCase> {};

// Compares the whole optional, so a changed wording in UnsafeRights fails here as much as a
// changed decision.
TEST_P(SettingsRights, OnlySystemAndTheAdministratorsMayChangeIt) {
  const TRightsCase& c = GetParam();
  EXPECT_EQ(UnsafeRights(c.Rights, c.RunsAs), c.Unsafe);
}

INSTANTIATE_TEST_SUITE_P(Descriptors, SettingsRights, ::testing::ValuesIn(RightsCases),
                         [](const auto& info) {
                           std::string name = info.param.Name;
                           // GoogleTest takes only letters, digits and underscores in a
                           // parameter's name, so "AUserMayDeleteTheFolder'sEntries" loses its
                           // apostrophe. Names must still be unique afterwards.
                           std::erase(name, '\'');
                           return name;
                         });

}  // namespace
