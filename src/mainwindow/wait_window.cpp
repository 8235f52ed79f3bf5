#include "mainwindow/wait_window.h"

#include <QAccessible>
#include <QAccessibleWidget>
#include <QCloseEvent>
#include <QCoreApplication>
#include <QElapsedTimer>
#include <QKeyEvent>
#include <QThread>
#include <QWindow>

#include "forms/geometry.h"
#include "forms/naming.h"
#include "resources/pictures.h"

namespace vintrel::mainwindow {
namespace {

// Assistive tools see the wait window as a dialog named by its message; a plain widget would be
// a nameless filler.
QAccessibleInterface* WaitWindowAccessible(const QString& className, QObject* object) {
  if (className != QLatin1String(Form4::staticMetaObject.className())) return nullptr;
  auto* window = qobject_cast<Form4*>(object);
  return window ? new QAccessibleWidget(window, QAccessible::Dialog) : nullptr;
}

// Before the first window is made: an accessible interface, once made for a widget, stays its
// interface, and the first event about the widget makes one.
bool InstallWaitWindowAccessible() {
  QAccessible::installFactory(WaitWindowAccessible);
  return true;
}

// A name event only for a name that changed: setAccessibleName raises one for every call.
void SetAccessibleName(QWidget& widget, const QString& name) {
  if (widget.accessibleName() != name) widget.setAccessibleName(name);
}

}  // namespace

using forms::CenterForm;
using forms::TwipsRect;

Form4::Form4(QWidget* parent)
    // A tool window: no task-bar entry, no minimise or maximise button, no close button.
    : QWidget(parent, Qt::Tool | Qt::CustomizeWindowHint | Qt::WindowTitleHint) {
  static const bool factoryInstalled = InstallWaitWindowAccessible();
  (void)factoryInstalled;
  setObjectName("Form4");
  setAccessibleDescription("Form4");
  setFixedSize(TwipsRect(0, 0, 3915, 2040, this).size());
  setWindowIcon(resources::WindowIcon());

  picture_ = new QLabel(this);
  picture_->setObjectName("Picture1");
  picture_->setAccessibleName("Vintrel logo");
  picture_->setAccessibleDescription("Picture1");
  picture_->setGeometry(TwipsRect(720, 120, 2415, 645, this));
  picture_->setAlignment(Qt::AlignCenter);
  picture_->setPixmap(resources::WaitWindowLogo());

  label_ = new QLabel(this);
  label_->setObjectName("Label1");
  label_->setAccessibleDescription("Label1");
  label_->setGeometry(TwipsRect(120, 1200, 3735, 735, this));
  label_->setAlignment(Qt::AlignHCenter | Qt::AlignTop);
  label_->setWordWrap(true);
  QFont font = label_->font();
  font.setPointSizeF(9.75);
  font.setBold(true);
  label_->setFont(font);

  elapsed_ = new QLabel(this);
  elapsed_->setObjectName("lblElapsed");
  elapsed_->setAccessibleDescription("lblElapsed");
  elapsed_->setGeometry(TwipsRect(120, 1725, 3735, 255, this));
  elapsed_->setAlignment(Qt::AlignHCenter | Qt::AlignTop);
  // Ticks whenever the window's thread runs its timers: while commands run on the worker.
  loaded_.start();
  ticker_.setInterval(250);
  connect(&ticker_, &QTimer::timeout, this, [this] {
    const qint64 seconds = loaded_.elapsed() / 1000;
    if (seconds >= 1) {
      // A label is named by its text: the name changes, and is heard, once a second.
      elapsed_->setText(QString("%1 s").arg(seconds));
    }
  });
  ticker_.start();

  // The window's load.
  setWindowTitle("Quorven Vintrel");
  CenterForm(*this);
}

void Form4::SetLabel(const QString& text) {
  label_->setText(text);
  SetAccessibleName(*this, text);
}

void Form4::OfferCancel(std::function<void()> cancel) {
  cancel_ = std::move(cancel);
  if (cancelButton_) return;
  setFixedSize(TwipsRect(0, 0, 3915, 2520, this).size());
  cancelButton_ = new QPushButton("Cancel", this);
  forms::Name(cancelButton_, "cmdCancel", "Cancel");
  cancelButton_->setGeometry(TwipsRect(1410, 2040, 1095, 360, this));
  cancelButton_->setFocusPolicy(Qt::StrongFocus);
  // Return presses it, as it presses the read-out dialog's Cancel, and the style marks it so
  // before the keyboard is first used (the focus frame only shows after that).
  cancelButton_->setDefault(true);
  connect(cancelButton_, &QPushButton::clicked, this, &Form4::Cancel);
  cancelButton_->setFocus();
  setProperty("vintrel.inputDuringCommands", true);
  CenterForm(*this);
}

void Form4::Cancel() {
  if (!cancel_ || !cancelButton_->isEnabled()) return;
  // The command under way runs to its end first: the button says it was heard.
  cancelButton_->setEnabled(false);
  cancel_();
}

void Form4::keyPressEvent(QKeyEvent* event) {
  if (cancelButton_ && event->key() == Qt::Key_Escape && event->modifiers() == Qt::NoModifier) {
    Cancel();
    return;
  }
  QWidget::keyPressEvent(event);
}

void Form4::ShowAndRepaint() {
  const bool first = !isVisible();
  show();
  // With Cancel the window takes the keyboard, so that Escape and Space reach it.
  if (first && cancelButton_) {
    activateWindow();
    cancelButton_->setFocus();
  }
  // The window system maps the window asynchronously; wait briefly for it, without taking any
  // input, so that the paint below reaches the screen.
  QElapsedTimer waited;
  waited.start();
  QCoreApplication::processEvents(QEventLoop::ExcludeUserInputEvents);
  while (windowHandle() && !windowHandle()->isExposed() && waited.elapsed() < 200) {
    QThread::msleep(1);
    QCoreApplication::processEvents(QEventLoop::ExcludeUserInputEvents);
  }
  repaint();
}

void Form4::closeEvent(QCloseEvent* event) {
  event->ignore();
  // Where it offers Cancel, the window system's close request is that Cancel.
  if (cancelButton_) Cancel();
}

}  // namespace vintrel::mainwindow
