/*
 * Connects the program's core types to Qt. voGuard and voHandleException pass escaping errors to
 * the voInfo handler. TvoQtControl reads and writes a widget's Qt properties for the project and
 * throws once the widget is gone. TvoQtDialogs prepares a QFileDialog and either shows it or hands
 * it to an installed answer hook. TvoActionButton mirrors a QAction, and the main-thread hook
 * makes platform::Thread run functions on Qt's main thread while the caller blocks.
 */
#include "ui/voQtSupport.h"

#include <QApplication>
#include <QFileDialog>
#include <QMetaProperty>
#include <QThread>

#include <condition_variable>
#include <exception>
#include <memory>
#include <mutex>
#include <stdexcept>

#include "core/voInfo.h"
#include "platform/text.h"
#include "platform/thread.h"

void voHandleException(const std::string& Message) noexcept {
  // Before voInfo exists the message is dropped; nothing leaves this noexcept function.
  if (voInfo) voInfo->AppException(Message);
}

void voGuard(const std::function<void()>& Command) noexcept {
  try {
    Command();
  } catch (const std::exception& e) {
    voHandleException(e.what());
  } catch (...) {
    voHandleException("Unknown error");
  }
}

// ---------------------------------------------------------------------------

TvoQtControl::TvoQtControl(QWidget* Widget, const QString& Hint) : FWidget(Widget) {
  // Both are dynamic properties on the widget itself, and the tag starts at -1 until SetTag
  // changes it.
  FWidget->setProperty("voHint", Hint);
  FWidget->setProperty("voTag", -1);
}

QWidget& TvoQtControl::Checked() const {
  // FWidget is a QPointer, so it turns null when the widget is destroyed; every accessor goes
  // through here and throws instead of dereferencing it.
  if (!FWidget) throw std::runtime_error("The control no longer exists");
  return *FWidget;
}

std::string TvoQtControl::ComponentName() const { return voS(Checked().objectName()); }
std::string TvoQtControl::HintText() const { return voS(Checked().property("voHint").toString()); }
std::int32_t TvoQtControl::Tag() const { return Checked().property("voTag").toInt(); }
void TvoQtControl::SetTag(std::int32_t Value) { Checked().setProperty("voTag", Value); }

std::vector<TvoPropInfo> TvoQtControl::PropInfos() const {
  std::vector<TvoPropInfo> out;
  const QMetaObject* meta = Checked().metaObject();
  for (int i = 0; i < meta->propertyCount(); ++i) {
    const QMetaProperty p = meta->property(i);
    // Only readable properties of type bool, int, long long, unsigned int or QString are
    // published; properties of any other type are skipped.
    if (!p.isReadable()) continue;
    const int type = p.metaType().id();
    if (type == QMetaType::Bool) {
      // Booleans become an enumeration whose ordinals are 0 for False and 1 for True, matching
      // what GetOrdProp and SetOrdProp exchange.
      out.push_back({p.name(), TvoPropKind::Enumeration, {"False", "True"}});
    } else if (type == QMetaType::Int || type == QMetaType::LongLong || type == QMetaType::UInt) {
      out.push_back({p.name(), TvoPropKind::Integer, {}});
    } else if (type == QMetaType::QString) {
      out.push_back({p.name(), TvoPropKind::Text, {}});
    }
  }
  return out;
}

std::int64_t TvoQtControl::GetOrdProp(const TvoPropInfo& Prop) const {
  const QVariant v = Checked().property(Prop.Name.c_str());
  // An invalid QVariant means the widget has no property of that name.
  if (!v.isValid()) throw std::runtime_error("No such property: " + Prop.Name);
  return v.toLongLong();
}

void TvoQtControl::SetOrdProp(const TvoPropInfo& Prop, std::int64_t Value) {
  QWidget& w = Checked();
  const QVariant old = w.property(Prop.Name.c_str());
  if (!old.isValid()) throw std::runtime_error("No such property: " + Prop.Name);
  // A bool property takes any nonzero value as true, so 5 gives true; any other property gets the
  // number as qlonglong first.
  QVariant v = old.metaType().id() == QMetaType::Bool ? QVariant(Value != 0) : QVariant(static_cast<qlonglong>(Value));
  // Converting to the stored value's own type makes setProperty receive, for example, an int
  // rather than a qlonglong.
  v.convert(old.metaType());
  w.setProperty(Prop.Name.c_str(), v);
}

