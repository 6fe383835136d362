#include "i2c_bus.h"

namespace sim {

void I2cBus::attach(int address, std::unique_ptr<I2cDevice> device) {
  slots_.at(address).device = std::move(device);
}

void I2cBus::detach(int address) { slots_.at(address).device.reset(); }

I2cDevice* I2cBus::device(int address) const {
  if (address < 0 || address >= static_cast<int>(slots_.size())) return nullptr;
  return slots_[address].device.get();
}

void I2cBus::add_fault(const DeviceFault& fault) { slots_.at(fault.address).faults.push_back(fault); }

bool I2cBus::transfer(int address, std::span<Message> messages) {
  if (address < 0 || address >= static_cast<int>(slots_.size())) return false;
  Slot& slot = slots_[address];
  const uint64_t number = ++slot.transfers;
  for (const auto& fault : slot.faults) {
    if (fault.kind == DeviceFault::Kind::Absent) return false;
    if (fault.kind == DeviceFault::Kind::FailEvery && number % fault.value == 0) return false;
  }
  if (!slot.device || !slot.device->transfer(messages)) return false;
  for (const auto& fault : slot.faults) {
    if (fault.kind != DeviceFault::Kind::Stuck) continue;
    for (auto& message : messages)
      if (message.kind == Message::Kind::Read)
        message.bytes.assign(message.read_length, static_cast<uint8_t>(fault.value));
  }
  return true;
}

}  // namespace sim
