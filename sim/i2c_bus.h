// One I2C bus: devices by 7-bit address, and the faults injected at each address or register.
#pragma once

#include <array>
#include <memory>
#include <span>
#include <stdexcept>
#include <vector>

#include "i2c_device.h"
#include "settings.h"

namespace sim {

class I2cBus {
 public:
  void attach(int address, std::unique_ptr<I2cDevice> device);
  void detach(int address);
  I2cDevice* device(int address) const;
  template <class Device>
  Device& device_as(int address) const {
    auto* found = dynamic_cast<Device*>(device(address));
    if (!found) throw std::logic_error("no device of that kind at that address");
    return *found;
  }

  // An address or register fault; a Defective fault belongs to the chip, not the bus.
  void add_fault(const DeviceFault& fault);
  // Carries out one transfer; false when nothing at the address acknowledges it.
  bool transfer(int address, std::span<Message> messages);

 private:
  struct InjectedFault {
    DeviceFault fault;
    uint64_t transfers = 0;  // transfers that the fault has taken so far
  };
  struct Slot {
    std::unique_ptr<I2cDevice> device;
    std::vector<InjectedFault> faults;
  };
  std::array<Slot, 128> slots_;
};

}  // namespace sim