std::string TvoQtControl::GetStrProp(const TvoPropInfo& Prop) const {
  const QVariant v = Checked().property(Prop.Name.c_str());
  if (!v.isValid()) throw std::runtime_error("No such property: " + Prop.Name);
  return voS(v.toString());
}

void TvoQtControl::SetStrProp(const TvoPropInfo& Prop, std::string_view Value) {
  // Unlike the other accessors there is no existence check, and Qt's setProperty with an
  // undeclared name adds a dynamic property.
  Checked().setProperty(Prop.Name.c_str(), voQ(std::string(Value)));
}

// ---------------------------------------------------------------------------

namespace {
// Empty until a hook is installed, so dialogs are shown to the user by default.
TvoQtDialogs::AnswerHook g_answer_hook;

// The active window, which may be null, parents each dialog.
QWidget* DialogOwner() { return QApplication::activeWindow(); }
}  // namespace

TvoQtDialogs::AnswerHook TvoQtDialogs::SetAnswerHook(AnswerHook Hook) {
  // Giving back the previous hook lets a test restore it when done.
  return std::exchange(g_answer_hook, std::move(Hook));
}

QStringList TvoQtDialogs::NameFilters(const std::string& Filter) {
  QStringList out;
  const QStringList parts = voQ(Filter).split('|');
  // Parts are read as description and pattern pairs; a trailing description without patterns is
  // dropped. Example: "Log File|*.log" gives "Log File (*.log)".
  for (qsizetype i = 0; i + 1 < parts.size(); i += 2) {
    QString patterns = parts[i + 1];
    // Qt separates patterns with spaces, so "*.xls;*.xlsx" becomes "*.xls *.xlsx".
    patterns.replace(';', ' ');
    // Qt reads the patterns from the last parentheses: a description that shows
    // its patterns already ("Excel Workbook (*.xls;*.xlsx)") keeps only its words.
    QString description = parts[i].trimmed();
    if (description.endsWith(')')) {
      const qsizetype open = description.lastIndexOf('(');
      // Requiring open > 0 keeps a description that is nothing but a parenthesis group whole
      // instead of emptying it.
      if (open > 0) description = description.left(open).trimmed();
    }
    out << description + " (" + patterns + ")";
  }
  return out;
}

std::optional<QStringList> TvoQtDialogs::Run(QFileDialog& Dialog) {
  // With a hook the dialog is never executed; the hook's answer is returned as it is, nullopt
  // meaning a cancel.
  if (g_answer_hook) return g_answer_hook(Dialog);
  if (Dialog.exec() != QDialog::Accepted) return std::nullopt;
  return Dialog.selectedFiles();
}

bool TvoQtDialogs::BrowseFolder(const std::string& Start, std::string& Chosen) {
  QFileDialog dialog(DialogOwner());
  dialog.setFileMode(QFileDialog::Directory);
  dialog.setOption(QFileDialog::ShowDirsOnly);
  if (!Start.empty()) dialog.setDirectory(voQ(Start));
  const auto answer = Run(dialog);
  // A cancel or an empty selection returns false and leaves Chosen unchanged.
  if (!answer || answer->isEmpty()) return false;
  Chosen = voS(answer->front());
  return true;
}

bool TvoQtDialogs::OpenFiles(const TvoFileDialogSetup& Setup, std::vector<std::string>& Chosen) {
  QFileDialog dialog(DialogOwner());
  dialog.setAcceptMode(QFileDialog::AcceptOpen);
  dialog.setFileMode(Setup.Multi ? QFileDialog::ExistingFiles : QFileDialog::ExistingFile);
  dialog.setNameFilters(NameFilters(Setup.Filter));
  if (!Setup.StartFolder.empty()) dialog.setDirectory(voQ(Setup.StartFolder));
  if (!Setup.StartName.empty()) dialog.selectFile(voQ(Setup.StartName));
  const auto answer = Run(dialog);
  if (!answer || answer->isEmpty()) return false;
  // Chosen is cleared only after a non-empty answer, so a cancel keeps the caller's old list.
  Chosen.clear();
  for (const QString& f : *answer) Chosen.push_back(voS(f));
  return true;
}

