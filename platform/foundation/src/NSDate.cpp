/*
 * Supplies the current time in seconds since 1970, from the system clock or from one process-wide
 * value that test clocks set, move and clear.
 */
#include <Foundation/NSDate.h>

#include <atomic>
#include <chrono>

namespace {
// The test clock's time; NaN while no test clock is installed.
std::atomic<double> testTime{std::numeric_limits<double>::quiet_NaN()};
}  // namespace

double NSDate::timeIntervalSince1970() {
  const double fixed = testTime.load();
  // NaN is unequal to itself, so this holds only while a test time is set.
  if (fixed == fixed) return fixed;
  using namespace std::chrono;
  return duration<double>(system_clock::now().time_since_epoch()).count();
}

NSDateTestClock::NSDateTestClock(double start) {
  testTime.store(start);
}
NSDateTestClock::~NSDateTestClock() {
  testTime.store(std::numeric_limits<double>::quiet_NaN());
}
void NSDateTestClock::set(double secondsSince1970) {
  testTime.store(secondsSince1970);
}
void NSDateTestClock::advance(double seconds) {
  double current = testTime.load();
  // A failed exchange reloads current, so concurrent advances add up.
  while (!testTime.compare_exchange_weak(current, current + seconds)) {
  }
}
double NSDateTestClock::now() const {
  return testTime.load();
}
