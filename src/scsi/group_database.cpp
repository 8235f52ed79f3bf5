// Its own file: a static program that never asks the name service (the guest check) does not
// link it.
#include <grp.h>
#include <unistd.h>

#include <cerrno>
#include <vector>

#include "scsi/sg_passthrough.h"

namespace vintrel::scsi {

std::string GroupDatabaseName(gid_t gid) {
  const long suggested = ::sysconf(_SC_GETGR_R_SIZE_MAX);
  std::vector<char> buffer(suggested > 0 ? static_cast<std::size_t>(suggested) : 1024);
  struct group entry {};
  struct group* found = nullptr;
  int error = 0;
  while ((error = ::getgrgid_r(gid, &entry, buffer.data(), buffer.size(), &found)) == ERANGE) {
    buffer.resize(buffer.size() * 2);
  }
  return error == 0 && found ? std::string(found->gr_name) : std::string();
}

}  // namespace vintrel::scsi
