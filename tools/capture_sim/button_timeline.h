// The buttons held over simulated time, read from a timeline file.
#pragma once

#include <stdint.h>

#include <string>
#include <vector>

namespace capture_sim {

struct ButtonChange {
  uint64_t timeMs;
  uint32_t buttons;
};

// One change per line, "TIME_MS BUTTONS". BUTTONS is 0, a hex mask (with or
// without "0x") or button names of the configuration joined by "+", with or
// without their "PSP_CTRL_" prefix. Blank lines and lines starting with "#"
// are skipped. Times may not go back.
class ButtonTimeline {
 public:
  // False with a message "FILE:LINE: ..." when the file cannot be read or a
  // line is not understood.
  bool Load(const std::string& path, std::string* error);
  bool Parse(const std::string& text, const std::string& name, std::string* error);

  // The buttons held at that time: those of the last change at or before it.
  uint32_t ButtonsAt(uint64_t timeMs) const;
  const std::vector<ButtonChange>& Changes() const { return changes_; }

 private:
  std::vector<ButtonChange> changes_;
};

// Reads BUTTONS as above. False when a word is not understood.
bool ParseButtons(const std::string& text, uint32_t* buttons);

}  // namespace capture_sim
