// The main window's layout, creation and end, title, source and target choices,
// drops, project commands, recent projects and links. Run control is in
// voFormMainRun.cpp.
#include "ui/voFormMain.h"

#include <QCheckBox>
#include <QCloseEvent>
#include <QDragEnterEvent>
#include <QDropEvent>
#include <QFileInfo>
#include <QHeaderView>
#include <QLabel>
#include <QLineEdit>
#include <QMenu>
#include <QMimeData>
#include <QTimer>
#include <QToolBar>
#include <QToolButton>
#include <QTreeView>
#include <QUrl>
#include <QVBoxLayout>

#include <algorithm>
#include <string>

#include "batch/voBatch.h"
#include "convert/voConvertor.h"
#include "core/voFileUtils.h"
#include "core/voInfo.h"
#include "core/voProject.h"
#include "platform/path.h"
#include "platform/text.h"
#include "ui/voFormCfg.h"
#include "ui/voIcons.h"
#include "ui/voQtSupport.h"
#include "ui/voTabrixAbout.h"

namespace {

// Every button of the tool bar has this width, its caption right of its icon.
constexpr int kToolButtonWidth = 101;
// Every separator of the tool bar is held to this width, so with the buttons' fixed width each
// button's place depends only on the order of the table in CreateLayout.
constexpr int kToolSeparatorWidth = 8;
// The progress text of a run: its left edge in the target row, and its distance
// from the row's right end.
constexpr int kProgressLeft = 796;
// The label's width is the row's width less kProgressLeft and this margin, never below zero: a row
// 1000 wide gives 1000 - 796 - 8 = 196, a row 700 wide gives 0.
constexpr int kProgressRightMargin = 8;

// A frame named Name: Lowered gives it a sunken panel edge one pixel wide, otherwise it has no
// edge at all.
QFrame* Panel(QWidget* Parent, const char* Name, bool Lowered) {
  auto* p = new QFrame(Parent);
  p->setObjectName(QString::fromLatin1(Name));
  if (Lowered) {
    p->setFrameShape(QFrame::Panel);
    p->setFrameShadow(QFrame::Sunken);
    p->setLineWidth(1);
  } else {
    p->setFrameShape(QFrame::NoFrame);
  }
  return p;
}

// Names the widget and sets its place in its parent. It returns the same pointer with its own
// type, so a call can wrap the new expression and still reach the widget's own members.
template <class W>
W* Place(W* Widget, const char* Name, int X, int Y, int Width, int Height) {
  Widget->setObjectName(QString::fromLatin1(Name));
  Widget->setGeometry(X, Y, Width, Height);
  return Widget;
}

// The label of a labelled edit: to its left, 4 pixels apart, its mnemonic focusing
// the edit.
QLabel* EditLabel(QWidget* Parent, QLineEdit* Edit, const char* Name, const char* Caption) {
  // The label's rectangle is taken from the edit's, so the edit must already be placed. For an
  // edit at x 50 the label spans 0 to 46, and with right alignment its caption ends 4 pixels short
  // of the edit.
  auto* label = new QLabel(QString::fromLatin1(Caption), Parent);
  label->setObjectName(QString::fromLatin1(Name));
  label->setBuddy(Edit);
  label->setAlignment(Qt::AlignRight | Qt::AlignVCenter);
  const QRect g = Edit->geometry();
  label->setGeometry(0, g.y(), g.x() - 4, g.height());
  return label;
}

// A button bound to an action.
TvoActionButton* ActionButton(QWidget* Parent, const char* Name, int X, int Y, int Width, QAction* Action) {
  // Height 21 matches the edits and Folder buttons of the rows, so the buttons line up with them.
  auto* b = Place(new TvoActionButton(Parent), Name, X, Y, Width, 21);
  b->SetAction(Action);
  return b;
}

// A row of the action panel for the option Key ("Source", "Target"): the panel
// "p" + Key without bevel, of the given height and hint; its labelled edit "e" + Key
// at (50, Y), 500 x 21, with the label "lbl" + Key; and the edit's "Folder" button
// "b" + Key right of it.
struct TvoEditRow {
  QFrame* Panel;
  QLineEdit* Edit;
  QLabel* Label;
  QPushButton* Folder;
};

// The names come from Key: "Source" gives pSource, eSource, lblSource and bSource. The edit is
// placed before the label is made, because EditLabel reads the edit's rectangle.
TvoEditRow EditRow(QWidget* Parent, const std::string& Key, int Height, const char* Hint, int Y,
                   const char* Caption, const char* FolderHint) {
  TvoEditRow r;
  r.Panel = Panel(Parent, ("p" + Key).c_str(), false);
  r.Panel->setFixedHeight(Height);
  r.Panel->setToolTip(QString::fromLatin1(Hint));
  r.Edit = Place(new QLineEdit(r.Panel), ("e" + Key).c_str(), 50, Y, 500, 21);
  r.Label = EditLabel(r.Panel, r.Edit, ("lbl" + Key).c_str(), Caption);
  // x 550 is the edit's right end (50 + 500), so the Folder button sits against the edit.
  r.Folder = Place(new QPushButton(QStringLiteral("Folder"), r.Panel), ("b" + Key).c_str(), 550, Y, 38, 21);
  r.Folder->setToolTip(QString::fromLatin1(FolderHint));
  return r;
}

}  // namespace

