// On Windows a COM port is refused while another program holds it, and the system does not say
// which; there are no rights to grant.
#include "PortAccess.h"

void ExplainPermission(const std::string&, TOpenFailure&) {}

std::vector<TPortHolder> PortHolders(const std::string&) {
  return {};
}
