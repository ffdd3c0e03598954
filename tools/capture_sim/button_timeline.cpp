/*
 * Turns timeline text into a list of timed button masks and answers which buttons are held at a
 * given time. Load reads a file and hands its text to Parse, which splits each line into a time
 * and a button word and passes the word to ParseButtons. Parse keeps the changes in time order,
 * and ButtonsAt relies on that order.
 */
#include "tools/capture_sim/button_timeline.h"

#include <ctype.h>

#include <fstream>
#include <sstream>

#include "module/core/capture_settings.h"
#include "tools/printable_text.h"

namespace capture_sim {
namespace {

const char kButtonPrefix[] = "PSP_CTRL_";

// Dropping "\r" as well lets files with Windows line ends parse like the others.
std::string Trim(const std::string& text) {
  size_t begin = text.find_first_not_of(" \t\r");
  if (begin == std::string::npos) return "";
  size_t end = text.find_last_not_of(" \t\r");
  return text.substr(begin, end - begin + 1);
}

// At most eight digits are taken, so the value fits in 32 bits. A bare "0x" keeps its "x" and
// fails the digit test. The mask is written only on success.
bool ParseHexMask(const std::string& word, uint32_t* mask) {
  std::string digits = word;
  if (digits.size() > 2 && digits[0] == '0' && (digits[1] == 'x' || digits[1] == 'X')) {
    digits = digits.substr(2);
  }
  if (digits.empty() || digits.size() > 8) return false;
  uint32_t value = 0;
  for (char c : digits) {
    if (!isxdigit(static_cast<unsigned char>(c))) return false;
    value = value * 16 + static_cast<uint32_t>(isdigit(static_cast<unsigned char>(c))
                                                   ? c - '0'
                                                   : tolower(static_cast<unsigned char>(c)) - 'a' + 10);
  }
  *mask = value;
  return true;
}

bool ParseButtonName(const std::string& word, uint32_t* bit) {
  for (int i = 0; i < kButtonNameCount; ++i) {
    std::string name = kButtonNames[i].name;
    // sizeof counts the closing zero byte, hence the - 1. Every name in the table must be at least
    // as long as the prefix, or substr throws.
    std::string shortName = name.substr(sizeof(kButtonPrefix) - 1);
    if (word == name || word == shortName) {
      *bit = kButtonNames[i].bit;
      return true;
    }
  }
  return false;
}

}  // namespace

bool ParseButtons(const std::string& text, uint32_t* buttons) {
  std::string word = Trim(text);
  if (word.empty()) return false;
  // Hex is tried first, so a word of one to eight hex digits is a mask even if a button had that
  // name.
  if (ParseHexMask(word, buttons)) return true;
  // Gathered apart from the result, so a bad name leaves the caller's value alone.
  uint32_t mask = 0;
  std::stringstream names(word);
  std::string name;
  while (std::getline(names, name, '+')) {
    uint32_t bit = 0;
    if (!ParseButtonName(Trim(name), &bit)) return false;
    mask |= bit;
  }
  // A trailing "+" leaves an empty last name that getline does not return.
  if (word.back() == '+') return false;
  *buttons = mask;
  return true;
}

bool ButtonTimeline::Load(const std::string& path, std::string* error) {
  std::ifstream file(path, std::ios::binary);
  if (!file) {
    *error = path + ": cannot read the button timeline";
    return false;
  }
  std::stringstream text;
  text << file.rdbuf();
  return Parse(text.str(), path, error);
}

bool ButtonTimeline::Parse(const std::string& text, const std::string& name, std::string* error) {
  // Earlier changes are dropped even if the new text turns out bad; after a failure the list holds
  // the lines before the bad one.
  changes_.clear();
  std::stringstream lines(text);
  std::string line;
  int number = 0;
  while (std::getline(lines, line)) {
    ++number;
    std::string content = Trim(line);
    if (content.empty() || content[0] == '#') continue;
    auto fail = [&](const std::string& why) {
      *error = name + ":" + std::to_string(number) + ": " + why + ": \"" + PrintableText(content) + "\"";
      return false;
    };
    size_t split = content.find_first_of(" \t");
    if (split == std::string::npos) return fail("expected TIME_MS BUTTONS");
    std::string time = content.substr(0, split);
    uint64_t timeMs = 0;
    for (char c : time) {
      // The limit is tested before each digit is added, so the multiplication below cannot
      // overflow.
      if (!isdigit(static_cast<unsigned char>(c)) || timeMs > UINT64_MAX / 10 / 1000) {
        return fail("bad time");
      }
      timeMs = timeMs * 10 + static_cast<uint64_t>(c - '0');
    }
    // Equal times are allowed; ButtonsAt then gives the buttons of the later line.
    if (!changes_.empty() && timeMs < changes_.back().timeMs) {
      return fail("time goes back");
    }
    uint32_t buttons = 0;
    if (!ParseButtons(content.substr(split + 1), &buttons)) return fail("bad buttons");
    changes_.push_back({timeMs, buttons});
  }
  return true;
}

// No buttons are held before the first change. With changes at 100 and 200 ms, time 150 gives the
// buttons set at 100, and time 200 gives those set at 200.
uint32_t ButtonTimeline::ButtonsAt(uint64_t timeMs) const {
  uint32_t buttons = 0;
  for (const ButtonChange& change : changes_) {
    if (change.timeMs > timeMs) break;
    buttons = change.buttons;
  }
  return buttons;
}

}  // namespace capture_sim