// Returns null when the action's widget is not a QToolButton, for example for a separator.
QToolButton* voToolButtonOf(QToolBar* Bar, QAction* Action) {
  return qobject_cast<QToolButton*>(Bar->widgetForAction(Action));
}

// FSink is made in the initialiser list, so its Window is set before any batch or worker can
// report. Actions are made before the layout, which puts them on the tool bar and buttons, and the
// layout comes before RegisterOptionControls, which needs the edits.
TvoFrmMain::TvoFrmMain(QWidget* Parent) : TvoFrmBase(Parent), FSink(std::make_shared<TvoListSink>()) {
  setObjectName(QStringLiteral("voFrmMain"));
  setWindowIcon(voProductIcon());
  FSink->Window = this;
  FRepeatTimer = new QTimer(this);
  FRepeatTimer->setSingleShot(true);
  // The timer fires once per start. Each timeout runs AutoConvert under voGuard.
  connect(FRepeatTimer, &QTimer::timeout, this, [this] { voGuard([this] { AutoConvert(); }); });
  CreateActions();
  CreateLayout();

  // FormCreate.
  RegisterOptionControls();
  // With no project nothing is loaded. The load comes after the controls are registered with the
  // project, and the title is set afterwards, so it shows the loaded file name.
  voGuard([] {
    if (voProject) voProject->LoadStartup();
  });
  UpdateTitle();
  setAcceptDrops(true);
}

TvoFrmMain::~TvoFrmMain() {
  // FormDestroy: the batch is released (its search ended); workers that still use
  // it keep it alive until they end. Later reports find no window.
  FSink->Window = nullptr;
  // Stopped first so that no pending timeout starts AutoConvert on a window that is being torn
  // down.
  FRepeatTimer->stop();
  // FBatch is cleared before Destroy runs. Any exception from Destroy is swallowed, because a
  // destructor must not throw.
  if (auto batch = std::exchange(FBatch, nullptr)) {
    try {
      batch->Destroy();
    } catch (...) {
    }
  }
  // Each chain that has not ended loses its end handler, so a worker that ends later cannot call
  // back into this window.
  for (auto& run : FRuns) run->First->SetOnFinish(nullptr);
  // The controls are unregistered while FControls still owns them. Without a project they were
  // never registered.
  if (voProject)
    for (auto& c : FControls) voProject->UnregisterControl(c.get());
}

// A null Hint leaves Qt's default tool tip (the caption), and a negative Icon leaves the action
// without an icon. A null Handler connects nothing here: those actions are wired in CreateLayout.
// Each handler runs inside voGuard.
QAction* TvoFrmMain::MakeAction(const char* Name, const char* Caption, const char* Hint, int Icon,
                                void (TvoFrmMain::*Handler)()) {
  auto* a = new QAction(QString::fromLatin1(Caption), this);
  a->setObjectName(QString::fromLatin1(Name));
  if (Hint) a->setToolTip(QString::fromLatin1(Hint));
  if (Icon >= 0) a->setIcon(voIcon(Icon));
  if (Handler)
    connect(a, &QAction::triggered, this, [this, Handler] { voGuard([this, Handler] { (this->*Handler)(); }); });
  return a;
}

