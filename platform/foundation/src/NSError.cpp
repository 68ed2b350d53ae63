#include <Foundation/NSError.h>

#include <cstring>

NSError NSError::posixError(int errnoValue, const std::string& what) {
  char buffer[256];
  // GNU strerror_r returns the message, which may or may not be the buffer.
  const char* message = strerror_r(errnoValue, buffer, sizeof buffer);
  return {NSPOSIXErrorDomain, errnoValue, what + ": " + message};
}
