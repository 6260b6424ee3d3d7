// A device refused for lack of rights: the group that owns it, and how to join it.
#include <grp.h>
#include <sys/stat.h>

#include <cerrno>

#include "DeviceAccess.h"

std::string PermissionHint(const std::string& device, int err) {
  struct stat st {};
  if ((err != EACCES && err != EPERM) || ::stat(device.c_str(), &st) != 0) return {};
  const group* g = ::getgrgid(st.st_gid);
  const std::string name = g ? g->gr_name : std::to_string(st.st_gid);
  return "\nThe device belongs to the group '" + name + "'. Join it with\n  sudo usermod -aG " +
         name + " $USER\nand log in again.";
}
