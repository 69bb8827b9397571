/*
 * Reads the CPUID feature bits into one static structure on first use and answers each query from
 * it; on other processor families the flags keep their false defaults.
 */
#include "platform/Cpu.h"

#if defined(__x86_64__) || defined(__i386__)
#include <cpuid.h>
#endif

namespace platform {

namespace {
struct CpuFeatures {
  bool sse41 = false, ssse3 = false, pclmul = false, aes = false, sha = false;
  CpuFeatures() {
#if defined(__x86_64__) || defined(__i386__)
    unsigned a = 0, b = 0, c = 0, d = 0;
    // The call returns 0 when the processor does not offer the leaf, and the flags then stay
    // false.
    if (__get_cpuid(1, &a, &b, &c, &d)) {
      sse41 = (c & bit_SSE4_1) != 0;
      pclmul = (c & bit_PCLMUL) != 0;
      aes = (c & bit_AES) != 0;
      ssse3 = (c & bit_SSSE3) != 0;
    }
    if (__get_cpuid_count(7, 0, &a, &b, &c, &d)) sha = (b & bit_SHA) != 0;
#endif
  }
};

const CpuFeatures& Features() {
  // Initialised once even when several threads arrive together, as the language guarantees for
  // local statics.
  static const CpuFeatures features;
  return features;
}
}  // namespace

bool CpuHasCarrylessMultiply() { return Features().pclmul && Features().sse41; }
bool CpuHasAesRounds() { return Features().aes && Features().sse41; }
bool CpuHasSha1Rounds() { return Features().sha && Features().ssse3 && Features().sse41; }

}  // namespace platform
