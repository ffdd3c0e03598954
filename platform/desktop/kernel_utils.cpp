// UtilsForKernel on the desktop: the published MT19937 generator.
#include <string.h>

#include "platform/desktop/kernel_sim.h"
#include "platform/desktop/kernel_sim_parts.h"
#include "platform/psp_kernel.h"

namespace kernel_sim {
namespace {

// MT19937 parameters.
const int kStateWords = 624;
const int kShiftWords = 397;
const uint32_t kMatrixA = 0x9908B0DFu;
const uint32_t kUpperMask = 0x80000000u;
const uint32_t kLowerMask = 0x7FFFFFFFu;
const uint32_t kInitMultiplier = 1812433253u;
const uint32_t kTemperB = 0x9D2C5680u;
const uint32_t kTemperC = 0xEFC60000u;

struct UtilsState {
  bool overrideSeed = false;
  uint32_t seedOverride = 0;
  uint32_t lastSeed = 0;
};

UtilsState& Utils() {
  static UtilsState state;
  return state;
}

// The published recurrence, in three runs so that no index wraps and
// without a branch on the low bit: the same outputs, several times faster.
// Twisting and tempering serve one word (uint32_t) or four at a time
// (Words, where the compiler has vectors of them) alike.
template <typename W>
inline W TwistWord(W current, W next, W far) {
  W y = (current & kUpperMask) | (next & kLowerMask);
  return far ^ (y >> 1) ^ (kMatrixA & (0u - (y & 1u)));
}

template <typename W>
inline W Temper(W y) {
  y ^= y >> 11;
  y ^= (y << 7) & kTemperB;
  y ^= (y << 15) & kTemperC;
  y ^= y >> 18;
  return y;
}

typedef uint32_t Words __attribute__((vector_size(16)));
const int kWordsPerVector = 4;

inline Words LoadWords(const uint32_t* at) {
  Words w;
  memcpy(&w, at, sizeof w);
  return w;
}
inline void StoreWords(uint32_t* at, Words w) { memcpy(at, &w, sizeof w); }

// The outputs of the last block twisted, tempered together, beside the state
// words they came from: an output is taken from here while its state word
// is still the one it was tempered from, so the result is that of tempering
// the word itself, whatever happened to the context in between.
struct TemperedBlock {
  uint32_t from[kStateWords];
  uint32_t output[kStateWords];
};

TemperedBlock& Tempered() {
  static TemperedBlock block;
  return block;
}

void Twist(Mt19937Context* context) {
  uint32_t* mt = context->state;
  int i = 0;
  // The first run reads words ahead of the one it writes; the second reads
  // words 227 behind, written already in this pass: four at a time either way.
  for (; i + kWordsPerVector <= kStateWords - kShiftWords; i += kWordsPerVector)
    StoreWords(mt + i, TwistWord(LoadWords(mt + i), LoadWords(mt + i + 1), LoadWords(mt + i + kShiftWords)));
  for (; i < kStateWords - kShiftWords; ++i) mt[i] = TwistWord(mt[i], mt[i + 1], mt[i + kShiftWords]);
  for (; i + kWordsPerVector <= kStateWords - 1; i += kWordsPerVector)
    StoreWords(mt + i, TwistWord(LoadWords(mt + i), LoadWords(mt + i + 1),
                                  LoadWords(mt + i + kShiftWords - kStateWords)));
  for (; i < kStateWords - 1; ++i) mt[i] = TwistWord(mt[i], mt[i + 1], mt[i + kShiftWords - kStateWords]);
  mt[kStateWords - 1] = TwistWord(mt[kStateWords - 1], mt[0], mt[kShiftWords - 1]);
  context->count = 0;
  TemperedBlock& block = Tempered();
  for (int k = 0; k < kStateWords; k += kWordsPerVector) {
    Words words = LoadWords(mt + k);
    StoreWords(block.from + k, words);
    StoreWords(block.output + k, Temper(words));
  }
}

}  // namespace

void ResetUtils() { Utils() = UtilsState(); }

void SetSeedOverride(uint32_t seed) {
  Utils().overrideSeed = true;
  Utils().seedOverride = seed;
}
void ClearSeedOverride() { Utils().overrideSeed = false; }
uint32_t LastSeedUsed() { return Utils().lastSeed; }

}  // namespace kernel_sim

using namespace kernel_sim;

extern "C" int sceKernelUtilsMt19937Init(Mt19937Context* context, uint32_t seed) {
  if (Utils().overrideSeed) seed = Utils().seedOverride;
  Utils().lastSeed = seed;
  context->state[0] = seed;
  for (int i = 1; i < kStateWords; ++i) {
    uint32_t previous = context->state[i - 1];
    context->state[i] = kInitMultiplier * (previous ^ (previous >> 30)) + static_cast<uint32_t>(i);
  }
  context->count = kStateWords;  // the first output twists the state
  return 0;
}

extern "C" uint32_t sceKernelUtilsMt19937UInt(Mt19937Context* context) {
  if (context->count >= static_cast<uint32_t>(kStateWords)) Twist(context);
  uint32_t at = context->count++;
  uint32_t y = context->state[at];
  const TemperedBlock& block = Tempered();
  return block.from[at] == y ? block.output[at] : Temper(y);
}
