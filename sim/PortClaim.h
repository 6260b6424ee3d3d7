// TPortClaim: the simulated board's hold on a port entry (ports/COMn) for as long as it runs. It
// keeps the entry's owner record (TPortMap::OwnerRecordOf) under an exclusive flock and writes
// into it the devices the entry leads to. Should the program be killed, the kernel lets go of
// the lock, and port lookups take the entry for one left behind: its pseudo-terminal number may
// by then belong to an unrelated terminal. The next claim of the number finds the record
// unlocked and replaces such an entry.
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
  // The entry COMn is one that an earlier owner, now gone, left behind: a symbolic link to a
  // device its record named. Only meaningful after Take.
  bool EntryLeftBehind() const;
  // Writes the devices the entry leads to into the record (one; the old and the new one while
  // the entry is led elsewhere). False with the reason when the record cannot be written.
  bool Record(const std::vector<std::string>& devices, std::string& why);
  // Removes the record and lets go of its lock (the entry itself is its owner's to remove).
  void Release();

 private:
  std::filesystem::path FEntry, FRecord;
  int FFd = -1;
  std::vector<std::string> FEarlier;  // the devices an earlier owner's record named
};