void TvoFrmMain::CreateActions() {
  aConvert = MakeAction("aConvert", "&Convert", "Convert the file(s) instantly", -1, &TvoFrmMain::aConvertExecute);
  aStop = MakeAction("aStop", "Sto&p", nullptr, -1, &TvoFrmMain::aStopExecute);
  aPause = MakeAction("aPause", "Pause", nullptr, -1, &TvoFrmMain::aPauseExecute);
  aSearch = MakeAction("aSearch", "Search", "Search files from the source folder", -1, &TvoFrmMain::aSearchExecute);
  aSearchConvert = MakeAction("aSearchConvert", "Start", nullptr, -1, &TvoFrmMain::aSearchConvertExecute);
  aSearchConvert->setVisible(false);
  aView = MakeAction("aView", "View", "View the convert result", -1, &TvoFrmMain::aViewExecute);
  aOpen = MakeAction("aOpen", "&Open", "Open a batch project", 3, nullptr);
  aNew = MakeAction("aNew", "&New", "New a batch project", 4, nullptr);
  aConfig = MakeAction("aConfig", "Config", "Config the options of the batch project", 14, nullptr);
  aSave = MakeAction("aSave", "Sa&ve", "Save the batch project", 5, nullptr);
  aSaveAs = MakeAction("aSaveAs", "Save &As", "Save the batch project as ...", 6, nullptr);
  aUpdate = MakeAction("aUpdate", "Check &Update", nullptr, 7, nullptr);
  aHelp = MakeAction("aHelp", "&Help", nullptr, 8, nullptr);
  aHomePage = MakeAction("aHomePage", "Home", nullptr, 9, nullptr);
  aSupports = MakeAction("aSupports", "Support", "Send us e-mail for support", 10, nullptr);
  aAbout = MakeAction("aAbout", "About", nullptr, 11, nullptr);
  aStop->setData(0);
}

