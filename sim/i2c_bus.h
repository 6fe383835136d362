// One I2C bus: devices by 7-bit address, and the faults injected at each address or register.
#pragma once

#include <array>
#include <map>
#include <memory>
#include <span>
#include <stdexcept>
#include <string>
#include <tuple>
#include <vector>

#include "clock.h"
#include "i2c_device.h"
#include "settings.h"

namespace sim {

class I2cBus {
 public:
  // The clock tells when a fault that ends has ended.
  explicit I2cBus(const Clock& clock) : clock_(&clock) {}

  void attach(int address, std::unique_ptr<I2cDevice> device);
  void detach(int address);
  I2cDevice* device(int address) const;
  template <class Device>
  Device& device_as(int address) const {
    auto* found = dynamic_cast<Device*>(device(address));
    if (!found) throw std::logic_error("no device of that kind at that address");
    return *found;
  }

  // An address or register fault; a fault of the part belongs to the chip, not the bus.
  void add_fault(const DeviceFault& fault);
  // Carries out one transfer; false when nothing at the address acknowledges it.
  bool transfer(int address, std::span<Message> messages);

 private:
  // A frozen device's first answer to each read, keyed by what selected it: the last command or
  // register write to the device before the transfer, the bytes the transfer writes before the
  // read, and the read's length.
  using FrozenAnswers = std::map<std::tuple<std::string, std::string, size_t>, std::vector<uint8_t>>;
  struct InjectedFault {
    DeviceFault fault;
    uint64_t transfers = 0;  // transfers that the fault has taken so far
    FrozenAnswers frozen;
  };
  struct Slot {
    std::unique_ptr<I2cDevice> device;
    std::vector<InjectedFault> faults;
    std::string last_command;  // the last write of two bytes or more: a command, a register write
  };
  bool in_force(const DeviceFault& fault) const;
  static void freeze(InjectedFault& injected, const Slot& slot, std::span<Message> messages);

  const Clock* clock_;
  std::array<Slot, 128> slots_;
};

}  // namespace sim
