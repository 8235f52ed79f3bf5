/*
 * Shows a running command in the status bar and learns how long each operation takes. Started
 * names the activity and looks up the last duration, Tick refreshes the display from a timer, and
 * Finished takes it down and stores the new duration. The timer needs the window's events to keep
 * running during the command. State from one command lasts until the next Started overwrites it.
 */
#include "mainwindow/activity_bar.h"

#include <QPalette>
#include <QProgressBar>
#include <QSettings>
#include <QStatusBar>
#include <algorithm>

#include "common/identity.h"

namespace vintrel::mainwindow {
namespace {

constexpr int kTickMs = 100;
constexpr int kProgressSteps = 1000;

}  // namespace

ActivityBar::ActivityBar(QStatusBar* bar) : QObject(bar), bar_(bar) {
  // A workflow disables the window while the library works (the cleaning): what the bar says
  // then stays as readable as ever.
  QPalette palette = bar->palette();
  for (const QPalette::ColorRole role :
       {QPalette::WindowText, QPalette::Text, QPalette::ButtonText, QPalette::Base,
        QPalette::Button, QPalette::Highlight, QPalette::HighlightedText})
    palette.setColor(QPalette::Disabled, role, palette.color(QPalette::Active, role));
  bar->setPalette(palette);
  progress_ = new QProgressBar(bar);
  progress_->setObjectName("prgActivity");
  progress_->setAccessibleName("Progress");
  progress_->setAccessibleDescription("prgActivity");
  // Narrow, so that the longest activity line fits beside it.
  progress_->setFixedWidth(bar->fontMetrics().horizontalAdvance("about 99 s") + 12);
  progress_->hide();
  // A permanent widget sits at the right end and is not covered by the messages of showMessage.
  bar->addPermanentWidget(progress_);
  ticker_.setInterval(kTickMs);
  connect(&ticker_, &QTimer::timeout, this, [this] { Tick(); });
}

std::string ActivityBar::Key() const {
  // An empty key tells both callers that there is nothing to look up or to store.
  if (activity_.operation.empty() || LibraryIdentity.productIdentification.empty()) return {};
  return DurationKey(LibraryIdentity.vendorIdentification, LibraryIdentity.productIdentification,
                     activity_.operation);
}

void ActivityBar::Started(const QByteArray& cdb) {
  activity_ = ActivityOf(cdb.toStdString());
  // Otherwise an operation with no stored duration would show the previous command's estimate.
  estimate_.reset();
  const std::string key = Key();
  if (settings_ && !key.empty()) {
    bool known = false;
    const double seconds = settings_->value(QString::fromStdString(key)).toDouble(&known);
    // Requiring more than 0 also keeps the division in Tick from dividing by zero.
    if (known && seconds > 0) estimate_ = seconds;
  }
  running_ = true;
  shown_ = false;
  elapsed_.start();
  ticker_.start();
}

void ActivityBar::Tick() {
  if (!running_ || elapsed_.elapsed() < kShowAfterMs) return;
  const qint64 ms = elapsed_.elapsed();
  bar_->showMessage(QString::fromStdString(ActivityLine(activity_, static_cast<int>(ms / 1000))));
  if (estimate_) {
    // With an estimate of 6 s, 3000 ms give 3000 / 6000 * 1000 = step 500; from 6 s on the bar
    // stays at 999.
    progress_->setRange(0, kProgressSteps);
    // Never full while the command still runs: it may take longer than last time.
    progress_->setValue(static_cast<int>(
        std::min<double>(kProgressSteps - 1, ms / (*estimate_ * 1000) * kProgressSteps)));
    progress_->setFormat(QString::fromStdString(EstimateText(*estimate_)));
    progress_->setTextVisible(true);
  } else {
    progress_->setRange(0, 0);  // busy: the duration is not known yet
    progress_->setTextVisible(false);
  }
  progress_->show();
  shown_ = true;
}

void ActivityBar::Finished(int error) {
  if (!running_) return;
  running_ = false;
  ticker_.stop();
  // A command that ended before the first display leaves the message already in the bar alone.
  if (shown_) {
    bar_->clearMessage();
    progress_->hide();
  }
  // Worked out again, so the library identity known at the end decides where the duration goes.
  const std::string key = Key();
  // A failed command may stop early and would spoil the estimate. The latest duration replaces the
  // stored one; no average is kept.
  if (error == 0 && settings_ && !key.empty())
    settings_->setValue(QString::fromStdString(key), elapsed_.elapsed() / 1000.0);
}

}  // namespace vintrel::mainwindow
