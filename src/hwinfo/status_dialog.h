#pragma once
// The hardware information dialog: five pages of what the library, its drives and the SCSI bus
// report, read afresh each time a page is chosen.

#include <QDialog>
#include <memory>

#include "scsi/passthrough.h"

namespace vintrel::hwinfo {

class fStatus : public QDialog {
  Q_OBJECT

 public:
  explicit fStatus(std::unique_ptr<scsi::PassThrough> aspi, QWidget* parent = nullptr);
  ~fStatus() override;

 private:
  std::unique_ptr<scsi::PassThrough> aspi_;
};

}  // namespace vintrel::hwinfo
