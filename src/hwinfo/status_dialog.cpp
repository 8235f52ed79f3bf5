#include "hwinfo/status_dialog.h"

namespace vintrel::hwinfo {

fStatus::fStatus(std::unique_ptr<scsi::PassThrough> aspi, QWidget* parent)
    : QDialog(parent), aspi_(std::move(aspi)) {
  setWindowTitle(QStringLiteral("Hardware Information"));
}

fStatus::~fStatus() = default;

}  // namespace vintrel::hwinfo