void TvoFrmMain::CreateLayout() {
  auto* root = new QVBoxLayout(this);
  root->setContentsMargins(0, 0, 0, 0);
  root->setSpacing(0);

  ToolBar = new QToolBar(this);
  ToolBar->setObjectName(QStringLiteral("ToolBar"));
  ToolBar->setMovable(false);
  ToolBar->setFloatable(false);
  ToolBar->setIconSize(QSize(16, 16));
  ToolBar->setToolButtonStyle(Qt::ToolButtonTextBesideIcon);
  // An entry with a null action stands for a separator, named tb1 or tb2.
  const struct {
    QAction* action;
    const char* name;
  } buttons[] = {{aOpen, "tbOpen"},   {aNew, "tbNew"},   {aConfig, "tbConfig"},     {aSave, "tbSave"},
                 {aSaveAs, "tbSaveAs"}, {nullptr, "tb1"}, {aUpdate, "tbUpdate"},    {nullptr, "tb2"},
                 {aHelp, "tbHelp"},     {aHomePage, "tbHomePage"}, {aSupports, "tbSupports"}, {aAbout, "tbAbout"}};
  for (const auto& b : buttons) {
    if (!b.action) {
      QAction* separator = ToolBar->addSeparator();
      separator->setObjectName(QString::fromLatin1(b.name));
      ToolBar->widgetForAction(separator)->setFixedWidth(kToolSeparatorWidth);
      continue;
    }
    ToolBar->addAction(b.action);
    QToolButton* button = voToolButtonOf(ToolBar, b.action);
    button->setObjectName(QString::fromLatin1(b.name));
    button->setFixedWidth(kToolButtonWidth);
    // An action without a hint shows none (Qt would show its caption instead).
    if (b.action->toolTip() == QString(b.action->text()).remove('&')) {
      // eventFilter reads this property and swallows the button's tool tip events.
      button->setProperty("voNoHint", true);
      button->installEventFilter(this);
    }
  }
  tbOpen = voToolButtonOf(ToolBar, aOpen);
  pm2 = new QMenu(this);
  pm2->setObjectName(QStringLiteral("pm2"));
  connect(pm2, &QMenu::aboutToShow, this, [this] { voGuard([this] { pm2Popup(); }); });
  // With MenuButtonPopup a click on the button itself runs aOpen, while its arrow opens pm2.
  // pm2Popup fills pm2 afresh each time it is about to show.
  tbOpen->setMenu(pm2);
  tbOpen->setPopupMode(QToolButton::MenuButtonPopup);
  root->addWidget(ToolBar);

  pAction = Panel(this, "pAction", true);
  // Inside the one-pixel margins the rows get 68 pixels: 32 for the source row, 30 for the target
  // row, and the remaining 6 go to pOthers, which has stretch 1.
  pAction->setFixedHeight(70);
  auto* actionLayout = new QVBoxLayout(pAction);
  actionLayout->setContentsMargins(1, 1, 1, 1);
  actionLayout->setSpacing(0);
  root->addWidget(pAction);

  const TvoEditRow source = EditRow(pAction, "Source", 32, "Choose or drag & drop source folder or file(s)", 10,
                                    "&Source", "Choose a folder and click \"Search\" to list files");
  pSource = source.Panel;
  eSource = source.Edit;
  lblSource = source.Label;
  bSource = source.Folder;
  // x 588 follows the Folder button (550 + 38).
  bSourceFile = Place(new QPushButton(QStringLiteral("Files"), pSource), "bSourceFile", 588, 10, 38, 21);
  bSourceFile->setToolTip(QStringLiteral("Choose file(s) and click \"Convert\" to convert them"));
  cSubdir = Place(new QCheckBox(QStringLiteral("Su&b folders"), pSource), "cSubdir", 634, 12, 72, 17);
  // Right to left puts the box right of its caption.
  cSubdir->setLayoutDirection(Qt::RightToLeft);
  // A font wider than the one the layout was drawn for takes the room left of the
  // box (up to the Files button) instead of cutting the caption.
  cSubdir->setStyleSheet(QStringLiteral("QCheckBox { spacing: 3px; }"));
  // The box keeps its right edge at 706, 4 pixels left of Search, and its width stays between 72
  // and 80. A hint of 90 gives 80 at x 626, which is exactly where the Files button ends (588 +
  // 38).
  const int subdirWidth = std::clamp(cSubdir->sizeHint().width(), 72, 80);
  cSubdir->setGeometry(706 - subdirWidth, 12, subdirWidth, 17);
  bSearch = ActionButton(pSource, "bSearch", 710, 10, 76, aSearch);
  actionLayout->addWidget(pSource);

  const TvoEditRow target = EditRow(pAction, "Target", 30, "Choose or drag & drop target folder", 6, "&Target",
                                    "Choose a target folder to save the converted file(s)");
  pTarget = target.Panel;
  eTarget = target.Edit;
  lblTarget = target.Label;
  bTarget = target.Folder;
  bSearchConvert = ActionButton(pTarget, "bSearchConvert", 630, 6, 76, aSearchConvert);
  bCreate = ActionButton(pTarget, "bCreate", 710, 6, 76, aConvert);
  // View takes the place that Files has in the source row. Start and Convert stand at the same x
  // as Search, so the columns line up.
  bView = ActionButton(pTarget, "bView", 588, 6, 38, aView);
  // Right of Convert, as wide as the row allows: how far the run has come.
  lblProgress = Place(new QLabel(pTarget), "lblProgress", kProgressLeft, 6, 0, 21);
  pTarget->installEventFilter(this);
  actionLayout->addWidget(pTarget);

  pOthers = Panel(pAction, "pOthers", false);
  actionLayout->addWidget(pOthers, 1);

  // A gap of 2 pixels between the action panel and the list panel.
  pSpacer = Panel(this, "pSpacer", false);
  pSpacer->setFixedHeight(2);
  root->addWidget(pSpacer);

  pViewer = Panel(this, "pViewer", true);
  auto* viewerLayout = new QVBoxLayout(pViewer);
  viewerLayout->setContentsMargins(1, 1, 1, 1);
  // Stretch 1: the list panel takes all the height the tool bar and the action panel leave.
  root->addWidget(pViewer, 1);

  Model = new TvoResultModel(this);
  lViewer = new QTreeView(pViewer);
  lViewer->setObjectName(QStringLiteral("lViewer"));
  lViewer->setFrameShape(QFrame::NoFrame);
  lViewer->setModel(Model);
  lViewer->setRootIsDecorated(false);
  lViewer->setItemsExpandable(false);
  lViewer->setUniformRowHeights(true);
  lViewer->setAllColumnsShowFocus(true);
  lViewer->setSelectionMode(QAbstractItemView::ExtendedSelection);
  lViewer->setSelectionBehavior(QAbstractItemView::SelectRows);
  lViewer->setEditTriggers(QAbstractItemView::NoEditTriggers);
  lViewer->setIconSize(QSize(16, 16));
  lViewer->setToolTip(QStringLiteral("Drag & drop file(s) here and click \"Convert\" to convert them"));
  lViewer->header()->setStretchLastSection(false);
  // Column 0 is kept at 30 pixels. Columns 1 and 2 start at 370 each and can be resized, and the
  // last column does not stretch to fill the view.
  lViewer->header()->setSectionResizeMode(0, QHeaderView::Fixed);
  lViewer->header()->setMinimumSectionSize(30);
  lViewer->setColumnWidth(0, 30);
  lViewer->setColumnWidth(1, 370);
  lViewer->setColumnWidth(2, 370);
  // A right-click in the list opens pm1 at the pointer, mapped from viewport to screen
  // coordinates.
  lViewer->setContextMenuPolicy(Qt::CustomContextMenu);
  viewerLayout->addWidget(lViewer);

  pm1 = new QMenu(this);
  pm1->setObjectName(QStringLiteral("pm1"));
  // Adds an entry to pm1 that calls a member without arguments under voGuard. The two source
  // entries are connected by hand because they pass an argument.
  auto item = [this](const char* name, const char* caption, void (TvoFrmMain::*handler)()) {
    QAction* a = pm1->addAction(QString::fromLatin1(caption));
    a->setObjectName(QString::fromLatin1(name));
    connect(a, &QAction::triggered, this, [this, handler] { voGuard([this, handler] { (this->*handler)(); }); });
    return a;
  };
  BrowseFiles1 = item("BrowseFiles1", "Browse Files", &TvoFrmMain::bSourceFileClick);
  pm1->addSeparator()->setObjectName(QStringLiteral("N1"));
  ViewSource1 = pm1->addAction(QStringLiteral("View  Source"));
  ViewSource1->setObjectName(QStringLiteral("ViewSource1"));
  connect(ViewSource1, &QAction::triggered, this, [this] { voGuard([this] { OpenSelectedSource(true); }); });
  OpenSource1 = pm1->addAction(QStringLiteral("Open Source"));
  OpenSource1->setObjectName(QStringLiteral("OpenSource1"));
  connect(OpenSource1, &QAction::triggered, this, [this] { voGuard([this] { OpenSelectedSource(false); }); });
  pm1->addSeparator()->setObjectName(QStringLiteral("N2"));
  ViewOutput1 = item("ViewOutput1", "View  Output", &TvoFrmMain::aViewExecute);
  pm1->addSeparator()->setObjectName(QStringLiteral("N3"));
  ExportList1 = item("ExportList1", "Export the List", &TvoFrmMain::ExportList1Click);
  connect(pm1, &QMenu::aboutToShow, this, [this] { pm1Popup(); });
  connect(lViewer, &QWidget::customContextMenuRequested, this,
          [this](const QPoint& pos) { pm1->popup(lViewer->viewport()->mapToGlobal(pos)); });

  connect(bSource, &QPushButton::clicked, this, [this] { voGuard([this] { bSourceClick(); }); });
  connect(bSourceFile, &QPushButton::clicked, this, [this] { voGuard([this] { bSourceFileClick(); }); });
  connect(bTarget, &QPushButton::clicked, this, [this] { voGuard([this] { bTargetClick(); }); });
  // The edits' double clicks are handled in eventFilter.
  eSource->installEventFilter(this);
  eTarget->installEventFilter(this);
  // Drops on the fields and the list are the window's: the controls' own drop
  // handling (inserting the dropped text) stays off.
  eSource->setAcceptDrops(false);
  eTarget->setAcceptDrops(false);
  lViewer->setAcceptDrops(false);
  lViewer->viewport()->setAcceptDrops(false);

  // Project commands and links.
  auto project = [this](QAction* a, const std::function<void()>& fn) {
    connect(a, &QAction::triggered, this, [this, fn] {
      voGuard([this, fn] {
        fn();
        UpdateTitle();
      });
    });
  };
  project(aOpen, [] { voProject->Open(true); });
  project(aNew, [] { voProject->New(); });
  project(aSave, [] { voProject->Save(); });
  project(aSaveAs, [] { voProject->SaveAs(); });
  project(aConfig, [this] {
    // The dialog is made on first use, owned by this window, and kept for later uses. ShowModal
    // returns once it is hidden.
    if (!voFrmCfg) voFrmCfg = new TvoFrmCfg(this);
    voFrmCfg->ShowModal();
  });
  // Link commands leave the project alone, so they do not update the title.
  auto link = [this](QAction* a, const std::function<void()>& fn) {
    connect(a, &QAction::triggered, this, [fn] { voGuard(fn); });
  };
  link(aUpdate, [] { voInfo->OpenLink("download", "", ""); });
  link(aHelp, [] {
    voInfo->OpenLink("h", "", "");
    voInfo->UpdateCounter("H", 0, 1);
  });
  link(aHomePage, [] { voInfo->OpenLink("", "", ""); });
  link(aSupports, [] { voInfo->OpenLink("supports", "", ""); });
  link(aAbout, [] {
    // With no About window nothing is shown.
    if (voFrmTabrixAbout) voFrmTabrixAbout->ShowAbout();
  });
}

