// The gradient progress bar and the off-screen drawing it paints through.
#pragma once

#include <QColor>
#include <QPainter>
#include <QPixmap>
#include <QWidget>

namespace vg::console {

// Draws into a pixmap of the clip rectangle and copies it to the target when destroyed; on a
// printer it draws straight into the target.
class CMemDC {
 public:
  CMemDC(QPainter& target, const QRect& clip);
  ~CMemDC();
  CMemDC(const CMemDC&) = delete;
  CMemDC& operator=(const CMemDC&) = delete;

  QPainter& painter() { return m_offScreen ? m_memory : m_target; }
  QPainter* operator->() { return &painter(); }

 private:
  QPainter& m_target;
  QRect m_rect;
  bool m_offScreen;
  QPixmap m_bitmap;
  QPainter m_memory;
};

// A progress bar drawn as bands from the start to the end colour; only the filled part, rounded
// up to a whole band, shows. The filled width is taken against the upper end alone.
class CGradientProgressCtrl : public QWidget {
 public:
  explicit CGradientProgressCtrl(QWidget* parent = nullptr);

  // Stores both ends and moves the position to the lower end.
  void SetRange(int lower, int upper);
  void SetPos(int pos);
  void SetStep(int step);
  void StepIt();

  int minimum() const { return m_nLower; }
  int maximum() const { return m_nUpper; }
  int value() const { return m_nPos; }

  // The number of bands between two colours: the largest difference of their components.
  static int bandCount(const QColor& start, const QColor& end);
  // The percentage text of a position ("33%"); empty for an upper end of 0.
  static QString percentText(int pos, int upper);

  QSize sizeHint() const override;

  // Set by the owner before the bar is shown.
  QColor m_clrStart{255, 0, 0};
  QColor m_clrEnd{0, 0, 255};
  QColor m_clrBkgnd;
  QColor m_clrText{255, 255, 255};
  bool m_bShowPercent = false;

 protected:
  void paintEvent(QPaintEvent* event) override;

 private:
  int m_nLower = 0;
  int m_nUpper = 100;
  int m_nStep = 10;
  int m_nPos = 0;
};

}  // namespace vg::console
