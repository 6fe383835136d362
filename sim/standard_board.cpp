// The composition root of the simulated board: the sensor board as it sits on the Pi's header
// (which chip answers at which address of bus 1), and the settings' faults put where they act.
#include "DEV_Chips.h"
#include "board.h"
#include "chips/ak09916.h"
#include "chips/bme280.h"
#include "chips/icm20948.h"
#include "chips/ltr390.h"
#include "chips/sgp40.h"
#include "chips/tsl2591.h"

namespace sim {

namespace {

constexpr int address_of(DEV_Chip chip) { return DEV_CHIPS[chip].address; }

constexpr int kBme280 = address_of(DEV_CHIP_BME280);
constexpr int kTsl2591 = address_of(DEV_CHIP_TSL2591);
constexpr int kLtr390 = address_of(DEV_CHIP_LTR390);
constexpr int kSgp40 = address_of(DEV_CHIP_SGP40);
constexpr int kIcm20948 = address_of(DEV_CHIP_ICM20948);
// On the motion sensor's auxiliary bus, not on bus 1.
constexpr int kAk09916 = address_of(DEV_CHIP_AK09916);
static_assert(DEV_CHIPS[DEV_CHIP_AK09916].bus == DEV_BUS_AUX);

void populate_standard_board(Board& board, const PartList& parts) {
  const ChipContext context = board.chip_context();
  auto sgp40 = std::make_unique<Sgp40>(context);
  auto icm20948 = std::make_unique<Icm20948>(context);
  auto ak09916 = std::make_unique<Ak09916>(context);
  ak09916->set_distortion(board.settings().mag_offset_ut, board.settings().mag_soft_iron);
  auto bme280 = std::make_unique<Bme280>(context, parts.bme280);
  auto tsl2591 = std::make_unique<Tsl2591>(context);
  auto ltr390 = std::make_unique<Ltr390>(context);
  for (const auto& fault : board.settings().device_faults) {
    if (fault.kind == DeviceFault::Kind::Defective) {
      if (fault.address == kSgp40) sgp40->set_defective();
      if (fault.address == kAk09916) ak09916->set_defective();
    } else if (fault.kind == DeviceFault::Kind::Identity) {
      const auto byte = static_cast<uint8_t>(fault.value);
      if (fault.address == kBme280) bme280->set_identity(byte);
      if (fault.address == kTsl2591) tsl2591->set_identity(byte);
      if (fault.address == kLtr390) ltr390->set_identity(byte);
      if (fault.address == kSgp40) sgp40->set_identity(static_cast<uint16_t>(fault.value));
      if (fault.address == kIcm20948) icm20948->set_identity(byte);
      if (fault.address == kAk09916) ak09916->set_identity(byte);
    } else if (fault.kind == DeviceFault::Kind::BadCrc) {
      sgp40->set_bad_crc_every(fault.value);
    } else if (fault.address == kAk09916) {
      icm20948->auxiliary_bus().add_fault(fault);
    } else {
      board.bus().add_fault(fault);
    }
  }
  icm20948->auxiliary_bus().attach(kAk09916, std::move(ak09916));
  board.bus().attach(kBme280, std::move(bme280));
  board.bus().attach(kTsl2591, std::move(tsl2591));
  board.bus().attach(kLtr390, std::move(ltr390));
  board.bus().attach(kSgp40, std::move(sgp40));
  board.bus().attach(kIcm20948, std::move(icm20948));
}

std::unique_ptr<Board>& installed() {
  static std::unique_ptr<Board> current;
  return current;
}

}  // namespace

Board& board() {
  auto& current = installed();
  if (!current) install_board(settings_from_environment());
  return *current;
}

Board& install_board(const Settings& settings, Population population, const PartList& parts) {
  auto& current = installed();
  current.reset();
  current = std::make_unique<Board>(settings);
  if (population == Population::Standard) {
    populate_standard_board(*current, parts);
  } else {
    // The test brings its own chips (and tells them of their defects itself); the bus takes the
    // address and register faults as ever.
    for (const auto& fault : settings.device_faults) current->bus().add_fault(fault);
  }
  return *current;
}

}  // namespace sim
