/*
 * Places the 128-pixel product picture at the about window's top left and publishes the window in
 * voFrmTabrixAbout, which the destructor clears only while it still points here.
 */
#include "ui/voTabrixAbout.h"

#include <QLabel>

#include "ui/voIcons.h"

TvoFrmTabrixAbout* voFrmTabrixAbout = nullptr;

TvoFrmTabrixAbout::TvoFrmTabrixAbout(QWidget* MainWindow) : TvoFrmAbout(MainWindow) {
  setObjectName(QStringLiteral("voFrmTabrixAbout"));
  const QPixmap picture = voProductPicture(128);
  img->setGeometry(16, 16, picture.width(), picture.height());
  img->setPixmap(picture);
  img->setAttribute(Qt::WA_TranslucentBackground);
  voFrmTabrixAbout = this;
}

TvoFrmTabrixAbout::~TvoFrmTabrixAbout() {
  if (voFrmTabrixAbout == this) voFrmTabrixAbout = nullptr;
}
