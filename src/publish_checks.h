// The publisher's view of each chip beyond the fault tracking: its identity at set-up (one stderr
// line for each chip absent or of another kind) and what each cycle's samples tell of it.
#ifndef ENVMON_PUBLISH_CHECKS_H_
#define ENVMON_PUBLISH_CHECKS_H_

#include "Sensor_Sample_Cycle.h"
#include "sample_checks.h"

namespace publisher {

// The BME280's physical range after compensation: 300 to 1100 hPa, -40 to 85 degrees C, 0 to
// 100 %RH.
bool Bme280InRange(double pressure_hpa, double temperature_c, double humidity_pct);

// Reads each chip's identity once the set-up has run: a chip that does not answer is absent, one
// that answers another part's identity wrong_chip, each for the run and told on stderr in one
// line; one whose identity reads stuck or garbled is stuck or failing until it reads right.
ChipStates IdentitiesAtSetUp();

// Reads again the identity of each chip that is not yet identified; one that now reads right is
// judged from its samples on.
void RecheckIdentities(SampleChecks& checks);

// One cycle's samples as the checks take them.
CycleSamples SamplesOf(const Sensor_Sample_Readings& readings);

}  // namespace publisher

#endif  // ENVMON_PUBLISH_CHECKS_H_
