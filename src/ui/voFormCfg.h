// The options dialog: the project's whole option list as text, one name=value per
// line; Ok writes it back and fills the main window's controls, Cancel leaves the
// project alone, Help opens the help file.
#pragma once

#include "ui/voFormBase.h"

class QPlainTextEdit;
class QPushButton;

class TvoFrmCfg : public TvoFrmBase {
  Q_OBJECT
 public:
  explicit TvoFrmCfg(QWidget* Parent = nullptr);

  void btnOkClick();
  void btnHelpClick();

  QPlainTextEdit* txtCfg = nullptr;
  QPushButton *btnOk = nullptr, *btnCancel = nullptr, *btnHelp = nullptr;

 protected:
  void showEvent(QShowEvent* Event) override;
  void resizeEvent(QResizeEvent* Event) override;
};
