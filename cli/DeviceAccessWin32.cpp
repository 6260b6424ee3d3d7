// On Windows a COM port is refused only while another program holds it, which the message already
// says; there are no rights to grant.
#include "DeviceAccess.h"

std::string PermissionHint(const std::string&, int) {
  return {};
}
