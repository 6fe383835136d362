/*
 * Turns raw readings into an index of how far each lies from a learnt mean and deviation.
 * VocIndexInit derives the step constants from the sampling interval; each VocIndexProcess call
 * then scores the reading against the learning so far, smooths the score, and only afterwards lets
 * the estimator learn from it. The smoothed index feeds back, since a high one slows that
 * learning. All state lives in the caller's VocIndexState, and the constants hold only if calls
 * come at the interval given to VocIndexInit.
 */
#include "voc_index.h"

#include <cmath>

namespace publisher {
namespace {

constexpr float kBlackout = 45.0f;
constexpr int32_t kSrawMin = 20000;
constexpr int32_t kRawValidAbove = 0;
constexpr int32_t kRawValidBelow = 65000;
constexpr int32_t kSrawSpan = 32767;
constexpr float kIndexGain = 230.0f;
constexpr float kStdInitial = 50.0f;
constexpr float kStdBonus = 220.0f;
constexpr float kTauMeanHours = 12.0f;
constexpr float kTauVarHours = 12.0f;
constexpr float kTauInitMean = 20.0f;
constexpr float kTauInitVar = 2500.0f;
constexpr float kInitDurMean = 2700.0f;
constexpr float kInitDurVar = 5220.0f;
constexpr float kInitTrans = 0.01f;
constexpr float kGateThr = 340.0f;
constexpr float kGateThrInit = 510.0f;
constexpr float kGateTrans = 0.09f;
constexpr float kGateMaxMinutes = 180.0f;
constexpr float kGateMaxRatio = 0.3f;
constexpr float kG = 64.0f;
constexpr float kGm = 8.0f;
constexpr float kUptimeCap = 32767.0f;
constexpr float kRecentre = 100.0f;
constexpr float kStdKnee = 1440.0f;
constexpr float kSigL = 500.0f;
constexpr float kSigK = -0.0065f;
constexpr float kSigX0 = 213.0f;
constexpr float kLpFast = 20.0f;
constexpr float kLpSlow = 500.0f;
constexpr float kLpAlpha = -0.2f;
constexpr float kRestoreUptime = 10800.0f;

// Falls from 1 to 0 as v passes x0; saturates instead of overflowing expf.
float EstimatorSigmoid(float v, float x0, float k) {
  const float z = k * (v - x0);
  if (z < -50.0f) return 1.0f;
  if (z > 50.0f) return 0.0f;
  return 1.0f / (1.0f + expf(z));
}

// Negated, so a reading below the mean scores above 0. With a deviation of 50, one 270 below the
// mean gives 230.
float MoxModel(const VocIndexState& st) {
  return ((st.s - st.mox_mean) / (-1.0f * (st.mox_std + kStdBonus))) * kIndexGain;
}

// With the index offset at its default of 100 the published sigmoid's two branches (m >= 0 with a
// shift of (500 - 5 * 100) / 4 = 0, m < 0 scaled by 100 / 100) are both exactly 500 / (1 + e^x).
float IndexSigmoid(float m) {
  // A reading at its mean has m = 0, so x is about 1.38 and the index about 100.
  const float x = kSigK * (m - kSigX0);
  if (x < -50.0f) return kSigL;
  if (x > 50.0f) return 0.0f;
  return kSigL / (1.0f + expf(x));
}

float AdaptiveLowpass(VocIndexState& st, float v) {
  if (!st.lp_ready) {
    st.x1 = v;
    st.x2 = v;
    st.x3 = v;
    st.lp_ready = true;
  }
  st.x1 = (1.0f - st.a1) * st.x1 + st.a1 * v;
  st.x2 = (1.0f - st.a2) * st.x2 + st.a2 * v;
  // The gap between the fast and the slow average sets the smoothing: no gap gives a tau of 500 s,
  // a gap of 10 about 85 s, so a real change passes quickly while noise is damped.
  const float f = expf(kLpAlpha * fabsf(st.x1 - st.x2));
  const float tau = (kLpSlow - kLpFast) * f + kLpFast;
  const float a3 = st.dt / (st.dt + tau);
  st.x3 = (1.0f - a3) * st.x3 + a3 * v;
  return st.x3;
}

// The gammas in force for this step, with the gating of learning while the index is high.
void UpdateGammas(VocIndexState& st) {
  const float cap = kUptimeCap - st.dt;
  if (st.t_gamma < cap) st.t_gamma += st.dt;
  if (st.t_gate < cap) st.t_gate += st.dt;

  // The mean learns fast at first and falls back to its long gamma around 2700 s of learning.
  const float p_m = EstimatorSigmoid(st.t_gamma, kInitDurMean, kInitTrans);
  const float g_m = st.gm_long + (st.gm_init - st.gm_long) * p_m;
  const float thr_m =
      kGateThr + (kGateThrInit - kGateThr) * EstimatorSigmoid(st.t_gate, kInitDurMean, kInitTrans);
  const float q_m = EstimatorSigmoid(st.idx, thr_m, kGateTrans);
  st.gm = q_m * g_m;

  const float p_v = EstimatorSigmoid(st.t_gamma, kInitDurVar, kInitTrans);
  // The difference of the two sigmoids is near 1 only between about 2700 s and 5220 s, so the
  // deviation learns fast only once the mean has settled.
  const float g_v = st.gv_long + (st.gv_init - st.gv_long) * (p_v - p_m);
  const float thr_v =
      kGateThr + (kGateThrInit - kGateThr) * EstimatorSigmoid(st.t_gate, kInitDurVar, kInitTrans);
  const float q_v = EstimatorSigmoid(st.idx, thr_v, kGateTrans);
  st.gv = q_v * g_v;

  // Counts minutes of gated learning: up by 1 a minute when fully gated, down by 0.3 when open.
  // Past 180, t_gate restarts, which lifts the thresholds from 340 towards 510 so that a lasting
  // high level can be learnt.
  st.gate_min = st.gate_min +
                (st.dt / 60.0f) * ((1.0f - q_m) * (1.0f + kGateMaxRatio) - kGateMaxRatio);
  if (st.gate_min < 0.0f) st.gate_min = 0.0f;
  if (st.gate_min > kGateMaxMinutes) st.t_gate = 0.0f;
}

void EstimatorStep(VocIndexState& st) {
  if (!st.est_ready) {
    st.est_ready = true;
    st.offset = st.s;
    st.mean = 0.0f;
    return;
  }
  // Moves the mean into the offset; their sum, which the index uses, stays the same.
  if (st.mean >= kRecentre || st.mean <= -kRecentre) {
    st.offset = st.offset + st.mean;
    st.mean = 0.0f;
  }
  const float u = st.s - st.offset;
  UpdateGammas(st);
  const float d = (u - st.mean) / kG;
  const float c = st.std + fabsf(d);
  float k = 1.0f;
  if (c > kStdKnee) k = (c / kStdKnee) * (c / kStdKnee);
  // k cancels out: with g = gv / 64 and e = u - mean, this is sqrt((1 - g) * std^2 + g * (1 - g) *
  // e^2).
  st.std = sqrtf(k * (kG - st.gv)) * sqrtf(st.std * (st.std / (kG * k)) + ((st.gv * d) / k) * d);
  st.mean = st.mean + (st.gm * d) / kGm;
}

}  // namespace

VocIndexState VocIndexInit(float sampling_interval_s) {
  VocIndexState st;
  const float dt = sampling_interval_s;
  const float dt_hours = dt / 3600.0f;
  st.dt = dt;
  // The factors kG and kGm undo the divisions in EstimatorStep, leaving a plain weight of dt /
  // (tau + dt).
  st.gm_long = ((kGm * kG) * dt_hours) / (kTauMeanHours + dt_hours);
  st.gv_long = (kG * dt_hours) / (kTauVarHours + dt_hours);
  st.gm_init = ((kGm * kG) * dt) / (kTauInitMean + dt);
  st.gv_init = (kG * dt) / (kTauInitVar + dt);
  st.a1 = dt / (kLpFast + dt);
  st.a2 = dt / (kLpSlow + dt);
  st.std = kStdInitial;
  st.mox_mean = st.offset + st.mean;
  st.mox_std = st.std;
  return st;
}

int32_t VocIndexProcess(VocIndexState& st, int32_t raw) {
  if (st.t_blk <= kBlackout) {
    st.t_blk = st.t_blk + st.dt;
  } else {
    // A reading outside these bounds leaves st.s as it was, so the last good one is used again.
    if (raw > kRawValidAbove && raw < kRawValidBelow) {
      // The clamp keeps st.s from 1 to 32767, so any accepted reading passes the st.s > 0 test
      // below.
      if (raw < kSrawMin + 1) raw = kSrawMin + 1;
      if (raw > kSrawMin + kSrawSpan) raw = kSrawMin + kSrawSpan;
      st.s = static_cast<float>(raw - kSrawMin);
    }
    st.idx = AdaptiveLowpass(st, IndexSigmoid(MoxModel(st)));
    if (st.idx < 0.5f) st.idx = 0.5f;
    if (st.s > 0.0f) {
      EstimatorStep(st);
      st.mox_mean = st.offset + st.mean;
      st.mox_std = st.std;
    }
  }
  return static_cast<int32_t>(st.idx + 0.5f);
}

// Only time spent in estimator steps counts; a restored state qualifies at once.
bool VocIndexMaySave(const VocIndexState& st) { return st.t_gamma >= kRestoreUptime; }

VocLearning VocIndexLearning(const VocIndexState& st) {
  return VocLearning{.mean = st.offset + st.mean, .std = st.std};
}

// The learnt mean goes in whole, so st.offset must still be zero, or it would be counted twice.
// est_ready keeps the first step from replacing the mean with its own reading, and the restored
// t_gamma is past both fast phases.
void VocIndexRestore(VocIndexState& st, VocLearning learning) {
  st.mean = learning.mean;
  st.std = learning.std;
  st.t_gamma = kRestoreUptime;
  st.est_ready = true;
  st.mox_mean = st.offset + st.mean;
  st.mox_std = st.std;
  st.s = learning.mean;
}

}  // namespace publisher
