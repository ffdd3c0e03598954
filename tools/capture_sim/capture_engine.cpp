/*
 * Keeps a table from engine names to factory functions, and creates the engine that the options
 * name.
 */
#include "tools/capture_sim/capture_engine.h"

#include <map>

namespace capture_sim {
namespace {

// Built on first use, so static initializers in other libraries can register in whatever order
// they run.
std::map<std::string, EngineFactory>& Registry() {
  static std::map<std::string, EngineFactory> engines = {{"native", &CreateNativeEngine}};
  return engines;
}

}  // namespace

bool RegisterCaptureEngine(const char* name, EngineFactory factory) {
  // Registering a name again replaces its factory.
  Registry()[name] = factory;
  return true;
}

std::unique_ptr<CaptureEngine> CreateCaptureEngine(const SimOptions& options,
                                                   std::string* error) {
  auto found = Registry().find(options.engine);
  if (found == Registry().end()) {
    *error = "engine '" + options.engine + "' is not built into this capture-sim";
    return nullptr;
  }
  return found->second(options);
}

}  // namespace capture_sim
