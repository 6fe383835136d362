/*
 * Renders logged calls as text for two independent sinks: a stream that gets each entry at once,
 * and a list in memory that the queries filter later. Both use the same compact rendering, which
 * the stream's line embeds for transfers. A negative address marks an entry as no transfer.
 */
#include "trace.h"

#include <algorithm>
#include <cinttypes>

namespace sim {

namespace {

void append_bytes(std::string& out, const std::vector<uint8_t>& bytes) {
  char hex[8];
  for (const uint8_t byte : bytes) {
    // The leading space separates the bytes, so a1 13 after " w" reads " w a1 13".
    std::snprintf(hex, sizeof hex, " %02x", static_cast<unsigned>(byte));
    out += hex;
  }
}

}  // namespace

std::string TraceEntry::compact() const {
  if (address < 0) return detail.empty() ? call : call + " " + detail;
  char head[16];
  std::snprintf(head, sizeof head, "0x%02x", static_cast<unsigned>(address));
  std::string out = head;
  for (const auto& message : messages) {
    out += message.kind == Message::Kind::Write ? " w" : " r";
    append_bytes(out, message.bytes);
  }
  if (result < 0) out += " nak";
  return out;
}

std::string TraceEntry::line() const {
  char head[64];
  // Whole seconds, then the remainder cut to microseconds: 1234567890 ns prints as 1.234567.
  std::snprintf(head, sizeof head, "%" PRId64 ".%06" PRId64 " %-22s ", time_ns / 1000000000,
                (time_ns % 1000000000) / 1000, call.c_str());
  std::string out = head;
  if (!detail.empty()) out += detail + " ";
  if (address >= 0) out += compact() + " ";
  return out + "-> " + std::to_string(result);
}

Trace::~Trace() {
  if (owns_file_) std::fclose(file_);
}

bool Trace::write_to(const std::string& path) {
  if (path == "-") {
    file_ = stderr;
    return true;
  }
  file_ = std::fopen(path.c_str(), "w");
  // True only with an open stream, so the destructor never passes null to fclose.
  owns_file_ = file_ != nullptr;
  return file_ != nullptr;
}

void Trace::add(TraceEntry entry) {
  // Held across both sinks, so lines and kept entries have the same order.
  std::lock_guard lock(mutex_);
  if (file_) {
    std::fprintf(file_, "%s\n", entry.line().c_str());
    std::fflush(file_);
  }
  // Moved last, because line() above still reads the entry.
  if (recording_) entries_.push_back(std::move(entry));
}

std::vector<std::string> Trace::compact(const std::vector<std::string>& calls) const {
  std::vector<std::string> out;
  for (const auto& entry : entries_) {
    if (calls.empty() || std::find(calls.begin(), calls.end(), entry.call) != calls.end())
      out.push_back(entry.compact());
  }
  return out;
}

std::vector<std::string> Trace::transfers() const {
  std::vector<std::string> out;
  for (const auto& entry : entries_)
    if (entry.address >= 0) out.push_back(entry.compact());
  return out;
}

}  // namespace sim
