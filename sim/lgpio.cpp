// The lgpio C API on the simulated board. Each function checks its arguments as the library does,
// turns an I2C call into the messages that Linux would put on the bus, and logs itself.
#include <lgpio.h>

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <string>

#include "board.h"

namespace {

using sim::Message;

// Joins the pairs with single spaces for the trace, as "handle=3 gpio=17"; an empty list gives an
// empty string.
std::string describe(std::initializer_list<std::pair<const char*, int>> arguments) {
  std::string out;
  for (const auto& [name, value] : arguments) {
    if (!out.empty()) out += ' ';
    out += std::string(name) + "=" + std::to_string(value);
  }
  return out;
}

// The bytes a refused transfer would have written first (its register or command), as " w 0f 26".
std::string first_write(const std::vector<Message>& messages) {
  std::string out;
  if (messages.empty() || messages[0].kind != Message::Kind::Write) return out;
  out = " w";
  for (const uint8_t byte : messages[0].bytes) {
    // Holds a space, two hex digits and the terminating null, which a byte never exceeds.
    char text[4];
    std::snprintf(text, sizeof text, " %02x", byte);
    out += text;
  }
  return out;
}

// Passes the result straight through, so a caller can log and return in one statement. The
// operation has already run by then, so the entry's time is read after it, while transfer() takes
// its time beforehand. The -1 and the empty list stand where transfer() puts the device address
// and the messages.
int logged(const char* call, std::string detail, int result) {
  auto& trace = sim::board().trace();
  if (trace.enabled()) {
    trace.add({sim::board().clock().now_ns(), call, std::move(detail), -1, {}, result});
  }
  return result;
}

// One transfer on the handle's address. Returns on_success(messages) when the device
// acknowledged, else fail_code.
template <class OnSuccess>
int transfer(const char* call, int handle, std::vector<Message>& messages, int fail_code,
             OnSuccess on_success) {
  auto& board = sim::board();
  board.touch();
  const auto address = board.i2c_address(handle);
  // An unknown handle has no address, so nothing reaches the bus and no bus time is spent. The
  // entry shows the handle and the bytes that would have gone first.
  if (!address)
    return logged(call, describe({{"handle", handle}}) + first_write(messages), LG_BAD_HANDLE);
  // Read before spend_bus_time() can move the virtual clock, so the entry carries the time the
  // transfer began.
  const int64_t started_ns = board.clock().now_ns();
  const bool acknowledged = board.bus().transfer(*address, messages);
  // Bus time is spent whether or not the device acknowledged.
  board.spend_bus_time(messages);
  // on_success runs only after an acknowledgement, when the read messages hold their full length;
  // the callbacks index the bytes without checking.
  const int result = acknowledged ? on_success(messages) : fail_code;
  if (board.trace().enabled()) {
    board.trace().add({started_ns, call, "", *address, messages, result});
  }
  return result;
}

// Sends the bytes as a single write message; there is nothing to read back, so success is plain
// LG_OKAY.
int write(const char* call, int handle, std::vector<uint8_t> bytes) {
  std::vector<Message> messages{Message::write(std::move(bytes))};
  return transfer(call, handle, messages, LG_I2C_WRITE_FAILED,
                  [](const std::vector<Message>&) { return LG_OKAY; });
}

// Writes the register number, then reads `count` bytes back with a repeated start.
template <class OnSuccess>
int read_register(const char* call, int handle, int reg, size_t count, OnSuccess on_success) {
  // Both messages go in one transfer, so a register fault can match the number in the first while
  // the answer lands in the second, done[1]. The cast relies on callers having checked the
  // register with is_byte().
  std::vector<Message> messages{Message::write({static_cast<uint8_t>(reg)}), Message::read(count)};
  return transfer(call, handle, messages, LG_I2C_READ_FAILED,
                  [&](const std::vector<Message>& done) { return on_success(done[1].bytes); });
}

// Guards the narrowing casts below: without it register 256 would silently become register 0.
bool is_byte(int value) { return value >= 0 && value <= 0xFF; }

// One operation on a line of the chip behind `handle`.
template <class Operation>
int on_gpiochip(const char* call, std::string detail, int handle, Operation operation) {
  auto& board = sim::board();
  board.touch();
  sim::GpioChip* chip = board.gpiochip_at_handle(handle);
  // With no chip behind the handle the operation is not run. Its result is worked out before
  // logged() is entered, so the trace shows the outcome.
  return logged(call, std::move(detail), chip ? operation(*chip) : LG_BAD_HANDLE);
}

}  // namespace

