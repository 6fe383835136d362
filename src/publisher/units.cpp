#include "units.h"

namespace publisher {

double AccelerationG(int16_t count) { return count / kAccelCountsPerG; }

double RotationDps(int16_t count) { return count / kGyroCountsPerDps; }

double MagneticMicrotesla(int16_t count) { return count * kMagMicroteslaPerCount; }

}  // namespace publisher
