/*
 * Maps a numeric id to its fixed text through a single switch; an id without a case gives an empty
 * string, not an error, so callers get no warning.
 */
#include "resources/strings.h"

namespace vintrel::resources {

std::string LoadResString(int id) {
  switch (id) {
    case kStringTitlePrefix:
      return "Quorven Vintrel for ";
    case kStringMoveMediumFailed:
      return "Move Medium command (0x00A5) failed.";
    case kStringLibraryNotFound:
      return "This program is designed to control a Quorven MO Library. One was not found on any "
             "SCSI bus to your system and therefore is unable to run.";
    default:
      return {};
  }
}

}  // namespace vintrel::resources
