/*
 * Keeps the program's name in one function-local string that getter and setter share.
 */
#include "common/program.h"

namespace vintrel {
namespace {

std::string& Name() {
  static std::string name = "vintrel";
  return name;
}

}  // namespace

const std::string& ProgramName() {
  return Name();
}

void SetProgramName(std::string name) {
  Name() = std::move(name);
}

}  // namespace vintrel
