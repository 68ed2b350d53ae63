#pragma once
// Wall-clock time as seconds since 1970-01-01 00:00 UTC. Tests can replace the clock.

#include <functional>

class NSDate {
 public:
  static double timeIntervalSince1970();
};

// While alive, NSDate reads `now()` instead of the system clock. Install it before the code
// under test starts threads that read the clock, and keep it alive until they have ended.
class NSDateTestClock {
 public:
  explicit NSDateTestClock(double start);
  NSDateTestClock(const NSDateTestClock&) = delete;
  NSDateTestClock& operator=(const NSDateTestClock&) = delete;
  ~NSDateTestClock();
  void set(double secondsSince1970);
  void advance(double seconds);
  double now() const;
};
