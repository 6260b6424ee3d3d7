// TTxRxState: what TCOMPort keeps of an open port on POSIX systems (the header of this folder is
// the one the build puts on the include path there): the file descriptor, and the bytes read
// from the driver that the caller has not taken yet.
#pragma once

#include <cstdint>

class TTxRxState {
 protected:
  using THandle = int;  // file descriptor
  static constexpr THandle InvalidHandle = -1;
  THandle hCOM = InvalidHandle;

  // Takes up to n of the bytes read ahead; returns how many it took.
  uint32_t TakeAhead(uint8_t* Buffer, uint32_t n);
  // Bytes read from the driver but not yet taken: one read takes whatever has arrived, so an
  // answer read byte by byte costs one system call, not two a byte. Purged with the driver's.
  uint8_t FAhead[256] = {};
  uint16_t FAheadPos = 0;
  uint16_t FAheadLen = 0;
  // The far end has taken everything written: the output queue was last found or made empty,
  // and no read or write has ended short since.
  bool FOutputTaken = false;
};
