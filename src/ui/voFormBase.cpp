#include "ui/voFormBase.h"

#include <QEventLoop>
#include <QFontDatabase>
#include <QGuiApplication>
#include <QScreen>

#include <utility>

namespace {
// Tahoma 8 points: 11 pixels at 96 dots per inch.
constexpr int kFontPixels = 11;
}  // namespace

TvoFrmBase::TvoFrmBase(QWidget* Parent, Qt::WindowFlags Flags) : QWidget(Parent, Flags) {
  resize(1200, 600);
  move(100, 100);
  // The font system answers any family with its nearest match, so a font of
  // Tahoma's narrow width is looked for by name before the default takes over.
  QFont font;
  for (const char* family : {"Tahoma", "DejaVu Sans Condensed", "Liberation Sans Narrow", "Liberation Sans"}) {
    if (QFontDatabase::hasFamily(QString::fromLatin1(family))) {
      font.setFamily(QString::fromLatin1(family));
      break;
    }
  }
  font.setPixelSize(kFontPixels);
  setFont(font);
  QPalette pal = palette();
  pal.setColor(QPalette::Window, pal.color(QPalette::Button));
  setPalette(pal);
  setAutoFillBackground(true);

  // A screen that gets smaller (another resolution, a panel added) or goes away
  // must not leave a shown window partly outside what can be seen.
  auto watch = [this](QScreen* Screen) {
    connect(Screen, &QScreen::availableGeometryChanged, this, [this] {
      if (isVisible()) KeepOnScreen();
    });
  };
  for (QScreen* screen : QGuiApplication::screens()) watch(screen);
  connect(qApp, &QGuiApplication::screenAdded, this, watch);
  connect(qApp, &QGuiApplication::screenRemoved, this, [this] {
    if (isVisible()) QMetaObject::invokeMethod(this, [this] { KeepOnScreen(); }, Qt::QueuedConnection);
  });
}

QRect voKeepOnScreen(const QRect& Window, const QRect& Available) {
  QRect r(Window.topLeft(), Window.size().boundedTo(Available.size()));
  if (r.right() > Available.right()) r.moveRight(Available.right());
  if (r.bottom() > Available.bottom()) r.moveBottom(Available.bottom());
  if (r.left() < Available.left()) r.moveLeft(Available.left());
  if (r.top() < Available.top()) r.moveTop(Available.top());
  return r;
}

QRect voCentreOnScreen(const QRect& Window, const QRect& Available) {
  QRect r(QPoint(), Window.size().boundedTo(Available.size()));
  r.moveCenter(Available.center());
  return voKeepOnScreen(r, Available);
}

namespace {

// The screen a window stands on: the one under its middle, else the one Qt gives it,
// else the main screen.
QScreen* ScreenOf(const QWidget& Window, const QRect& Frame) {
  if (QScreen* s = QGuiApplication::screenAt(Frame.center())) return s;
  return Window.screen() ? Window.screen() : QGuiApplication::primaryScreen();
}

}  // namespace

void TvoFrmBase::SetFrameGeometry(const QRect& Frame) {
  const QRect frame = frameGeometry();
  if (Frame.size() != frame.size()) {
    // The frame's width stays what it is; the window's own part takes the change.
    resize(size() + Frame.size() - frame.size());
  }
  move(Frame.topLeft());  // a window's position is that of its frame
}

void TvoFrmBase::CenterOnScreen() {
  if (!isWindow()) return;
  const QRect frame = frameGeometry();
  QScreen* screen = ScreenOf(*this, frame);
  if (!screen) return;
  SetFrameGeometry(voCentreOnScreen(frame, screen->availableGeometry()));
  // Before the first show the frame (title bar, borders) may not be known yet.
  FCheckPlaceOnShow = true;
}

void TvoFrmBase::KeepOnScreen() {
  if (!isWindow()) return;
  const QRect frame = frameGeometry();
  QScreen* screen = ScreenOf(*this, frame);
  if (!screen) return;
  const QRect kept = voKeepOnScreen(frame, screen->availableGeometry());
  if (kept != frame) SetFrameGeometry(kept);
}

int TvoFrmBase::ShowModal() {
  if (FModalLoop) return ModalResult;
  ModalResult = 0;
  setWindowModality(Qt::ApplicationModal);
  CenterOnScreen();
  show();
  raise();
  activateWindow();
  QEventLoop loop;
  FModalLoop = &loop;
  if (isVisible()) loop.exec(QEventLoop::DialogExec);
  FModalLoop = nullptr;
  setWindowModality(Qt::NonModal);
  return ModalResult;
}

void TvoFrmBase::showEvent(QShowEvent* Event) {
  QWidget::showEvent(Event);
  if (!std::exchange(FCheckPlaceOnShow, false)) return;
  QMetaObject::invokeMethod(this, [this] { KeepOnScreen(); }, Qt::QueuedConnection);
}

void TvoFrmBase::hideEvent(QHideEvent* Event) {
  QWidget::hideEvent(Event);
  if (FModalLoop) FModalLoop->quit();
}
