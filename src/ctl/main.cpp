// vintrelctl: the library from the command line, for scripts and set-up questions.
#include <string>
#include <vector>

#include "ctl/commands.h"

int main(int argc, char** argv) {
  return vintrel::ctl::RunVintrelctl(std::vector<std::string>(argv + 1, argv + argc), {});
}