bool TvoQtDialogs::SaveFile(const TvoFileDialogSetup& Setup, std::string& Chosen) {
  QFileDialog dialog(DialogOwner());
  dialog.setAcceptMode(QFileDialog::AcceptSave);
  dialog.setFileMode(QFileDialog::AnyFile);
  dialog.setNameFilters(NameFilters(Setup.Filter));
  QString ext = voQ(Setup.DefaultExt);
  // Qt's default suffix takes no leading dot: ".log" becomes "log".
  if (ext.startsWith('.')) ext.remove(0, 1);
  dialog.setDefaultSuffix(ext);
  // Qt asks before an existing file is replaced unless told not to.
  dialog.setOption(QFileDialog::DontConfirmOverwrite, !Setup.AskReplace);
  if (!Setup.StartFolder.empty()) dialog.setDirectory(voQ(Setup.StartFolder));
  if (!Setup.StartName.empty()) dialog.selectFile(voQ(Setup.StartName));
  const auto answer = Run(dialog);
  if (!answer || answer->isEmpty()) return false;
  Chosen = voS(answer->front());
  return true;
}

// ---------------------------------------------------------------------------

TvoActionButton::TvoActionButton(QWidget* Parent) : QPushButton(Parent) {
  // With autoDefault off, the button does not become the dialog's default button when it gets
  // focus.
  setAutoDefault(false);
  connect(this, &QPushButton::clicked, this, [this] {
    // A click runs only an action that still exists and is enabled; QPointer nulls FAction if the
    // action is destroyed.
    if (FAction && FAction->isEnabled()) FAction->trigger();
  });
}

void TvoActionButton::SetAction(QAction* Action) {
  // The old action's change signal is disconnected first, so a previously bound action no longer
  // updates this button.
  if (FChanged) disconnect(FChanged);
  FAction = Action;
  if (FAction) FChanged = connect(FAction, &QAction::changed, this, &TvoActionButton::Sync);
  Sync();
}

void TvoActionButton::Sync() {
  if (!FAction) return;
  setText(FAction->text());
  // A tooltip equal to the caption without its '&' adds nothing and is hidden: caption "&Convert"
  // with tooltip "Convert" shows no tooltip.
  setToolTip(FAction->toolTip() == QString(FAction->text()).remove('&') ? QString() : FAction->toolTip());
  setEnabled(FAction->isEnabled());
  setVisible(FAction->isVisible());
}

// ---------------------------------------------------------------------------

void voInstallMainThreadHook() {
  platform::Thread::set_main_thread_hook([](const std::function<void()>& fn) {
    QCoreApplication* app = QCoreApplication::instance();
    // With no application, or on the main thread itself, the function runs directly; queuing it
    // and then waiting on the main thread would block the very loop that has to run it.
    if (!app || QThread::currentThread() == app->thread()) {
      fn();
      return;
    }
    // A queued call that the caller waits for. The hand-back goes through a
    // standard mutex, so that the caller sees everything the function did.
    struct Call {
      std::mutex Lock;
      std::condition_variable Done;
      bool Finished = false;
      std::exception_ptr Error;
    };
    // Shared by the queued lambda and the waiting caller; capturing fn by reference holds because
    // the caller does not return before Finished is set.
    auto call = std::make_shared<Call>();
    QMetaObject::invokeMethod(
        app,
        [call, &fn] {
          std::exception_ptr error;
          try {
            fn();
          } catch (...) {
            error = std::current_exception();
          }
          // Error and Finished are set under the lock before notifying, so the waiting predicate
          // sees both together.
          std::lock_guard lock(call->Lock);
          call->Error = error;
          call->Finished = true;
          call->Done.notify_all();
        },
        Qt::QueuedConnection);
    std::unique_lock lock(call->Lock);
    call->Done.wait(lock, [&] { return call->Finished; });
    // An exception thrown by the function on the main thread is rethrown here on the caller's
    // thread.
    if (call->Error) std::rethrow_exception(call->Error);
  });
}

void voRemoveMainThreadHook() { platform::Thread::set_main_thread_hook(nullptr); }
