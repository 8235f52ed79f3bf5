#include "mainwindow/activity_bar.h"

#include <QLabel>
#include <QPainter>
#include <QPalette>
#include <QSettings>
#include <QStatusBar>
#include <QStyleOptionProgressBar>
#include <algorithm>

#include "common/identity.h"

namespace vintrel::mainwindow {
namespace {

constexpr int kProgressSteps = 1000;
// The busy indicator: a block of a quarter of the bar's width that crosses it in this many steps
// and comes back.
constexpr int kBusySteps = 8;

}  // namespace

void QuietProgressBar::paintEvent(QPaintEvent* event) {
  if (minimum() != 0 || maximum() != 0) {
    QProgressBar::paintEvent(event);
    return;
  }
  QPainter painter(this);
  QStyleOptionProgressBar option;
  initStyleOption(&option);
  // A determinate bar at 0 draws the groove alone and starts no animation of the style.
  option.minimum = 0;
  option.maximum = 1;
  option.progress = 0;
  option.textVisible = false;
  style()->drawControl(QStyle::CE_ProgressBarGroove, &option, &painter, this);
  const QRect groove = style()->subElementRect(QStyle::SE_ProgressBarContents, &option, this);
  const int block = std::max(4, groove.width() / 4);
  const int step = phase_ % (2 * kBusySteps);
  const int at = step < kBusySteps ? step : 2 * kBusySteps - step;
  const int x = groove.left() + (groove.width() - block) * at / kBusySteps;
  painter.fillRect(QRect(x, groove.top(), block, groove.height()),
                   palette().brush(QPalette::Highlight));
}

ActivityBar::ActivityBar(QStatusBar* bar) : QObject(bar), bar_(bar) {
  // A workflow disables the window while the library works (the cleaning): what the bar says
  // then stays as readable as ever.
  QPalette palette = bar->palette();
  for (const QPalette::ColorRole role :
       {QPalette::WindowText, QPalette::Text, QPalette::ButtonText, QPalette::Base,
        QPalette::Button, QPalette::Highlight, QPalette::HighlightedText})
    palette.setColor(QPalette::Disabled, role, palette.color(QPalette::Active, role));
  bar->setPalette(palette);

  // The bar paints its own message where no permanent widget stands; this label takes all of that
  // room, so that the message is a text that assistive tools can read, with a name event when
  // its words change.
  line_ = new QLabel(bar);
  line_->setObjectName("lblStatus");
  line_->setAccessibleDescription("lblStatus");
  line_->setTextFormat(Qt::PlainText);
  line_->setSizePolicy(QSizePolicy::Ignored, QSizePolicy::Preferred);
  bar->addPermanentWidget(line_, 1);
  line_->hide();
  connect(bar, &QStatusBar::messageChanged, this, [this](const QString& message) {
    if (!shown_) SetLine(message);
  });

  progress_ = new QuietProgressBar(bar);
  progress_->setObjectName("prgActivity");
  progress_->setAccessibleName("Progress");
  progress_->setAccessibleDescription("prgActivity");
  // Narrow, so that the longest activity line fits beside it.
  progress_->setFixedWidth(bar->fontMetrics().horizontalAdvance("about 99 s") + 12);
  progress_->hide();
  bar->addPermanentWidget(progress_);
  ticker_.setInterval(kTickMs);
  connect(&ticker_, &QTimer::timeout, this, [this] { Tick(); });
}

QString ActivityBar::Line() const {
  return line_->text();
}

void ActivityBar::SetLine(const QString& text) {
  // QLabel raises its name event only when the text differs; an empty line is no control at all
  // for a listener.
  line_->setText(text);
  line_->setVisible(!text.isEmpty());
}

std::string ActivityBar::Key() const {
  // An empty key tells both callers that there is nothing to look up or to store.
  if (activity_.operation.empty() || LibraryIdentity.productIdentification.empty()) return {};
  return DurationKey(LibraryIdentity.vendorIdentification, LibraryIdentity.productIdentification,
                     activity_.operation);
}

void ActivityBar::Started(const QByteArray& cdb) {
  Began(ActivityOf(cdb.toStdString()));
}

void ActivityBar::Began(const Activity& activity) {
  activity_ = activity;
  estimate_.reset();
  const std::string key = Key();
  if (settings_ && !key.empty()) {
    bool known = false;
    const double seconds = settings_->value(QString::fromStdString(key)).toDouble(&known);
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
  shown_ = true;
  SetLine(QString::fromStdString(ActivityLine(activity_, static_cast<int>(ms / 1000))));
  // Past the estimate the duration is unknown again: the elapsed seconds of the line alone say
  // how long it has taken.
  if (estimate_ && ms < *estimate_ * 1000) {
    if (progress_->maximum() != kProgressSteps) progress_->setRange(0, kProgressSteps);
    progress_->setValue(static_cast<int>(ms / (*estimate_ * 1000) * kProgressSteps));
    const QString format = QString::fromStdString(EstimateText(*estimate_));
    if (progress_->format() != format) progress_->setFormat(format);
    progress_->setTextVisible(true);
  } else {
    if (progress_->maximum() != 0) progress_->setRange(0, 0);  // busy
    progress_->setTextVisible(false);
    progress_->Step();
  }
  progress_->show();
}

void ActivityBar::Finished(int error) {
  if (!running_) return;
  running_ = false;
  ticker_.stop();
  if (shown_) {
    shown_ = false;
    progress_->hide();
    bar_->clearMessage();
    SetLine(QString());
  }
  const std::string key = Key();
  if (error == 0 && settings_ && !key.empty())
    settings_->setValue(QString::fromStdString(key), elapsed_.elapsed() / 1000.0);
}

}  // namespace vintrel::mainwindow
