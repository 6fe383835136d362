// The drivers print what they find; a fuzzer runs them millions of times, so their words go to
// /dev/null and libFuzzer's own report stays readable on standard error.
#include <cstdio>

extern "C" int LLVMFuzzerInitialize(int*, char***) {
  if (!std::freopen("/dev/null", "w", stdout)) return 1;
  return 0;
}
