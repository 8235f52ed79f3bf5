#pragma once
// The hardware information dialog: the accessor, each drive, the cells and the SCSI bus, one
// page at a time, read afresh through the dialog's own pass-through whenever a page is chosen.
// Opens on the Accessor page; modal; closed by OK, Escape or the close box.

#include <QDialog>
#include <memory>

#include "scsi/passthrough.h"

class QListWidget;
class QRadioButton;

namespace vintrel::hwinfo {

class fStatus : public QDialog {
  Q_OBJECT

 public:
  explicit fStatus(std::unique_ptr<scsi::PassThrough> aspi, QWidget* parent = nullptr);
  ~fStatus() override;

 private:
  enum class Page { Bus, Accessor, Drive1, Drive2, Cells };
  void ShowPage(Page page);

  std::unique_ptr<scsi::PassThrough> aspi_;
  QListWidget* list_ = nullptr;
};

}  // namespace vintrel::hwinfo
