// The Qt message boxes behind MsgBox, and the pointer as Qt's override cursor.
#include "mainwindow/qt_screen.h"

#include <gtest/gtest.h>

#include <QAbstractButton>
#include <QApplication>
#include <QKeyEvent>

#include "common/screen.h"

namespace vintrel::mainwindow {
namespace {

// QApplication keeps a reference to argc and uses argv for its whole life, so both are static. The
// instance is created once, shared by the tests in this process and not deleted.
void EnsureApplication() {
  static int argc = 1;
  static char name[] = "qt_screen_tests";
  static char* argv[] = {name, nullptr};
  if (!QApplication::instance()) new QApplication(argc, argv);
}

TEST(MessageBox, StylesGiveIconAndButtons) {
  EnsureApplication();
  struct Case {
    int style;
    QMessageBox::Icon icon;
    bool cancel;
  };
  // A style is a sum of icon and buttons: 33 is 32 (question) plus 1 (OK and Cancel), 65 is 64
  // (information) plus 1, and 0 gives a lone OK without an icon.
  for (const Case& c :
       {Case{16, QMessageBox::Critical, false}, Case{48, QMessageBox::Warning, false},
        Case{64, QMessageBox::Information, false}, Case{33, QMessageBox::Question, true},
        Case{65, QMessageBox::Information, true}, Case{0, QMessageBox::NoIcon, false}}) {
    auto box = MakeMessageBox("text", c.style, "Title");
    EXPECT_EQ(box->icon(), c.icon) << c.style;
    EXPECT_TRUE(box->button(QMessageBox::Ok)) << c.style;
    EXPECT_EQ(box->button(QMessageBox::Cancel) != nullptr, c.cancel) << c.style;
    EXPECT_EQ(box->buttons().size(), c.cancel ? 2 : 1) << c.style;
    EXPECT_EQ(box->windowTitle(), "Title");
  }
}

TEST(MessageBox, LineBreaksAndNoMarkup) {
  EnsureApplication();
  auto box = MakeMessageBox("Move Medium command (0x00A5) failed.\r\n<b>[EC 0x70]</b>", 48, "T");
  // CR LF becomes a single LF, while the tags stay in the text as literal characters.
  EXPECT_EQ(box->text(), "Move Medium command (0x00A5) failed.\n<b>[EC 0x70]</b>");
  EXPECT_EQ(box->textFormat(), Qt::PlainText);
}

TEST(MessageBox, AnswersOkOneCancelTwoEscapeIsCancel) {
  EnsureApplication();
  {
    auto box = MakeMessageBox("q", 33, "T");
    box->button(QMessageBox::Ok)->click();
    EXPECT_EQ(AnswerFor(*box), kAnswerOk);
  }
  {
    auto box = MakeMessageBox("q", 65, "T");
    box->button(QMessageBox::Cancel)->click();
    EXPECT_EQ(AnswerFor(*box), kAnswerCancel);
  }
  // With Cancel present (33) Escape answers Cancel; with OK as the only button (16) it answers OK.
  for (int style : {33, 16}) {
    auto box = MakeMessageBox("q", style, "T");
    // Qt works out which button Escape stands for when the box is shown, so the key must come
    // after this.
    box->show();
    QKeyEvent escape(QEvent::KeyPress, Qt::Key_Escape, Qt::NoModifier);
    QApplication::sendEvent(box.get(), &escape);
    EXPECT_EQ(AnswerFor(*box), style == 33 ? kAnswerCancel : kAnswerOk) << style;
  }
}

TEST(Pointer, OneOverrideCursorNeverStacked) {
  EnsureApplication();
  QApplication::setOverrideCursor(Qt::IBeamCursor);  // someone else's
  ApplyPointer(true);
  ApplyPointer(true);
  ASSERT_TRUE(QApplication::overrideCursor());
  EXPECT_EQ(QApplication::overrideCursor()->shape(), Qt::WaitCursor);
  // One release empties Qt's cursor stack, so the second true pushed nothing and the foreign
  // I-beam is gone too.
  ApplyPointer(false);
  EXPECT_EQ(QApplication::overrideCursor(), nullptr);
  ApplyPointer(false);
  EXPECT_EQ(QApplication::overrideCursor(), nullptr);
}

}  // namespace
}  // namespace vintrel::mainwindow
