// TPortClaim: a program's hold on a port entry (ports/COMn) that it puts there for as long as it
// runs (the simulated board, dovrixd's shared lines). POSIX only. It works in the port folder as
// it was opened at the claim, by descriptor: a folder renamed or replaced by a link afterwards
// leads none of its files elsewhere. It keeps the entry's owner record (TPortMap::OwnerRecordOf)
// under an exclusive flock and writes into it the devices the entry leads to. Should the program
// be killed, the kernel lets go of the lock, and port lookups take the entry for one left behind:
// its pseudo-terminal number may by then belong to an unrelated terminal. The next claim of the
// number finds the record unlocked and replaces such an entry.
#pragma once

#include <filesystem>
#include <string>
#include <vector>

class TPortClaim {
 public:
  TPortClaim() = default;
  ~TPortClaim() { Release(); }
  TPortClaim(const TPortClaim&) = delete;
  TPortClaim& operator=(const TPortClaim&) = delete;

  // Takes COMn's record in the port folder. False with the reason when another running program
  // holds it or the record cannot be made.
  bool Take(const std::filesystem::path& portFolder, int n, std::string& why);
  // The same in a port folder opened already (folder: its descriptor, kept as a copy of its own;
  // portFolder: its path, for the messages).
  bool Take(int folder, const std::filesystem::path& portFolder, int n, std::string& why);
  // The entry COMn is one that an earlier owner, now gone, left behind: a symbolic link to a
  // device its record named. Only meaningful after Take.
  bool EntryLeftBehind() const;
  // Writes the devices the entry leads to into the record (one; the old and the new one while
  // the entry is led elsewhere). False with the reason when the record cannot be written.
  bool Record(const std::vector<std::string>& devices, std::string& why);
  // Removes the record and lets go of its lock and the folder (the entry itself is its owner's to
  // remove, before).
  void Release();

  // Makes room for the entry, after Take: one an earlier owner left behind (its record names where
  // it leads) and a dangling link are removed, and replaced says whether the first was; anything
  // else that leads somewhere is left alone, and false comes with the reason (`option` names the
  // setting that chose the number, for the advice).
  bool ClearStaleEntry(const std::string& option, bool& replaced, std::string& why) const;
  // Points the entry at the device: the record first, so an entry never leads to a line its record
  // does not name. False with the reason.
  bool LinkEntry(const std::string& device, std::string& why);
  // Removes the entry if it still leads to the device.
  void RemoveEntry(const std::string& device) const;

 private:
  std::filesystem::path FEntry, FRecord;  // for the messages
  std::string FEntryName, FRecordName;    // within the folder
  int FFolder = -1;
  int FFd = -1;
  std::vector<std::string> FEarlier;  // the devices an earlier owner's record named
};
