// The decision whether only SYSTEM and the Administrators can change a settings file or folder,
// over its owner and access entries as values.
#include "SettingsRights.h"

std::optional<std::string> UnsafeRights(const TObjectRights& rights, const std::string& runsAs) {
  const auto Trusted = [&](const std::string& sid) {
    return sid == SystemSid || sid == AdministratorsSid || (!runsAs.empty() && sid == runsAs);
  };
  if (rights.ReparsePoint) return "it is a link to another place";
  if (!Trusted(rights.Owner))
    return "it is owned by " + (rights.Owner.empty() ? std::string("no one") : rights.Owner);
  if (!rights.HasDacl) return "it has no access list, so everyone may write to it";
  for (const TAccessEntry& e : rights.Entries) {
    if (e.Kind != TAccessEntry::Allow || !(e.Mask & NAccess::Changing) || Trusted(e.Sid)) continue;
    // The owner-rights entry stands for the owner, judged above. The creator-owner stands for no
    // one in an entry of its own and, passed on, for the creator of a new file or folder within,
    // who may write into this one.
    if (e.Sid == OwnerRightsSid || e.Sid == CreatorOwnerSid) continue;
    return e.Sid + (e.InheritOnly ? " may write to the files made in it" : " may write to it");
  }
  return std::nullopt;
}
