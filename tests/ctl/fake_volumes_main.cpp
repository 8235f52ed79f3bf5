// vintrelctl reading the drives' volumes from a fake tree (VINTREL_TEST_VOLUMES: a folder with
// sys/ and mountinfo) in place of the running system's. Built for the tests only.
#include <cstdlib>
#include <string>
#include <vector>

#include "ctl/commands.h"

int main(int argc, char** argv) {
  vintrel::volumes::VolumeSystem system;
  if (const char* root = std::getenv("VINTREL_TEST_VOLUMES")) {
    system.sysfsRoot = std::string(root) + "/sys";
    system.mountinfo = std::string(root) + "/mountinfo";
  }
  return vintrel::ctl::RunVintrelctl(std::vector<std::string>(argv + 1, argv + argc), system);
}
