/*
 * Routes a transfer to the device at its address and applies the faults injected there. transfer()
 * works in three steps: faults that refuse, then the device itself, then faults that alter what
 * was read. The last longer write is stored at the very end, because freeze() needs the command
 * that came before the current transfer.
 */
#include "i2c_bus.h"

namespace sim {

namespace {

// A register fault takes the transfers that begin by writing its register number; an address
// fault takes them all.
bool takes(const DeviceFault& fault, std::span<const Message> messages) {
  if (!fault.reg) return true;
  return !messages.empty() && messages[0].kind == Message::Kind::Write &&
         !messages[0].bytes.empty() && messages[0].bytes[0] == *fault.reg;
}

}  // namespace

void I2cBus::attach(int address, std::unique_ptr<I2cDevice> device) {
  slots_.at(address).device = std::move(device);
}

void I2cBus::detach(int address) { slots_.at(address).device.reset(); }

I2cDevice* I2cBus::device(int address) const {
  if (address < 0 || address >= static_cast<int>(slots_.size())) return nullptr;
  return slots_[address].device.get();
}

void I2cBus::add_fault(const DeviceFault& fault) {
  if (fault.of_the_part()) return;
  slots_.at(fault.address).faults.push_back({fault, 0, {}});
}

bool I2cBus::in_force(const DeviceFault& fault) const {
  return !fault.until_seconds || clock_->now() < *fault.until_seconds;
}

// Each read answers what it answered the first time it was selected the same way.
void I2cBus::freeze(InjectedFault& injected, const Slot& slot, std::span<Message> messages) {
  std::string written;
  for (auto& message : messages) {
    if (message.kind == Message::Kind::Write) {
      // Writes gather across messages, so a later read's key holds everything written before it in
      // this transfer.
      written.append(message.bytes.begin(), message.bytes.end());
      continue;
    }
    const auto key = std::make_tuple(slot.last_command, written, message.read_length);
    // Stores the answer only under a new key; otherwise the stored first answer replaces the fresh
    // one.
    const auto [first, fresh] = injected.frozen.try_emplace(key, message.bytes);
    if (!fresh) message.bytes = first->second;
  }
}

bool I2cBus::transfer(int address, std::span<Message> messages) {
  if (address < 0 || address >= static_cast<int>(slots_.size())) return false;
  Slot& slot = slots_[address];
  bool refused = false;
  for (auto& injected : slot.faults) {
    if (!in_force(injected.fault) || !takes(injected.fault, messages)) continue;
    // Counts only transfers this fault takes while in force: with a value of 3 the 3rd, 6th and
    // 9th are refused. The loop goes on after a refusal, so later faults still count this
    // transfer.
    const uint64_t number = ++injected.transfers;
    if (injected.fault.kind == DeviceFault::Kind::Absent) refused = true;
    if (injected.fault.kind == DeviceFault::Kind::FailEvery && number % injected.fault.value == 0)
      refused = true;
  }
  // A refused transfer stops before the device, so the device's state does not change.
  if (refused || !slot.device || !slot.device->transfer(messages)) return false;
  for (auto& injected : slot.faults) {
    if (!in_force(injected.fault) || !takes(injected.fault, messages)) continue;
    if (injected.fault.kind == DeviceFault::Kind::Frozen) freeze(injected, slot, messages);
    if (injected.fault.kind != DeviceFault::Kind::Stuck) continue;
    for (auto& message : messages)
      if (message.kind == Message::Kind::Read)
        message.bytes.assign(message.read_length, static_cast<uint8_t>(injected.fault.value));
  }
  // A lone register number (one byte) does not replace the last command.
  for (const auto& message : messages)
    if (message.kind == Message::Kind::Write && message.bytes.size() >= 2)
      slot.last_command.assign(message.bytes.begin(), message.bytes.end());
  return true;
}

}  // namespace sim