extern "C" {

int lgGpiochipOpen(int gpioDev) {
  sim::board().touch();
  return logged("lgGpiochipOpen", describe({{"chip", gpioDev}}),
                sim::board().open_gpiochip(gpioDev));
}

int lgGpiochipClose(int handle) {
  sim::board().touch();
  return logged("lgGpiochipClose", describe({{"handle", handle}}),
                sim::board().close_gpiochip(handle));
}

// The handle serves twice: it finds the chip and it becomes the line's owner. The flags go into
// the trace only; the chip is not given them.
int lgGpioClaimInput(int handle, int lFlags, int gpio) {
  return on_gpiochip("lgGpioClaimInput",
                     describe({{"handle", handle}, {"flags", lFlags}, {"gpio", gpio}}), handle,
                     [&](sim::GpioChip& chip) { return chip.claim_input(handle, gpio); });
}

int lgGpioClaimOutput(int handle, int lFlags, int gpio, int level) {
  return on_gpiochip(
      "lgGpioClaimOutput",
      describe({{"handle", handle}, {"flags", lFlags}, {"gpio", gpio}, {"level", level}}), handle,
      [&](sim::GpioChip& chip) { return chip.claim_output(handle, gpio, level); });
}

// Returns 0 or 1 for a line this handle has claimed, input or output, and a negative code
// otherwise.
int lgGpioRead(int handle, int gpio) {
  return on_gpiochip("lgGpioRead", describe({{"handle", handle}, {"gpio", gpio}}), handle,
                     [&](sim::GpioChip& chip) { return chip.read(handle, gpio); });
}

int lgGpioWrite(int handle, int gpio, int level) {
  return on_gpiochip("lgGpioWrite",
                     describe({{"handle", handle}, {"gpio", gpio}, {"level", level}}), handle,
                     [&](sim::GpioChip& chip) { return chip.write(handle, gpio, level); });
}

// Bus, address and flags are not checked here: they go to the board as given, and its result is
// both logged and returned.
int lgI2cOpen(int i2cDev, int i2cAddr, int i2cFlags) {
  sim::board().touch();
  return logged("lgI2cOpen", describe({{"bus", i2cDev}, {"addr", i2cAddr}, {"flags", i2cFlags}}),
                sim::board().open_i2c(i2cDev, i2cAddr, i2cFlags));
}

int lgI2cClose(int handle) {
  sim::board().touch();
  return logged("lgI2cClose", describe({{"handle", handle}}), sim::board().close_i2c(handle));
}

int lgI2cReadByteData(int handle, int i2cReg) {
  // Parameters are checked before the handle, so a bad register on a bad handle answers
  // LG_BAD_I2C_PARAM, and no transfer takes place.
  if (!is_byte(i2cReg)) return logged("lgI2cReadByteData", "", LG_BAD_I2C_PARAM);
  // The byte widens to 0..255, so data cannot be mistaken for an error code, which is negative.
  return read_register("lgI2cReadByteData", handle, i2cReg, 1,
                       [](const std::vector<uint8_t>& bytes) { return int{bytes[0]}; });
}

// A device that answers 34 then 12 (hex) gives 0x34 | 0x12 << 8 = 0x1234; the shift binds tighter
// than the or.
int lgI2cReadWordData(int handle, int i2cReg) {
  if (!is_byte(i2cReg)) return logged("lgI2cReadWordData", "", LG_BAD_I2C_PARAM);
  // SMBus words travel low byte first.
  return read_register("lgI2cReadWordData", handle, i2cReg, 2,
                       [](const std::vector<uint8_t>& bytes) { return bytes[0] | bytes[1] << 8; });
}

int lgI2cWriteByteData(int handle, int i2cReg, int byteVal) {
  if (!is_byte(i2cReg) || !is_byte(byteVal))
    return logged("lgI2cWriteByteData", "", LG_BAD_I2C_PARAM);
  return write("lgI2cWriteByteData", handle,
               {static_cast<uint8_t>(i2cReg), static_cast<uint8_t>(byteVal)});
}

int lgI2cWriteWordData(int handle, int i2cReg, int wordVal) {
  if (!is_byte(i2cReg) || wordVal < 0 || wordVal > 0xFFFF)
    return logged("lgI2cWriteWordData", "", LG_BAD_I2C_PARAM);
  // Low byte first, as in the word read: 0x1234 goes out as 34 12 after the register, the first
  // cast dropping the high byte.
  return write("lgI2cWriteWordData", handle,
               {static_cast<uint8_t>(i2cReg), static_cast<uint8_t>(wordVal),
                static_cast<uint8_t>(wordVal >> 8)});
}

int lgI2cWriteDevice(int handle, const char *txBuf, int count) {
  // The library's limit for one plain write.
  constexpr int kMaxDeviceCount = 8192;
  // Must come before the copy below, which reads count bytes from txBuf.
  if (!txBuf || count < 1 || count > kMaxDeviceCount)
    return logged("lgI2cWriteDevice", "", LG_BAD_I2C_PARAM);
  // Length comes from count, not from a terminator, so zero bytes are sent like others. No
  // register is added: the first byte is whatever the caller put there.
  const auto* bytes = reinterpret_cast<const uint8_t*>(txBuf);
  return write("lgI2cWriteDevice", handle, std::vector<uint8_t>(bytes, bytes + count));
}

int lgI2cReadI2CBlockData(int handle, int i2cReg, char *rxBuf, int count) {
  // An I2C block transfer carries at most 32 bytes.
  constexpr int kMaxBlockCount = 32;
  if (!is_byte(i2cReg) || !rxBuf || count < 1 || count > kMaxBlockCount)
    return logged("lgI2cReadI2CBlockData", "", LG_BAD_I2C_PARAM);
  return read_register("lgI2cReadI2CBlockData", handle, i2cReg, static_cast<size_t>(count),
                       [&](const std::vector<uint8_t>& bytes) {
                         // A device fills a read with exactly the requested length, so this copies
                         // count bytes. On a failed transfer the callback does not run and rxBuf
                         // keeps its old contents.
                         std::memcpy(rxBuf, bytes.data(), bytes.size());
                         return count;
                       });
}

void lguSleep(double sleepSecs) {
  auto& board = sim::board();
  if (board.trace().enabled()) {
    char seconds[32];
    std::snprintf(seconds, sizeof seconds, "%.6f", sleepSecs);
    // Logged before the sleep, so the entry bears the time at which the sleep starts.
    board.trace().add({board.clock().now_ns(), "lguSleep", seconds, -1, {}, 0});
  }
  board.sleep(sleepSecs);
}

uint64_t lguTimestamp(void) { return sim::board().unix_ns(); }

const char *lguErrorText(int error) {
  // Values not listed, positive results included, fall to the default text, so the caller gets a
  // valid string for every int.
  switch (error) {
    case LG_OKAY: return "No error";
    case LG_BAD_HANDLE: return "unknown handle";
    case LG_I2C_OPEN_FAILED: return "can't open I2C device";
    case LG_BAD_I2C_BUS: return "bad I2C bus";
    case LG_BAD_I2C_ADDR: return "bad I2C address";
    case LG_BAD_I2C_FLAGS: return "bad I2C open flags";
    case LG_BAD_I2C_PARAM: return "bad I2C parameter";
    case LG_I2C_WRITE_FAILED: return "I2C write failed";
    case LG_I2C_READ_FAILED: return "I2C read failed";
    case LG_BAD_GPIO_NUMBER: return "bad GPIO number";
    case LG_BAD_WRITE: return "write failed";
    case LG_CANNOT_OPEN_CHIP: return "can not open gpiochip";
    case LG_GPIO_BUSY: return "GPIO busy";
    case LG_GPIO_NOT_ALLOCATED: return "GPIO not allocated";
    case LG_NOT_A_GPIOCHIP: return "not a gpiochip";
    case LG_BAD_GPIOCHIP: return "bad gpiochip";
    default: return "unknown error code";
  }
}

}  // extern "C"
