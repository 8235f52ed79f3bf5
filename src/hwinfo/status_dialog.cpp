/*
 * Lays out the dialog and fills its list from the page functions. Choosing a radio button emits
 * toggled, which calls ShowPage; that runs the page's commands to their end and replaces the
 * list's content. The constructor triggers the first page itself by checking the Accessor button
 * as its last step, so the list and the connections have to exist by then.
 */
#include "hwinfo/status_dialog.h"

#include <QFontDatabase>
#include <QGroupBox>
#include <QListWidget>
#include <QLocale>
#include <QPushButton>
#include <QRadioButton>

#include "common/identity.h"
#include "forms/geometry.h"
#include "forms/naming.h"
#include "hwinfo/pages.h"

namespace vintrel::hwinfo {
namespace {

using forms::Name;
using forms::TwipsRect;

}  // namespace

// The dialog takes over the pass-through and keeps it until it is destroyed. CustomizeWindowHint
// turns the default decorations off, so only the title, system menu and close box listed here
// appear.
fStatus::fStatus(std::unique_ptr<scsi::PassThrough> aspi, QWidget* parent)
    : QDialog(parent, Qt::Dialog | Qt::CustomizeWindowHint | Qt::WindowTitleHint |
                          Qt::WindowSystemMenuHint | Qt::WindowCloseButtonHint |
                          Qt::MSWindowsFixedSizeDialogHint),
      aspi_(std::move(aspi)) {
  const QString caption = QStringLiteral("Hardware Information");
  Name(this, QStringLiteral("fStatus"), caption);
  setWindowTitle(caption);
  setModal(true);
  // The controls speak the toolkit's default sans-serif at 8 points, as the form was drawn in.
  QFont font = QFontDatabase::systemFont(QFontDatabase::GeneralFont);
  // The font has to be set before the first TwipsRect call, since the scale is worked out from the
  // font of the widget passed in.
  font.setPointSize(8);
  setFont(font);

  // At 96 dpi and a font scale of 1 this is 8085 / 15 = 539 by 2940 / 15 = 196 pixels.
  setFixedSize(TwipsRect(0, 0, 8085, 2940, this).size());

  auto* frame1 = new QGroupBox(QStringLiteral("Device"), this);
  Name(frame1, QStringLiteral("Frame1"), frame1->title());
  frame1->setGeometry(TwipsRect(210, 105, 2010, 2010, this));

  struct Option {
    const char* name;
    const char* caption;
    int top;
    int width;
    Page page;
  };
  // In the order of the tab stops.
  const Option options[] = {
      {"Option5", "SCSI Bus", 315, 1590, Page::Bus},
      {"Option1", "Accessor (ACC)", 630, 1695, Page::Accessor},
      {"Option2", "Drive 1 (DRV1)", 945, 1695, Page::Drive1},
      {"Option3", "Drive 2 (DRV2)", 1260, 1695, Page::Drive2},
      {"Option4", "Cells", 1575, 1485, Page::Cells},
  };
  QRadioButton* accessor = nullptr;
  QRadioButton* drive2 = nullptr;
  for (const Option& o : options) {
    // Sharing one parent makes the buttons exclusive: checking one unchecks the others. The parent
    // also deletes them.
    auto* button = new QRadioButton(QString::fromLatin1(o.caption), frame1);
    Name(button, QString::fromLatin1(o.name), button->text());
    button->setGeometry(TwipsRect(210, o.top, o.width, 225, this));
    const Page page = o.page;
    // A change of choice emits toggled twice, for the button going off and for the one going on;
    // the test lets only the latter read a page. `page` is captured by value because it ends with
    // the loop pass.
    connect(button, &QRadioButton::toggled, this, [this, page](bool checked) {
      if (checked) ShowPage(page);
    });
    if (o.page == Page::Accessor) accessor = button;
    if (o.page == Page::Drive2) drive2 = button;
  }

  auto* frame2 = new QGroupBox(QStringLiteral("Device Information"), this);
  Name(frame2, QStringLiteral("Frame2"), frame2->title());
  frame2->setGeometry(TwipsRect(2415, 105, 5475, 2640, this));

  list_ = new QListWidget(frame2);
  Name(list_, QStringLiteral("List1"), QStringLiteral("Device information list"));
  list_->setGeometry(TwipsRect(210, 315, 5055, 2145, this));
  // Fixed pitch, so that the padded labels of the SCSI Bus page line up; the size of the rest.
  QFont fixed = QFontDatabase::systemFont(QFontDatabase::FixedFont);
  fixed.setPointSize(font.pointSize());
  list_->setFont(fixed);

  auto* ok = new QPushButton(QStringLiteral("OK"), this);
  Name(ok, QStringLiteral("cmdOK"), ok->text());
  ok->setGeometry(TwipsRect(210, 2205, 2010, 540, this));
  // Push buttons in a dialog are auto-default unless told otherwise, and Enter would then press
  // this one and close the dialog.
  ok->setAutoDefault(false);
  // Escape closes the dialog as the button does (QDialog's own handling of the key).
  connect(ok, &QPushButton::clicked, this, &QDialog::reject);

  // Load.
  if (LibraryIdentity.driveCount < 2) drive2->hide();
  forms::CenterForm(*this);
  // Emits toggled at once, so the first commands are sent from within the constructor.
  accessor->setChecked(true);
}

fStatus::~fStatus() = default;

void fStatus::ShowPage(Page page) {
  // Cleared before the commands run, so no lines of the former page remain under the new choice.
  list_->clear();
  Lines lines;
  switch (page) {
    case Page::Accessor:
      lines = AccessorPage(*aspi_, LibraryIdentity);
      break;
    case Page::Drive1:
      lines = DrivePage(*aspi_, LibraryIdentity, 1);
      break;
    case Page::Drive2:
      lines = DrivePage(*aspi_, LibraryIdentity, 2);
      break;
    case Page::Cells:
      lines = CellsPage();
      break;
    case Page::Bus:
      lines = BusPage(*aspi_, LibraryIdentity, QLocale().groupSeparator().toStdString());
      break;
  }
  // fromStdString reads UTF-8, the encoding the pages deliver.
  for (const std::string& line : lines) list_->addItem(QString::fromStdString(line));
}

}  // namespace vintrel::hwinfo
