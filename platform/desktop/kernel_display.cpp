// sceDisplay_driver and sceCtrl_driver on the desktop: a video memory array,
// the frame buffer shown from it, and a settable Buttons word.
#include <string.h>

#include "platform/desktop/kernel_sim.h"
#include "platform/desktop/kernel_sim_parts.h"
#include "platform/psp_kernel.h"

namespace kernel_sim {
namespace {

const int kDefaultPixelFormat = 3;
const int kDefaultBufferWidth = 512;

uint8_t gVideoMemory[kVideoMemorySize];

// The initialisers here are the start state; ResetDisplay gets back to it by assigning a fresh
// object.
struct DisplayState {
  uint32_t frameBufferOffset = 0;
  int pixelFormat = kDefaultPixelFormat;
  int bufferWidth = kDefaultBufferWidth;
  bool noFrameBuffer = false;
};

struct CtrlState {
  uint32_t buttons = 0;
  // Counts calls, not records filled, and doubles as the clock for the records' time stamps.
  int reads = 0;
  ButtonReadHook hook;
};

DisplayState& Display() {
  static DisplayState state;
  return state;
}

CtrlState& Ctrl() {
  static CtrlState state;
  return state;
}

}  // namespace

void ResetDisplay() {
  // The pixels live outside DisplayState, so assigning a new state alone would leave the old
  // picture in place.
  memset(gVideoMemory, 0, sizeof(gVideoMemory));
  Display() = DisplayState();
}

void ResetCtrl() { Ctrl() = CtrlState(); }

uint8_t* VideoMemory() { return gVideoMemory; }

bool SetFrameBufferOffset(uint32_t offset) {
  // The highest accepted offset is 2097152 - 557056 = 1540096. Subtracting the constants, rather
  // than adding to offset, keeps a huge offset from wrapping past the check.
  if (offset > kVideoMemorySize - kLargestFrameBufferBytes) return false;
  Display().frameBufferOffset = offset;
  return true;
}
uint32_t FrameBufferOffset() { return Display().frameBufferOffset; }
uint8_t* FrameBuffer() { return gVideoMemory + Display().frameBufferOffset; }
void SetPixelFormat(int format) { Display().pixelFormat = format; }
void SetBufferWidth(int width) { Display().bufferWidth = width; }
void SetNoFrameBuffer(bool none) { Display().noFrameBuffer = none; }

void SetButtons(uint32_t buttons) { Ctrl().buttons = buttons; }
uint32_t Buttons() { return Ctrl().buttons; }
void SetButtonReadHook(ButtonReadHook hook) { Ctrl().hook = std::move(hook); }
int ButtonReadCount() { return Ctrl().reads; }

}  // namespace kernel_sim

using namespace kernel_sim;

extern "C" int sceDisplayGetFrameBuf(void** address, int* bufferWidth, int* pixelFormat,
                                     int* scratch) {
  (void)scratch;
  const DisplayState& display = Display();
  // With no frame buffer only the address turns null; width and format are still filled in and the
  // call still returns 0.
  if (address) *address = display.noFrameBuffer ? nullptr : FrameBuffer();
  if (bufferWidth) *bufferWidth = display.bufferWidth;
  if (pixelFormat) *pixelFormat = display.pixelFormat;
  return 0;
}

extern "C" int sceCtrlPeekBufferPositive(CtrlRecord* record, int count) {
  CtrlState& ctrl = Ctrl();
  // Counted before the hook runs, so a hook that asks ButtonReadCount sees this read included.
  ++ctrl.reads;
  if (ctrl.hook) ctrl.hook();
  // A count of zero or less fills no record, yet the read was counted and the hook has run.
  for (int i = 0; i < count; ++i) {
    memset(&record[i], 0, sizeof(CtrlRecord));
    // Records filled by one call share a stamp; the first read after a reset gives 1.
    record[i].timeStamp = static_cast<uint32_t>(ctrl.reads);
    record[i].buttons = ctrl.buttons;
    // 128 is the middle of the 0 to 255 axis range: the stick at rest.
    record[i].analogX = 128;
    record[i].analogY = 128;
  }
  return count;
}
