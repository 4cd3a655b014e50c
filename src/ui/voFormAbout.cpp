#include "ui/voFormAbout.h"

#include <QKeyEvent>
#include <QLabel>
#include <QMouseEvent>

#include "core/voProject.h"
#include "ui/voQtSupport.h"

namespace {
// Alpha blending 200 of 255.
constexpr double kOpacity = 200.0 / 255.0;

QLabel* Label(QWidget* Parent, const char* Name, int X, int Y, int W, int H, int Pixels, bool Bold) {
  auto* l = new QLabel(Parent);
  l->setObjectName(QString::fromLatin1(Name));
  l->setGeometry(X, Y, W, H);
  QFont f(QStringLiteral("Verdana"));
  f.setPixelSize(Pixels);
  f.setBold(Bold);
  l->setFont(f);
  QPalette pal = l->palette();
  pal.setColor(QPalette::WindowText, QColor(221, 221, 221));
  l->setPalette(pal);
  // The texts are shown as they are: a "&" is an ampersand, never a mnemonic.
  l->setTextFormat(Qt::PlainText);
  // Clicks on a label reach the window.
  l->setAttribute(Qt::WA_TransparentForMouseEvents);
  return l;
}
}  // namespace

TvoFrmAbout::TvoFrmAbout(QWidget* MainWindow)
    : TvoFrmBase(MainWindow, Qt::Dialog | Qt::FramelessWindowHint), FMainWindow(MainWindow) {
  setObjectName(QStringLiteral("voFrmAbout"));
  setFixedSize(472, 243);
  QPalette pal = palette();
  pal.setColor(QPalette::Window, QColor(0, 85, 255));
  setPalette(pal);
  setWindowOpacity(kOpacity);
  QFont f(QStringLiteral("Verdana"));
  f.setPixelSize(11);
  setFont(f);

  img = new QLabel(this);
  img->setObjectName(QStringLiteral("img"));
  img->setGeometry(40, 40, 80, 80);
  img->setAttribute(Qt::WA_TransparentForMouseEvents);
  lblProduct = Label(this, "lblProduct", 163, 40, 250, 50, 21, true);
  lblProduct->setAlignment(Qt::AlignHCenter | Qt::AlignTop);
  lblProduct->setWordWrap(true);
  lblVersion = Label(this, "lblVersion", 176, 96, 224, 16, 13, true);
  lblVersion->setAlignment(Qt::AlignHCenter | Qt::AlignTop);
  lblCopright = Label(this, "lblCopright", 184, 208, 264, 16, 13, false);
  lblCopright->setText(QStringLiteral("\u00A9 2020 The Tabrix Converter authors"));
}

void TvoFrmAbout::ShowAbout() {
  if (FShowCount > 0) {
    ShowModal();
  } else if (voProject && voProject->PureConsole() && FMainWindow) {
    // The window runs its project but is never seen: fully transparent, and kept
    // off the screen for displays where transparency needs a compositor.
    FMainWindow->setWindowOpacity(0.0);
    FMainWindow->setAttribute(Qt::WA_DontShowOnScreen);
  }
  ++FShowCount;
}

void TvoFrmAbout::showEvent(QShowEvent* Event) {
  TvoFrmBase::showEvent(Event);
  if (lblProduct->text().isEmpty() && voProject) {
    lblProduct->setText(voQ(voProject->FTitle));
    lblVersion->setText(voQ(voProject->FVersion));
  }
  ++FShowCount;
}

void TvoFrmAbout::FormClick() {
  if (FShowCount > 1) close();
}

void TvoFrmAbout::mousePressEvent(QMouseEvent* Event) {
  Event->accept();
  FormClick();
}

void TvoFrmAbout::keyPressEvent(QKeyEvent* Event) {
  // A character key, Escape, Enter and Backspace included; keys without a character
  // (Shift, arrows) do nothing.
  if (Event->text().isEmpty()) {
    TvoFrmBase::keyPressEvent(Event);
    return;
  }
  FormClick();
}
