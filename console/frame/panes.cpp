// The right pane, the title strip and the splitters.
#include "console/frame/panes.h"

#include <QPainter>
#include <QPaintEvent>

#include "console/frame/busy_count.h"
#include "console/frame/form_view.h"

namespace vg::console {
namespace {

// Switches and reloads the views, paints the title strip, and controls the splitter bars. ShowView
// changes the page at once but puts off the reload while a command or another reload runs. The
// pending flag then leads back to ShowView through refreshWhenIdle, posted either by the idle
// listener or at the end of the reload in progress. The strip paints from a stored view number,
// and CHBSptwnd keeps the old sizes between Collapse and Restore.
constexpr int kTextTop = 20;
constexpr int kLastTitleView = 16;

// The banner at the strip's right: our own picture, drawn in code.
QPixmap bannerPicture(int height) {
  QPixmap banner(260, height);
  QPainter painter(&banner);
  QLinearGradient gradient(0, 0, 260, 0);
  gradient.setColorAt(0.0, Qt::white);
  gradient.setColorAt(1.0, QColor(0x0B, 0x3D, 0x91));
  painter.fillRect(banner.rect(), gradient);
  painter.setPen(Qt::white);
  QFont font = painter.font();
  font.setPixelSize(18);
  font.setBold(true);
  font.setItalic(true);
  painter.setFont(font);
  painter.drawText(banner.rect().adjusted(0, 0, -10, 0), Qt::AlignRight | Qt::AlignVCenter,
                   QStringLiteral("Vigilor"));
  return banner;
}

}  // namespace

CVGRightPane::CVGRightPane(QWidget* parent) : QStackedWidget(parent) {
  setObjectName(QStringLiteral("VGRightPane"));
  // The drop may come on any thread: the refresh itself runs from this pane's own turn of the
  // event loop (never when the pane has gone).
  m_idleListener = addIdleListener([this] {
    QMetaObject::invokeMethod(this, &CVGRightPane::refreshWhenIdle, Qt::QueuedConnection);
  });
}

// The listener captures this pane, so it must be gone before the pane is.
CVGRightPane::~CVGRightPane() { removeIdleListener(m_idleListener); }

void CVGRightPane::AddView(CFormViewEx* view) { addWidget(view); }

void CVGRightPane::ShowView(int n) {
  if (n >= 0 && n < count() && n != currentIndex()) setCurrentIndex(n);
  // A command of a view walks what the view loaded, and so does a reload in progress (its
  // requests let the window serve messages meanwhile): reloading under either would pull that
  // away.
  if (consoleBusy() || m_refreshing) {
    m_refreshPending = true;
    return;
  }
  // Cleared before the reload, so that if the flag is set afterwards, a request came in while
  // RefreshView was serving messages.
  m_refreshPending = false;
  if (CFormViewEx* active = activeView()) {
    m_refreshing = true;
    active->RefreshView();
    m_refreshing = false;
  }
  // Posted, not called, so several requests made during one reload end in a single further reload
  // that starts from the event loop, not nested in this call.
  if (m_refreshPending)
    QMetaObject::invokeMethod(this, &CVGRightPane::refreshWhenIdle, Qt::QueuedConnection);
}

// Still busy leaves the flag set for the next idle notice. The reload goes to the view current by
// now, which may differ from the one first asked for.
void CVGRightPane::refreshWhenIdle() {
  if (!m_refreshPending || consoleBusy()) return;
  ShowView(currentIndex());
}

CFormViewEx* CVGRightPane::view(int n) const { return qobject_cast<CFormViewEx*>(widget(n)); }

CFormViewEx* CVGRightPane::activeView() const {
  return qobject_cast<CFormViewEx*>(currentWidget());
}

CVGTitleView::CVGTitleView(QStringList captions, std::vector<QIcon> icons, QWidget* parent)
    : QWidget(parent), m_captions(std::move(captions)), m_icons(std::move(icons)) {
  setObjectName(QStringLiteral("VGTitleView"));
  setFixedHeight(kTitleHeight);
  setAutoFillBackground(true);
  QPalette colours = palette();
  colours.setColor(QPalette::Window, Qt::white);
  setPalette(colours);
}

void CVGTitleView::SetTitleView(int view) {
  m_view = view;
  update();
}

// A number outside 0 to 16 falls back to view 0; one within the range but past the end of the
// captions gives an empty string.
QString CVGTitleView::caption() const {
  const int view = m_view < 0 || m_view > kLastTitleView ? 0 : m_view;
  return m_captions.value(view);
}

void CVGTitleView::paintEvent(QPaintEvent*) {
  QPainter painter(this);
  painter.fillRect(rect(), Qt::white);
  QFont font(QStringLiteral("Comic Sans MS"));
  font.setPixelSize(16);
  font.setWeight(QFont::DemiBold);
  painter.setFont(font);
  const QString text = caption();
  const int textWidth = painter.fontMetrics().horizontalAdvance(text);
  QLinearGradient shade(0, 0, textWidth + 32, 0);
  shade.setColorAt(0.0, QColor(0xDD, 0xE8, 0xF6));
  shade.setColorAt(1.0, Qt::white);
  painter.fillRect(QRect(0, 0, textWidth + 32, height()), shade);
  painter.setPen(QColor(127, 0, 0));
  const int view = m_view < 0 || m_view > kLastTitleView ? 0 : m_view;
  // With the strip 40 high this is a box from y 8 to 40, so the text centres slightly below the
  // strip's middle.
  painter.drawText(QRect(10, kTextTop - 12, width() - 60, height() - kTextTop + 12),
                   Qt::AlignLeft | Qt::AlignVCenter | Qt::TextSingleLine, text);
  // The icon follows the text, which ends at textWidth + 10, after a gap of 5; it is left out when
  // there are fewer icons than views.
  if (view < static_cast<int>(m_icons.size()))
    m_icons[view].paint(&painter, QRect(textWidth + 15, kTextTop - 8 + 2, 16, 16));
  const QPixmap banner = bannerPicture(height());
  // Right-aligned until it would cover the caption: with a text width of 100, a strip 800 wide
  // puts it at 540, and one 300 wide puts it at 132, cut off at the right.
  painter.drawPixmap(std::max(textWidth + 32, width() - banner.width()), 0, banner);
}

QSplitterHandle* CFixSplitterWnd::createHandle() {
  QSplitterHandle* handle = QSplitter::createHandle();
  // A disabled handle gets no mouse events, so it cannot be dragged, while setSizes still works.
  handle->setEnabled(false);
  handle->setCursor(Qt::ArrowCursor);
  return handle;
}

void CHBSptwnd::Collapse(int pane) {
  // A second call would save the collapsed layout over the sizes to give back.
  if (m_bCollapsed) return;
  m_bCollapsed = true;
  m_savedSizes = sizes();
  // A pane that was at 0 comes back visible: {0, 900} is saved as {150, 900}.
  for (int& size : m_savedSizes) size = std::max(size, kMinimumTreeWidth);
  QList<int> whole;
  const int total = orientation() == Qt::Horizontal ? width() : height();
  for (int i = 0; i < count(); ++i) whole.append(i == pane ? std::max(total, 1) : 0);
  setSizes(whole);
  for (int i = 0; i < count(); ++i)
    if (QSplitterHandle* bar = handle(i)) bar->setEnabled(false);
}

void CHBSptwnd::Restore() {
  if (!m_bCollapsed) return;
  m_bCollapsed = false;
  QList<int> sizes = m_savedSizes;
  for (int& size : sizes) size = std::max(size, kMinimumTreeWidth);
  setSizes(sizes);
  for (int i = 0; i < count(); ++i)
    if (QSplitterHandle* bar = handle(i)) bar->setEnabled(true);
}

}  // namespace vg::console
