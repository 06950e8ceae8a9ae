// The progress dialog.
#include "uninst/progress_dialog.h"

#include <QApplication>
#include <QCloseEvent>
#include <QHBoxLayout>
#include <QIcon>
#include <QLabel>
#include <QLinearGradient>
#include <QPainter>
#include <QPainterPath>
#include <QPixmap>
#include <QProgressBar>
#include <QPushButton>
#include <QThread>
#include <QTimerEvent>
#include <QVBoxLayout>

#include "uninst/prompts.h"
#include "uninst/resource_ids.h"
#include "uninst/resource_texts.h"
#include "uninst/removal_sequence.h"
#include "uninst/resource_texts.h"

namespace vg::uninst {
namespace {

// Builds the removal window and runs the sequence behind it on a worker thread. The first show
// starts two timers: the short one fires once and launches the worker, the long one keeps asking
// for a redraw. The sequence reports back through the RemovalUi overrides, which queue changes to
// the dialog's thread, while boxes and password questions go through the prompts and wait for an
// answer. The sequence and the prompts are held by reference, so both must outlive the dialog,
// whose destructor joins the worker.
constexpr int kStartTimerMs = 100;
constexpr int kPaintTimerMs = 1000;
constexpr UINT kDialogCaptionId = 102;
constexpr UINT kPictureTextId = 133;

}  // namespace

// Needs a QGuiApplication, as QPixmap does. The 120 x 160 size is the same as the fixed size of
// the picture label.
QPixmap uninstallPicture() {
  QPixmap picture(120, 160);
  QPainter painter(&picture);
  QLinearGradient sky(0, 0, 0, 160);
  sky.setColorAt(0, QColor(0x1f, 0x4e, 0x8c));
  sky.setColorAt(1, QColor(0x8f, 0xb8, 0xe8));
  painter.fillRect(picture.rect(), sky);
  painter.setRenderHint(QPainter::Antialiasing);
  QPainterPath shield;
  shield.moveTo(60, 30);
  shield.lineTo(95, 45);
  shield.cubicTo(95, 90, 80, 115, 60, 130);
  shield.cubicTo(40, 115, 25, 90, 25, 45);
  shield.closeSubpath();
  painter.fillPath(shield, QColor(0xf2, 0xf2, 0xf2));
  painter.setPen(QPen(QColor(0x1f, 0x4e, 0x8c), 6));
  painter.drawLine(45, 80, 57, 95);
  painter.drawLine(57, 95, 78, 62);
  return picture;
}

QIcon uninstallIcon() {
  QPixmap icon(32, 32);
  icon.fill(QColor(0x1f, 0x4e, 0x8c));
  QPainter painter(&icon);
  painter.setPen(QPen(Qt::white, 4));
  painter.drawLine(8, 16, 14, 23);
  painter.drawLine(14, 23, 24, 9);
  return QIcon(icon);
}

CQxuninstDlg::CQxuninstDlg(RemovalSequence& sequence, const ResourceTexts& texts,
                           Prompts& prompts, QWidget* parent)
    : QDialog(parent), m_sequence(sequence), m_prompts(prompts) {
  setObjectName(QStringLiteral("102"));
  setWindowTitle(QString::fromStdString(texts.text(kDialogCaptionId)));
  setWindowIcon(uninstallIcon());

  m_picture = new QLabel(this);
  m_picture->setObjectName(QStringLiteral("1002"));
  m_picture->setFixedSize(120, 160);
  m_picture->setScaledContents(true);
  m_picture->setPixmap(uninstallPicture());
  m_picture->setAccessibleName(QString::fromStdString(texts.text(kPictureTextId)));

  m_status = new QLabel(this);
  m_status->setObjectName(QStringLiteral("1001"));
  m_status->setWordWrap(true);
  m_status->setMinimumWidth(300);
  m_progress = new QProgressBar(this);
  m_progress->setObjectName(QStringLiteral("1000"));
  m_progress->setRange(0, 100);
  m_progress->setValue(0);
  m_ok = new QPushButton(tr("OK"), this);
  m_ok->setObjectName(QStringLiteral("1"));
  // Stays disabled until the sequence calls enableOk. Since reject() and closeEvent() do nothing,
  // the user has no way to end the dialog while the removal runs.
  m_ok->setEnabled(false);
  connect(m_ok, &QPushButton::clicked, this, &QDialog::accept);

  auto* right = new QVBoxLayout;
  right->addStretch();
  right->addWidget(m_status);
  right->addWidget(m_progress);
  right->addStretch();
  auto* buttons = new QHBoxLayout;
  buttons->addStretch();
  buttons->addWidget(m_ok);
  right->addLayout(buttons);
  auto* layout = new QHBoxLayout(this);
  layout->addWidget(m_picture);
  layout->addLayout(right);

  m_label.SetLabelFace(QStringLiteral("System")).SetLabelHeight(10);
  // Comes last so that the label, bar and button which the callbacks change already exist.
  m_sequence.attachUi(*this);
}

CQxuninstDlg::~CQxuninstDlg() {
  // Not joinable when the dialog was never shown or the start timer has not fired yet; then there
  // is nothing to wait for.
  if (m_worker.joinable()) {
    // The worker may still send to this thread (a box): serve it until the sequence ended.
    while (!m_ended.load()) QApplication::processEvents(QEventLoop::AllEvents, 20);
    // m_ended is the last thing the worker sets, so this join has next to nothing left to wait
    // for. It is still needed: destroying a joinable std::thread terminates the program.
    m_worker.join();
  }
}

void CQxuninstDlg::showEvent(QShowEvent* event) {
  QDialog::showEvent(event);
  // A show event comes each time the window is shown again; without this test a second start timer
  // would launch a second removal.
  if (m_initialised) return;
  m_initialised = true;
  m_progress->setValue(0);
  m_startTimer = startTimer(kStartTimerMs);
  m_paintTimer = startTimer(kPaintTimerMs);
}

void CQxuninstDlg::timerEvent(QTimerEvent* event) {
  if (event->timerId() == m_startTimer) {
    // Qt timers repeat, so this one is killed before the start. A second startRemoval would assign
    // to a thread that is still joinable, which calls std::terminate.
    killTimer(m_startTimer);
    m_startTimer = 0;
    // Draws the window at once, before the worker begins, instead of waiting for the next paint
    // event.
    repaint();
    startRemoval();
  } else if (event->timerId() == m_paintTimer) {
    update();
  } else {
    QDialog::timerEvent(event);
  }
}

void CQxuninstDlg::closeEvent(QCloseEvent* event) {
  event->ignore();
}

void CQxuninstDlg::startRemoval() {
  // The sequence's result is dropped here; the outcome is in the sequence's state. An exception
  // that left this function would end the program.
  m_worker = std::thread([this] {
    (void)m_sequence.UninstallProc();
    m_ended = true;
  });
}

// The text is copied into the queued call, because the caller's string may be gone by the time the
// dialog's thread runs it. Queued calls run in the order they were posted, so the last status sent
// is the one that stays.
void CQxuninstDlg::showStatusText(const std::string& text) {
  QMetaObject::invokeMethod(
      this, [this, text = QString::fromStdString(text)] { m_status->setText(text); },
      Qt::QueuedConnection);
}

// SetPos has already limited the position to 0..100, which is the range of the bar.
void CQxuninstDlg::showProgress(int position) {
  QMetaObject::invokeMethod(
      this, [this, position] { m_progress->setValue(position); }, Qt::QueuedConnection);
}

void CQxuninstDlg::enableOk() {
  QMetaObject::invokeMethod(this, [this] { m_ok->setEnabled(true); }, Qt::QueuedConnection);
}

// accept() ends the exec() in runProgressDialog, just as a click on OK does.
void CQxuninstDlg::closeDialog() {
  QMetaObject::invokeMethod(this, [this] { accept(); }, Qt::QueuedConnection);
}

void CQxuninstDlg::bringToTop() {
  QMetaObject::invokeMethod(
      this,
      [this] {
        raise();
        repaint();
      },
      Qt::QueuedConnection);
}

// Unlike the queued setters, this holds the calling thread until the box is answered.
int CQxuninstDlg::messageBox(const std::string& text, const std::string& caption, BoxIcon icon,
                             BoxButtons buttons) {
  // The prompts carry the box to this thread when a worker asks.
  return m_prompts.messageBox(text, caption, icon, buttons);
}

std::optional<std::string> CQxuninstDlg::askPassword(const std::string& address) {
  return m_prompts.askPassword(m_sequence.texts().format(kStrPasswordFormat, address),
                               m_sequence.texts().text(kStrConfirmCaption));
}

// exec() runs the event loop that the timers and the queued calls need. The dialog is destroyed on
// return, which joins the worker, so the worker no longer uses the sequence when the caller goes
// on.
void runProgressDialog(RemovalSequence& sequence, const ResourceTexts& texts, Prompts& prompts) {
  CQxuninstDlg dialog(sequence, texts, prompts);
  dialog.exec();
}

}  // namespace vg::uninst
