// TShareFolder: the port folder dovrixd registers its shared lines in, opened so that nobody else
// can lead it elsewhere. The config folder and its ports/ are taken only as real folders (not
// symbolic links) that belong to dovrixd's own user or to root, and are reached by descriptor
// from then on, so a folder swapped for a link after the look redirects nothing. What is missing
// is made: the config folder 0755, ports/ 0750 in the group dialout (0700 where that group is not
// dovrixd's), whatever the umask, so whoever may use the serial ports reaches the lines in it.
#pragma once

#include <filesystem>
#include <string>

class TShareFolder {
 public:
  TShareFolder() = default;
  ~TShareFolder();
  TShareFolder(const TShareFolder&) = delete;
  TShareFolder& operator=(const TShareFolder&) = delete;

  // Opens portFolder (a config folder's ports/), making it and its config folder when absent.
  // False with the reason.
  bool Open(const std::filesystem::path& portFolder, std::string& why);
  int Fd() const { return FFd; }
  // Set after Open when a folder that was there already keeps the group dialout out: what to do.
  const std::string& Advice() const { return FAdvice; }

 private:
  int FFd = -1;
  std::string FAdvice;
};
