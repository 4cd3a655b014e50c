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

  // Places the window in the middle of its screen.
  void CenterOnScreen();

 protected:
  void hideEvent(QHideEvent* Event) override;

 private:
  QEventLoop* FModalLoop = nullptr;
};