void TvoFrmMain::RegisterOptionControls() {
  // Component name without its first letter = option key; hint = the property.
  FControls.push_back(std::make_unique<TvoQtControl>(eSource, QStringLiteral("Text")));
  FControls.push_back(std::make_unique<TvoQtControl>(cSubdir, QStringLiteral("Checked")));
  FControls.push_back(std::make_unique<TvoQtControl>(eTarget, QStringLiteral("Text")));
  // Without a project the controls are made but not registered, which matches the destructor.
  if (voProject)
    for (auto& c : FControls) voProject->RegisterControl(c.get());
}

void TvoFrmMain::UpdateTitle() {
  const std::string name = voProject ? voProject->FFileName : std::string();
  const std::string title = voProject ? voProject->FTitle : std::string();
  // With a title of "Batch" and no file name, this gives "Batch - None".
  setWindowTitle(voQ(title + " - " + (name.empty() ? std::string("None") : name)));
}

void TvoFrmMain::SetDefaultTarget(const std::string& Folder) {
  // Fills the target only while it is empty and the project asks for it, so a target the user has
  // typed is never replaced.
  if (voProject && voProject->FAutoTarget && eTarget->text().isEmpty()) eTarget->setText(voQ(Folder));
}

void TvoFrmMain::bSourceClick() {
  // The folder chooser starts in the folder of the current source text. The chosen folder gets a
  // trailing delimiter and then the project's source mask, so "C:\Data" with the mask "*.doc"
  // becomes "C:\Data\*.doc".
  const std::string start = platform::path::folder_part(voS(eSource->text()));
  const std::string folder = platform::path::include_trailing_delim(BrowseFolder(start));
  eSource->setText(voQ(folder + voProject->FSourceMask));
  SetDefaultTarget(folder);
}

