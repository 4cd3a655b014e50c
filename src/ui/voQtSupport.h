// What every window of the program shares with the Qt toolkit: text conversion,
// the option controls seen through Qt's property system, the standard dialogs with
// their test hook, buttons bound to actions, the main-thread hook of the thread
// object, and the guard that hands an error escaping a command to the
// application-wide handler.
#pragma once

#include <QAction>
#include <QPointer>
#include <QPushButton>
#include <QString>
#include <QStringList>

#include <functional>
#include <optional>
#include <string>

#include "core/voFileUtils.h"
#include "core/voProject.h"

class QFileDialog;
class QWidget;

// The program keeps its text in UTF-8 std::string; Qt in QString.
inline QString voQ(const std::string& s) { return QString::fromUtf8(s.data(), static_cast<qsizetype>(s.size())); }
inline std::string voS(const QString& s) { return s.toStdString(); }

// Runs a command; an error that escapes it is counted and reported by the
// settings store's handler (no message box) instead of reaching the event loop.
void voGuard(const std::function<void()>& Command) noexcept;
// The handler itself, for errors caught elsewhere.
void voHandleException(const std::string& Message) noexcept;

// An option control of the window as the project sees it: the component name is
// the widget's object name, the hint (the name of the property holding the value)
// and the tag are dynamic properties "voHint" and "voTag", and the published
// properties are the widget's Qt properties (Booleans as the enumeration
// False/True, whole numbers as integers, everything else that converts to text as
// text). Property names compare without regard to case in the project, so "Text"
// finds Qt's "text" and "Checked" finds "checked".
class TvoQtControl : public TvoControl {
 public:
  TvoQtControl(QWidget* Widget, const QString& Hint);
  std::string ComponentName() const override;
  std::string HintText() const override;
  std::int32_t Tag() const override;
  void SetTag(std::int32_t Value) override;
  std::vector<TvoPropInfo> PropInfos() const override;
  std::int64_t GetOrdProp(const TvoPropInfo& Prop) const override;
  void SetOrdProp(const TvoPropInfo& Prop, std::int64_t Value) override;
  std::string GetStrProp(const TvoPropInfo& Prop) const override;
  void SetStrProp(const TvoPropInfo& Prop, std::string_view Value) override;

  QWidget* Widget() const { return FWidget; }

 private:
  QWidget& Checked() const;
  QPointer<QWidget> FWidget;
};

// The standard dialogs with Qt's file dialog. Filters in the program's form
// ("Description|*.a;*.b|...") become Qt's name filters ("Description (*.a *.b)").
//
// Test hook: with an answer hook installed, the dialog is prepared as for the user
// but not shown; the hook sees it and gives the answer: the chosen paths, or
// nothing for a cancel. So no test ever waits for a dialog.
class TvoQtDialogs : public TvoDialogs {
 public:
  bool BrowseFolder(const std::string& Start, std::string& Chosen) override;
  bool OpenFiles(const TvoFileDialogSetup& Setup, std::vector<std::string>& Chosen) override;
  bool SaveFile(const TvoFileDialogSetup& Setup, std::string& Chosen) override;

  using AnswerHook = std::function<std::optional<QStringList>(QFileDialog& Dialog)>;
  // Returns the previous hook; an empty hook shows the dialogs again.
  static AnswerHook SetAnswerHook(AnswerHook Hook);
  static QStringList NameFilters(const std::string& Filter);

 private:
  static std::optional<QStringList> Run(QFileDialog& Dialog);
};

// A push button that shows the caption, hint, enabled state and visibility of the
// action bound to it and runs that action when clicked; the binding can change.
class TvoActionButton : public QPushButton {
  Q_OBJECT
 public:
  explicit TvoActionButton(QWidget* Parent);
  void SetAction(QAction* Action);
  QAction* Action() const { return FAction; }

 private:
  void Sync();
  QPointer<QAction> FAction;
  QMetaObject::Connection FChanged;
};

// Makes platform::Thread::synchronize run its function on the Qt main thread while
// the caller waits (a blocking queued call; on the main thread itself a direct
// call). Errors of the function reach the caller.
void voInstallMainThreadHook();
void voRemoveMainThreadHook();
