/*
 * Turns the program's requests for message boxes and pointer changes into Qt widgets and cursors.
 * Once the handlers are installed, a box request is built from its style, run modally and
 * translated into an answer code, while a pointer request ends as Qt's override cursor. The
 * warm-up uses the same builder but never shows its boxes.
 */
#include "mainwindow/qt_screen.h"

#include <QAbstractButton>
#include <QApplication>
#include <QCursor>
#include <QTimer>
#include <iterator>

#include "common/screen.h"

namespace vintrel::mainwindow {

std::unique_ptr<QMessageBox> MakeMessageBox(const std::string& text, int style,
                                            const std::string& title, QWidget* parent) {
  auto box = std::make_unique<QMessageBox>(parent);
  box->setObjectName("MsgBox");
  box->setWindowTitle(QString::fromStdString(title));
  box->setTextFormat(Qt::PlainText);
  QString shown = QString::fromStdString(text);
  shown.replace("\r\n", "\n");
  box->setText(shown);

  QMessageBox::Icon icon = QMessageBox::NoIcon;
  bool withCancel = false;
  switch (style) {
    case kStyleCritical:
      icon = QMessageBox::Critical;
      break;
    case kStyleExclamation:
      icon = QMessageBox::Warning;
      break;
    case kStyleInformation:
      icon = QMessageBox::Information;
      break;
    case kStyleQuestionOkCancel:
      icon = QMessageBox::Question;
      withCancel = true;
      break;
    case kStyleInformationOkCancel:
      icon = QMessageBox::Information;
      withCancel = true;
      break;
    case kStyleExclamationOkCancel:
      icon = QMessageBox::Warning;
      withCancel = true;
      break;
    // An unlisted style gets no icon and a single OK button.
    default:
      break;
  }
  box->setIcon(icon);
  if (withCancel) {
    box->setStandardButtons(QMessageBox::Ok | QMessageBox::Cancel);
    box->setDefaultButton(QMessageBox::Ok);
    box->setEscapeButton(QMessageBox::Cancel);
  } else {
    box->setStandardButtons(QMessageBox::Ok);
    // Escape counts as OK here, so a box with one button can be dismissed from the keyboard.
    box->setEscapeButton(QMessageBox::Ok);
  }
  return box;
}

void PrepareMessageBoxes() {
  static const int kStyles[] = {kStyleInformation, kStyleExclamation, kStyleCritical,
                                kStyleQuestionOkCancel};
  // Kept between calls: the four kinds take indices 0 to 3, and the fifth call finds 4 and ends
  // the chain. A later call then does nothing.
  static std::size_t next = 0;
  if (next >= std::size(kStyles)) return;
  const std::unique_ptr<QMessageBox> box = MakeMessageBox("Ready.", kStyles[next++], "");
  box->ensurePolished();
  box->adjustSize();  // the layout, the icon's pixmap and the text's metrics
  // With qApp as context, a call still queued when the application object goes is dropped.
  QTimer::singleShot(0, qApp, [] { PrepareMessageBoxes(); });
}

int AnswerFor(QMessageBox& box) {
  QAbstractButton* clicked = box.clickedButton();
  // Closed without a button: its escape button.
  if (!clicked) return box.button(QMessageBox::Cancel) ? kAnswerCancel : kAnswerOk;
  return box.standardButton(clicked) == QMessageBox::Ok ? kAnswerOk : kAnswerCancel;
}

void ApplyPointer(bool hourglass) {
  // Setting an override cursor pushes onto Qt's stack, so a second hourglass request changes the
  // top entry and does not add one.
  if (hourglass) {
    if (QApplication::overrideCursor())
      QApplication::changeOverrideCursor(Qt::WaitCursor);
    else
      QApplication::setOverrideCursor(Qt::WaitCursor);
  } else {
    while (QApplication::overrideCursor()) QApplication::restoreOverrideCursor();
  }
}

void InstallQtScreenHandlers() {
  SetMessageBoxHandler([](const std::string& text, int style, const std::string& title, BoxKind) {
    // Destroyed when the handler returns, after the answer has been read from it. Without an
    // active window the box has no parent.
    const std::unique_ptr<QMessageBox> box =
        MakeMessageBox(text, style, title, QApplication::activeWindow());
    box->exec();
    return AnswerFor(*box);
  });
  SetPointerHandler([](Pointer pointer) { ApplyPointer(pointer == Pointer::Hourglass); });
}

}  // namespace vintrel::mainwindow
