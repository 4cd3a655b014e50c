// The product's about window: the about window with the product's picture.
#pragma once

#include "ui/voFormAbout.h"

class TvoFrmTabrixAbout : public TvoFrmAbout {
  Q_OBJECT
 public:
  explicit TvoFrmTabrixAbout(QWidget* MainWindow = nullptr);
  ~TvoFrmTabrixAbout() override;
};

// The window the main window's About command shows; set while it exists.
extern TvoFrmTabrixAbout* voFrmTabrixAbout;
