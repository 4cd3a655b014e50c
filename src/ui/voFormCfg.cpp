#include "ui/voFormCfg.h"

#include <QPlainTextEdit>
#include <QPushButton>

#include "core/voInfo.h"
#include "core/voProject.h"
#include "ui/voIcons.h"
#include "ui/voQtSupport.h"

namespace {
constexpr int kWidth = 292, kHeight = 273;

QPushButton* DialogButton(QWidget* Parent, const char* Name, const char* Caption) {
  auto* b = new QPushButton(QString::fromLatin1(Caption), Parent);
  b->setObjectName(QString::fromLatin1(Name));
  // Neither Enter nor Escape presses a button by itself.
  b->setAutoDefault(false);
  b->setDefault(false);
  return b;
}
}  // namespace

TvoFrmCfg::TvoFrmCfg(QWidget* Parent)
    : TvoFrmBase(Parent, Qt::Dialog | Qt::WindowTitleHint | Qt::WindowSystemMenuHint | Qt::WindowCloseButtonHint |
                             Qt::MSWindowsFixedSizeDialogHint) {
  setObjectName(QStringLiteral("voFrmCfg"));
  setWindowTitle(QStringLiteral("Config"));
  setWindowIcon(voProductIcon());
  setFixedSize(kWidth, kHeight);

  txtCfg = new QPlainTextEdit(this);
  txtCfg->setObjectName(QStringLiteral("txtCfg"));
  txtCfg->setLineWrapMode(QPlainTextEdit::NoWrap);
  txtCfg->setHorizontalScrollBarPolicy(Qt::ScrollBarAlwaysOn);
  txtCfg->setVerticalScrollBarPolicy(Qt::ScrollBarAlwaysOn);
  txtCfg->setTabChangesFocus(true);
  txtCfg->setToolTip(QStringLiteral("Please add/delete/modify the options by yourself"));
  btnOk = DialogButton(this, "btnOk", "&Ok");
  btnCancel = DialogButton(this, "btnCancel", "Cancel");
  btnHelp = DialogButton(this, "btnHelp", "Help");
  btnHelp->setToolTip(QStringLiteral("Click here to see the details about the options"));
  setTabOrder(txtCfg, btnOk);
  setTabOrder(btnOk, btnCancel);
  setTabOrder(btnCancel, btnHelp);

  connect(btnOk, &QPushButton::clicked, this, [this] {
    voGuard([this] { btnOkClick(); });
    ModalResult = 1;
    close();
  });
  connect(btnCancel, &QPushButton::clicked, this, [this] {
    ModalResult = 2;
    close();
  });
  connect(btnHelp, &QPushButton::clicked, this, [this] { voGuard([this] { btnHelpClick(); }); });
}

void TvoFrmCfg::resizeEvent(QResizeEvent* Event) {
  TvoFrmBase::resizeEvent(Event);
  // Text anchored to all four sides, Ok and Cancel to the right and bottom, Help
  // to the left and bottom.
  const int w = width(), h = height();
  txtCfg->setGeometry(16, 16, w - 36, h - 73);
  btnOk->setGeometry(w - 172, h - 40, 72, 25);
  btnCancel->setGeometry(w - 92, h - 40, 72, 25);
  btnHelp->setGeometry(16, h - 40, 72, 25);
}

void TvoFrmCfg::showEvent(QShowEvent* Event) {
  TvoFrmBase::showEvent(Event);
  // FormShow: what the window's controls show goes into the options first.
  voGuard([this] {
    voProject->Commit(false);
    // A value holding a line break (a file name may) stays on its line here, so
    // that Ok cannot turn its second part into an option of its own.
    txtCfg->setPlainText(voQ(voProject->FOptions.GetEditText()));
  });
  txtCfg->setFocus();
}

void TvoFrmCfg::btnOkClick() {
  voProject->FOptions.SetEditText(voS(txtCfg->toPlainText()));
  voProject->ApplyToControls();
}

void TvoFrmCfg::btnHelpClick() { voInfo->OpenLink("h", "", ""); }