void TvoFrmMain::bSourceFileClick() {
  std::string text = voS(eSource->text());
  // The dialog returns its choice in text, several names separated by line breaks. When the dialog
  // is cancelled nothing changes.
  if (!OpenFileDialog(voProject->FSourceFilter, text, true)) return;
  const QString chosen = voQ(text).trimmed();
  // Only a single name goes into the field. With several names the field keeps its text, and all
  // of them go to a new batch.
  if (!chosen.contains('\n')) eSource->setText(chosen);
  NewBatch();
  for (const QString& piece : chosen.split('\n')) ShowNode(voS(piece.trimmed()));
}

void TvoFrmMain::bTargetClick() {
  eTarget->setText(voQ(platform::path::include_trailing_delim(BrowseFolder(voS(eTarget->text())))));
}

void TvoFrmMain::DropFiles(const QPoint& Pos, const QStringList& Paths) {
  QWidget* under = childAt(Pos);
  QLineEdit* edit = nullptr;
  bool list = false;
  // Walks from the widget under the drop point up to the window, so a drop on any child of an edit
  // or of the list counts as a drop on it.
  for (QWidget* w = under; w && w != this; w = w->parentWidget()) {
    if (w == eSource || w == eTarget) {
      edit = static_cast<QLineEdit*>(w);
      break;
    }
    if (w == lViewer) {
      list = true;
      break;
    }
  }
  if (!edit && !list) return;
  for (qsizetype i = 0; i < Paths.size(); ++i) {
    const std::string path = voS(Paths[i]);
    // A single project file opens that project wherever it was dropped. Among several paths a
    // project file is treated like any other path.
    if (Paths.size() == 1 && voProject->IsProjectFile(path)) {
      voProject->FFileName = path;
      voProject->Open(false);
      UpdateTitle();
      return;
    }
    // An edit takes only the first path. The target's default comes from that path's folder, which
    // can change only an empty target, so a drop on the target edit itself does not change it
    // again.
    if (edit) {
      edit->setText(Paths[i]);
      SetDefaultTarget(platform::path::folder_part(path));
      return;
    }
    // Dropping three files on the list starts one new batch and lists each of the three.
    if (i == 0) NewBatch();
    ShowNode(path);
  }
}

