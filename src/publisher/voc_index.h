// The VOC index: the SGP40's raw signal turned into a number from 1 to 500, where 100 is the
// average air of the past hours (the learning time constant is 12 h), above 100 more VOCs than
// usual, below 100 fewer. A pure core: the whole learning state is one struct, one call per
// sample, no clock (each call is taken to be one sampling interval after the previous one).
//
// Everything is single precision, as the published algorithm is: the same float operations in
// the same order give its output sample for sample.
#pragma once

#include <cstdint>

namespace publisher {

// The process's output during the initial blackout (the first 45 s): the index is not available.
inline constexpr int32_t kVocIndexNotAvailable = 0;

// A restored learning state is only trusted after an interruption of at most this long.
inline constexpr int64_t kVocLearningMaxAgeSeconds = 10 * 60;

// What survives a restart: the learnt mean of the raw signal (minus 20000) and its spread.
struct VocLearning {
  float mean = 0.0f;
  float std = 0.0f;
};

// The algorithm's state. Fields are public for inspection; change them only through the
// functions below.
struct VocIndexState {
  // Fixed at initialisation.
  float dt = 0.0f;       // sampling interval, s
  float gm_long = 0.0f;  // long-term and initial learning gammas of the mean and the variance
  float gv_long = 0.0f;
  float gm_init = 0.0f;
  float gv_init = 0.0f;
  float a1 = 0.0f;  // fast and slow coefficients of the adaptive lowpass
  float a2 = 0.0f;

  float t_blk = 0.0f;  // blackout clock, s
  float s = 0.0f;      // last accepted raw value minus 20000 (0 until one is accepted)
  float idx = 0.0f;    // current index, unrounded

  // Mean and variance estimator.
  bool est_ready = false;
  float mean = 0.0f;  // relative to offset
  float offset = 0.0f;
  float std = 0.0f;
  float gm = 0.0f;
  float gv = 0.0f;
  float t_gamma = 0.0f;   // learning clock, s
  float t_gate = 0.0f;    // gating clock, s
  float gate_min = 0.0f;  // freeze counter, minutes

  // The learnt mean and std as of the previous sample, for the MOX model.
  float mox_mean = 0.0f;
  float mox_std = 0.0f;

  // Adaptive lowpass: fast, slow and output states.
  bool lp_ready = false;
  float x1 = 0.0f;
  float x2 = 0.0f;
  float x3 = 0.0f;
};

// A fresh state for samples `sampling_interval_s` apart (positive).
VocIndexState VocIndexInit(float sampling_interval_s);

// One sample: the raw signal (valid when 0 < raw < 65000; other values repeat the last valid one).
// Returns kVocIndexNotAvailable during the blackout, 1..500 afterwards.
int32_t VocIndexProcess(VocIndexState& state, int32_t raw);

// Whether the learning may be saved: after 3 h of learning (at once after a restore).
bool VocIndexMaySave(const VocIndexState& state);

VocLearning VocIndexLearning(const VocIndexState& state);

// Continues a saved learning: call on a fresh state, before its first sample. The blackout
// still happens; after it the index starts from the learnt mean with long-term learning.
void VocIndexRestore(VocIndexState& state, VocLearning learning);

}  // namespace publisher
