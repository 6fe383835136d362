// A log of every lgpio call with its board time, address, bytes and result.
#pragma once

#include <cstdint>
#include <cstdio>
#include <mutex>
#include <string>
#include <vector>

#include "i2c_device.h"

namespace sim {

struct TraceEntry {
  int64_t time_ns = 0;
  std::string call;               // the lgpio function
  std::string detail;             // its arguments, for calls that are not bus transfers
  int address = -1;               // bus address of a transfer, -1 for other calls
  std::vector<Message> messages;  // a transfer's messages as they went over the bus
  int result = 0;

  // The transfer as compact text, "0x29 w a1 r 13" (write a1, read back 13), with " nak" when the
  // device did not acknowledge; other calls as "<call> <detail>".
  std::string compact() const;
  // One line of the trace file: time, call, details and result.
  std::string line() const;
};

class Trace {
 public:
  ~Trace();
  // Keep the entries in memory (tests read them back).
  void record(bool on) { recording_ = on; }
  // Write each entry as a line as it happens; "-" is standard error. False if it cannot be opened.
  bool write_to(const std::string& path);

  bool enabled() const { return recording_ || file_ != nullptr; }
  // Safe to call from several threads (a backlight PWM thread beside the monitor's).
  void add(TraceEntry entry);

  const std::vector<TraceEntry>& entries() const { return entries_; }
  void clear() { entries_.clear(); }
  // The compact text of every entry whose call is one of the given, or of every entry.
  std::vector<std::string> compact(const std::vector<std::string>& calls = {}) const;
  // Compact text of the bus transfers alone.
  std::vector<std::string> transfers() const;

 private:
  std::mutex mutex_;
  bool recording_ = false;
  FILE* file_ = nullptr;
  bool owns_file_ = false;
  std::vector<TraceEntry> entries_;
};

}  // namespace sim
