#include "ui/voFormBase.h"

#include <QEventLoop>
#include <QFontDatabase>
#include <QGuiApplication>
#include <QScreen>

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
}

void TvoFrmBase::CenterOnScreen() {
  QScreen* screen = this->screen() ? this->screen() : QGuiApplication::primaryScreen();
  if (!screen) return;
  QRect frame = frameGeometry();
  frame.moveCenter(screen->availableGeometry().center());
  move(frame.topLeft());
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

void TvoFrmBase::hideEvent(QHideEvent* Event) {
  QWidget::hideEvent(Event);
  if (FModalLoop) FModalLoop->quit();
}
