// The operating-system check on arbitrary /etc/issue bytes: never reads past its word buffer,
// always answers 82, 74 or -1.
#include <cstdio>
#include <cstdlib>

#include "DEV_Config.h"
#include "memory_file.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  MemoryFile issue(data, size);
  const int result = DEV_Equipment_Testing_File(issue.path());
  if (result != 82 && result != 74 && result != -1) std::abort();
  return 0;
}
