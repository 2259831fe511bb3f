// The service's clock: wall time plus an offset that test control may move.
#pragma once

#include <atomic>
#include <chrono>
#include <cstdint>

namespace qs {

class Clock {
 public:
  int64_t now_ms() const { return system_ms() + offset_ms_.load(); }
  void set_now(int64_t ms) { offset_ms_.store(ms - system_ms()); }
  void advance(int64_t ms) { offset_ms_.fetch_add(ms); }
  void reset() { offset_ms_.store(0); }

 private:
  static int64_t system_ms() {
    using namespace std::chrono;
    return duration_cast<milliseconds>(system_clock::now().time_since_epoch()).count();
  }
  std::atomic<int64_t> offset_ms_{0};
};

}  // namespace qs
