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
  if (fault.kind == DeviceFault::Kind::Defective) return;
  slots_.at(fault.address).faults.push_back({fault});
}

bool I2cBus::transfer(int address, std::span<Message> messages) {
  if (address < 0 || address >= static_cast<int>(slots_.size())) return false;
  Slot& slot = slots_[address];
  bool refused = false;
  for (auto& injected : slot.faults) {
    if (!takes(injected.fault, messages)) continue;
    const uint64_t number = ++injected.transfers;
    if (injected.fault.kind == DeviceFault::Kind::Absent) refused = true;
    if (injected.fault.kind == DeviceFault::Kind::FailEvery && number % injected.fault.value == 0)
      refused = true;
  }
  if (refused || !slot.device || !slot.device->transfer(messages)) return false;
  for (const auto& injected : slot.faults) {
    if (injected.fault.kind != DeviceFault::Kind::Stuck) continue;
    if (!takes(injected.fault, messages)) continue;
    for (auto& message : messages)
      if (message.kind == Message::Kind::Read)
        message.bytes.assign(message.read_length, static_cast<uint8_t>(injected.fault.value));
  }
  return true;
}

}  // namespace sim
