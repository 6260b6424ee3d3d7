// TTxRxState: what TCOMPort keeps of an open port on Windows (the header of this folder is the
// one the build puts on the include path there): the handle, the read time-outs the driver holds
// and the claim that keeps Dovrix's other programs off the port.
#pragma once

#include <cstdint>

class TTxRxState {
 protected:
  using THandle = void*;  // HANDLE
  static inline const THandle InvalidHandle = reinterpret_cast<THandle>(static_cast<intptr_t>(-1));
  THandle hCOM = InvalidHandle;

  // The read time-outs the driver holds now (multiplier per byte, constant), so a read that needs
  // the usual ones sets nothing.
  void ApplyReadTimeouts(uint32_t perByte, uint32_t constant);
  uint32_t FReadPerByte = 0;
  uint32_t FReadConstant = 0;
  // A named object held while the port is open: Dovrix's programs refuse a port another one holds
  // even where the system lets a second opener in (Wine does).
  void* FPortClaim = nullptr;
};
