#pragma once
// The name the running program goes by at the head of its messages: "vintrel" unless a front
// end says otherwise (vintrelctl does, before it reaches the library).

#include <string>

namespace vintrel {

const std::string& ProgramName();
void SetProgramName(std::string name);

}  // namespace vintrel