void TvoFrmMain::dragEnterEvent(QDragEnterEvent* Event) {
  // Any drag carrying URLs is accepted here. Paths that are not local files are left out at the
  // drop.
  if (Event->mimeData()->hasUrls()) Event->acceptProposedAction();
}

void TvoFrmMain::dropEvent(QDropEvent* Event) {
  // Every path is taken whole, however long: a shortened path would name another
  // file or none.
  QStringList paths;
  for (const QUrl& url : Event->mimeData()->urls())
    if (url.isLocalFile()) paths << url.toLocalFile();
  // A drop with no local file is not accepted and changes nothing.
  if (paths.isEmpty()) return;
  Event->acceptProposedAction();
  // Window coordinates, as DropFiles and childAt expect.
  const QPoint pos = Event->position().toPoint();
  voGuard([&] { DropFiles(pos, paths); });
}

bool TvoFrmMain::eventFilter(QObject* Watched, QEvent* Event) {
  // Keeps the progress label reaching to 8 pixels short of the row's right end.
  if (Watched == pTarget && Event->type() == QEvent::Resize)
    lblProgress->resize(std::max(0, pTarget->width() - kProgressLeft - kProgressRightMargin), lblProgress->height());
  // Buttons marked in CreateLayout show no tool tip at all.
  if (Event->type() == QEvent::ToolTip && Watched->property("voNoHint").toBool()) return true;
  // A double click on the source opens the file chooser and one on the target opens the folder
  // chooser. Returning true keeps the edit's own double-click handling from running.
  if (Event->type() == QEvent::MouseButtonDblClick) {
    if (Watched == eSource) {
      voGuard([this] { bSourceFileClick(); });
      return true;
    }
    if (Watched == eTarget) {
      voGuard([this] { bTargetClick(); });
      return true;
    }
  }
  // All other events go on to the base class.
  return TvoFrmBase::eventFilter(Watched, Event);
}

void TvoFrmMain::pm2Popup() {
  // Rebuilt on each opening, so the list follows FRecent and files removed since then show
  // disabled.
  pm2->clear();
  for (const std::string& name : voProject->FRecent) {
    QString caption = voQ(name);
    caption.replace('&', QStringLiteral("&&"));  // no accelerator: the caption is the name
    QAction* a = pm2->addAction(caption);
    // The data keeps the name unescaped, because the caption has its ampersands doubled.
    a->setData(voQ(name));
    a->setEnabled(platform::path::file_exists(name));
    // The connection goes away with the action when pm2 is next cleared.
    connect(a, &QAction::triggered, this, [this, a] { voGuard([this, a] { RecentProjectClick(a->data().toString()); }); });
  }
}

void TvoFrmMain::RecentProjectClick(const QString& FileName) {
  voProject->FFileName = voS(FileName);
  // Opens the named file as a drop of a project file does, with false where aOpen passes true.
  voProject->Open(false);
  UpdateTitle();
}

void TvoFrmMain::showEvent(QShowEvent* Event) {
  TvoFrmBase::showEvent(Event);
  // Only the first show starts anything. Showing the window again after hiding it does not start a
  // run.
  if (FShown) return;
  FShown = true;
  // FormShow: the automatic start, once the show has completed.
  QMetaObject::invokeMethod(this, [this] { voGuard([this] { AutoConvert(); }); }, Qt::QueuedConnection);
}

void TvoFrmMain::closeEvent(QCloseEvent* Event) {
  if (HasRunningWorkers()) {
    // Closing during a run: every chain is asked to stop; the window goes once
    // the last worker has ended, so no batch is freed under a worker.
    FStopped = true;
    FClosePending = true;
    if (FBatch) FBatch->terminate();
    for (auto& run : FRuns) {
      run->Batch->terminate();
      run->First->StopChain();
    }
    // The window is hidden and the close ignored, so the window object lives on until its workers
    // have ended.
    hide();
    Event->ignore();
    return;
  }
  // No automatic repeat may start after a close that goes through.
  FRepeatTimer->stop();
  TvoFrmBase::closeEvent(Event);
  // Closed is emitted only when the base class accepted the close.
  if (Event->isAccepted()) emit Closed();
}
