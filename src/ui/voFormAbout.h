// The about window: the product's picture, name and version on a borderless,
// slightly see-through blue panel; the first click or character key closes it.
// Its start-up call (ShowAbout before the message loop) shows nothing: it makes
// the main window invisible for a project that runs unattended in the window.
#pragma once

#include "ui/voFormBase.h"

class QLabel;

class TvoFrmAbout : public TvoFrmBase {
  Q_OBJECT
 public:
  // MainWindow: the window that the start-up call makes invisible.
  explicit TvoFrmAbout(QWidget* MainWindow = nullptr);

  // The start-up call prepares the main window; every later call shows the window
  // modally.
  void ShowAbout();
  void FormClick();

  int FShowCount = 0;
  QLabel *img = nullptr, *lblProduct = nullptr, *lblVersion = nullptr, *lblCopright = nullptr;

 protected:
  void showEvent(QShowEvent* Event) override;
  void mousePressEvent(QMouseEvent* Event) override;
  void keyPressEvent(QKeyEvent* Event) override;

 private:
  QWidget* FMainWindow;
};
