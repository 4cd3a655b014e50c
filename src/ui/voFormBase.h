// The base of every window of the program: the common size, place, colours and
// font, and a modal show that returns when the window is hidden.
#pragma once

#include <QWidget>

class QEventLoop;

class TvoFrmBase : public QWidget {
  Q_OBJECT
 public:
  explicit TvoFrmBase(QWidget* Parent = nullptr, Qt::WindowFlags Flags = {});

  // Shows the window application-modal and returns when it is hidden again (closed
  // or hidden by a command). Returns ModalResult, which the closing command sets.
  int ShowModal();
  int ModalResult = 0;
  bool InModalShow() const { return FModalLoop != nullptr; }

  // Places the window in the middle of its screen's free area, made smaller where
  // it does not fit, so that all of it (frame included) is on the screen. Once the
  // window is shown and its frame known, the place is checked again.
  void CenterOnScreen();
  // Brings the window, frame included, wholly onto the free area of the screen it
  // stands on (the main screen when it stands on none): moved the shortest way, made
  // smaller where it does not fit. A window already wholly on it stays where it is.
  // Also runs by itself for a shown window when a screen changes its size.
  void KeepOnScreen();

 protected:
  void showEvent(QShowEvent* Event) override;
  void hideEvent(QHideEvent* Event) override;

 private:
  // Sets the window's frame rectangle to Frame, the frame's width kept around it.
  void SetFrameGeometry(const QRect& Frame);

  QEventLoop* FModalLoop = nullptr;
  bool FCheckPlaceOnShow = false;
};

// The rules of the two placings above, on rectangles: Window is the window with its
// frame, Available the free area of a screen (without panels and docks). Both return
// a rectangle no larger than Available and wholly inside it.
QRect voKeepOnScreen(const QRect& Window, const QRect& Available);
QRect voCentreOnScreen(const QRect& Window, const QRect& Available);
