// The main window: title, source and target choices, the Files button, drops,
// project commands with the recent list, links, the option controls seen through
// Qt's properties, and errors of commands going to the application-wide handler.
#include <QCheckBox>
#include <QFileInfo>
#include <QLineEdit>
#include <QMenu>
#include <QStyle>
#include <QToolBar>
#include <QToolButton>
#include <QToolTip>
#include <QTreeView>

#include "core/voInfo.h"
#include "core/voProject.h"
#include "ui/ui_env.h"
#include "ui/voFormMain.h"
#include "ui/voQtSupport.h"

using uitest::UiEnv;

class MainWindowTest : public QObject {
  Q_OBJECT
  std::unique_ptr<UiEnv> env;

  static QStringList Rows(TvoFrmMain* w) {
    QStringList out;
    for (int i = 0; i < w->Model->Count(); ++i) out << w->Model->At(i).File;
    return out;
  }

 private slots:
  void init() { env = std::make_unique<UiEnv>(); }
  void cleanup() { env.reset(); }

  void titleFollowsProjectCommands() {
    TvoFrmMain* w = env->Show();
    const QString def = QString::fromStdString(env->dir + "prog/tabrix.batch-tabrix");
    QCOMPARE(w->windowTitle(), "Tabrix Converter - " + def);

    env->Trigger("aNew");
    QCOMPARE(w->windowTitle(), QStringLiteral("Tabrix Converter - None"));

    QTest::keyClicks(w->eSource, QString::fromStdString(env->in + "*.xlsx"));
    QTest::keyClicks(w->eTarget, QString::fromStdString(env->out));
    w->cSubdir->setChecked(true);
    const QString saved = QString::fromStdString(env->dir + "jobs/a.batch-tabrix");
    uitest::WriteFile(env->dir + "jobs/.keep");
    env->answers.push_back(QStringList{saved});
    env->Trigger("aSaveAs");
    QCOMPARE(w->windowTitle(), "Tabrix Converter - " + saved);
    QCOMPARE(env->dialogs.back().Accept, QFileDialog::AcceptSave);
    QCOMPARE(env->dialogs.back().DefaultSuffix, QStringLiteral("batch-tabrix"));
    const std::string text = uitest::ReadFile(saved.toStdString());
    QVERIFY(text.find("Source=" + env->in + "*.xlsx\r\n") != std::string::npos);
    QVERIFY(text.find("Subdir=True\r\n") != std::string::npos);

    env->Trigger("aNew");
    QCOMPARE(w->eSource->text(), QString());
    QVERIFY(!w->cSubdir->isChecked());

    // Open: the dialog offers projects and workbooks; a cancel changes nothing.
    env->Trigger("aOpen");
    QCOMPARE(w->windowTitle(), QStringLiteral("Tabrix Converter - None"));
    QCOMPARE(env->dialogs.back().Filters,
             QStringList({"Tabrix Project (*.batch-tabrix)", "Excel Workbook (*.xls *.xlsx)"}));
    env->answers.push_back(QStringList{saved});
    env->Trigger("aOpen");
    QCOMPARE(w->windowTitle(), "Tabrix Converter - " + saved);
    QCOMPARE(w->eSource->text(), QString::fromStdString(env->in + "*.xlsx"));
    QVERIFY(w->cSubdir->isChecked());

    // Save writes the controls' current values to the same file.
    w->eTarget->setText(QStringLiteral("/elsewhere/"));
    env->Trigger("aSave");
    QVERIFY(uitest::ReadFile(saved.toStdString()).find("Target=/elsewhere/\r\n") != std::string::npos);
  }

  void sourceAndTargetButtons() {
    TvoFrmMain* w = env->Show();
    env->Trigger("aNew");
    const QString data = QString::fromStdString(env->dir + "data");
    env->answers.push_back(QStringList{data});
    QTest::mouseClick(w->bSource, Qt::LeftButton);
    QCOMPARE(w->eSource->text(), data + "/*.xls?");
    QCOMPARE(w->eTarget->text(), data + "/");
    QCOMPARE(env->dialogs.back().Mode, QFileDialog::Directory);

    // A cancelled folder dialog still rewrites the field with the starting folder;
    // a target typed before is kept.
    w->eSource->setText(data + "/sub/*.xlsx");
    w->eTarget->setText(QStringLiteral("/kept"));
    QTest::mouseClick(w->bSource, Qt::LeftButton);
    QCOMPARE(w->eSource->text(), data + "/sub/*.xls?");
    QCOMPARE(w->eTarget->text(), QStringLiteral("/kept"));

    QTest::mouseClick(w->bTarget, Qt::LeftButton);  // cancelled
    QCOMPARE(w->eTarget->text(), QStringLiteral("/kept/"));
    const QString out = QString::fromStdString(env->out);
    env->answers.push_back(QStringList{out + "x"});
    QTest::mouseDClick(w->eTarget, Qt::LeftButton);
    QCOMPARE(w->eTarget->text(), out + "x/");
  }

  void filesButtonListsChosenFiles() {
    TvoFrmMain* w = env->Show();
    env->Trigger("aNew");
    const std::string in = env->in;
    for (const char* n : {"a.xlsx", "b.xlsx", "c.xls"}) uitest::WriteFile(in + n);
    w->eSource->setText(QString::fromStdString(in + "*.xls?"));

    env->answers.push_back(QStringList{QString::fromStdString(in + "a.xlsx"), QString::fromStdString(in + "b.xlsx"),
                                       QString::fromStdString(in + "c.xls")});
    QTest::mouseClick(w->bSourceFile, Qt::LeftButton);
    const auto& seen = env->dialogs.back();
    QCOMPARE(seen.Mode, QFileDialog::ExistingFiles);
    QCOMPARE(seen.Filters, QStringList{"Excel Workbook (*.xls *.xlsx)"});
    QCOMPARE(seen.Directory, QString::fromStdString(in).chopped(1));
    QCOMPARE(w->eSource->text(), QString::fromStdString(in + "*.xls?"));  // several: left as it was
    QCOMPARE(Rows(w), QStringList({QString::fromStdString(in + "a.xlsx"), QString::fromStdString(in + "b.xlsx"),
                                   QString::fromStdString(in + "c.xls")}));
    QCOMPARE(w->eTarget->text(), QString::fromStdString(in));  // empty target: the files' folder

    env->answers.push_back(QStringList{QString::fromStdString(in + "b.xlsx")});
    QTest::mouseClick(w->bSourceFile, Qt::LeftButton);
    QCOMPARE(w->eSource->text(), QString::fromStdString(in + "b.xlsx"));
    QCOMPARE(Rows(w), QStringList{QString::fromStdString(in + "b.xlsx")});

    // A cancel leaves the list alone.
    QTest::mouseClick(w->bSourceFile, Qt::LeftButton);
    QCOMPARE(w->Model->Count(), 1);
  }

  // A double-click on the source field and the list menu's "Browse Files" open the
  // files dialog like the Files button; "View  Output" opens the target folder.
  void sourceFieldAndListMenu() {
    TvoFrmMain* w = env->Show();
    env->Trigger("aNew");
    const QString a = QString::fromStdString(env->in + "a.xlsx"), b = QString::fromStdString(env->in + "b.xlsx");
    uitest::WriteFile(a.toStdString());
    uitest::WriteFile(b.toStdString());
    env->answers.push_back(QStringList{a});
    QTest::mouseDClick(w->eSource, Qt::LeftButton);
    QCOMPARE(env->dialogs.back().Mode, QFileDialog::ExistingFiles);
    QCOMPARE(w->eSource->text(), a);
    QCOMPARE(Rows(w), QStringList{a});
    env->answers.push_back(QStringList{b});
    w->BrowseFiles1->trigger();
    QCOMPARE(env->dialogs.size(), std::size_t(2));
    QCOMPARE(Rows(w), QStringList{b});
    QCOMPARE(w->ViewOutput1->text(), QStringLiteral("View  Output"));
    w->eTarget->setText(QString::fromStdString(env->out));
    w->ViewOutput1->trigger();
    QCOMPARE(env->LinksSeen(), std::vector<std::string>{env->out});
    // Without a target it opens nothing and puts the focus on the field.
    w->eTarget->clear();
    w->ViewOutput1->trigger();
    QCOMPARE(env->LinksSeen().size(), std::size_t(1));
  }

  // A folder path of more than 1023 characters below the scratch folder (ten
  // levels of 110 characters each).
  static QString DeepFolder() {
    QString deep;
    for (int i = 0; i < 10; ++i) deep += QString(109, QChar('a' + i)) + '/';
    return deep;
  }

  void drops_data() {
    QTest::addColumn<QString>("on");
    QTest::addColumn<QStringList>("paths");       // relative to the scratch folder
    QTest::addColumn<QString>("source");          // expected source field ("" = unchanged)
    QTest::addColumn<QString>("target");          // expected target field ("" = unchanged)
    QTest::addColumn<QStringList>("rows");        // expected list
    QTest::addColumn<QString>("opened");          // the project opened ("" = none)
    const QString deep = DeepFolder();
    QTest::newRow("project on list") << "lViewer" << QStringList{"p.batch-tabrix"} << "/from/project/*.xls?"
                                     << "/from/out/" << QStringList{} << "p.batch-tabrix";
    QTest::newRow("project on source") << "eSource" << QStringList{"p.batch-tabrix"} << "/from/project/*.xls?"
                                       << "/from/out/" << QStringList{} << "p.batch-tabrix";
    QTest::newRow("project on target") << "eTarget" << QStringList{"p.batch-tabrix"} << "/from/project/*.xls?"
                                       << "/from/out/" << QStringList{} << "p.batch-tabrix";
    QTest::newRow("two projects on list") << "lViewer" << QStringList{"p.batch-tabrix", "q.batch-tabrix"} << ""
                                          << "@" << QStringList{"p.batch-tabrix", "q.batch-tabrix"} << "";
    QTest::newRow("folder on source") << "eSource" << QStringList{"in"} << "@in" << "@" << QStringList{} << "";
    QTest::newRow("files on target") << "eTarget" << QStringList{"in/a.xlsx", "in/b.xlsx", "in/c.xlsx", "in/d.xlsx",
                                                                 "in/e.xlsx"}
                                     << "" << "@in/a.xlsx" << QStringList{} << "";
    QTest::newRow("files on list") << "lViewer" << QStringList{"in/a.xlsx", "in/b.xlsx"} << ""
                                   << "@in/" << QStringList{"in/a.xlsx", "in/b.xlsx"} << "";
    QTest::newRow("files on tool bar") << "ToolBar" << QStringList{"in/a.xlsx"} << "" << "" << QStringList{} << "";
    QTest::newRow("project on a button") << "bCreate" << QStringList{"p.batch-tabrix"} << "" << "" << QStringList{}
                                         << "";
    // Paths longer than 1023 characters stay whole: a cut path names another file.
    QTest::newRow("long paths on list") << "lViewer" << QStringList{deep + "a.xlsx", deep + "b.xlsx"} << ""
                                        << "@" + deep << QStringList{deep + "a.xlsx", deep + "b.xlsx"} << "";
    QTest::newRow("long path on source") << "eSource" << QStringList{deep + "a.xlsx"} << "@" + deep + "a.xlsx"
                                         << "@" + deep << QStringList{} << "";
    QTest::newRow("long project path") << "eTarget" << QStringList{deep + "p.batch-tabrix"}
                                       << "/from/project/*.xls?" << "/from/out/" << QStringList{}
                                       << deep + "p.batch-tabrix";
  }

  void drops() {
    QFETCH(QString, on);
    QFETCH(QStringList, paths);
    QFETCH(QString, source);
    QFETCH(QString, target);
    QFETCH(QStringList, rows);
    QFETCH(QString, opened);
    const QString dir = QString::fromStdString(env->dir);
    auto full = [&](QString p) { return p.startsWith('@') ? dir + p.mid(1) : p; };
    const std::string project = "Source=/from/project/*.xls?\r\nTarget=/from/out/\r\n";
    uitest::WriteFile(env->dir + "p.batch-tabrix", project);
    uitest::WriteFile(env->dir + "q.batch-tabrix", "Source=/q/\r\n");
    for (const char* n : {"a", "b", "c", "d", "e"}) uitest::WriteFile(env->in + n + ".xlsx");
    TvoFrmMain* w = env->Show();
    env->Trigger("aNew");
    QStringList full_paths;
    for (const QString& p : paths) {
      full_paths << dir + p;
      if (!QFileInfo::exists(full_paths.back()))
        uitest::WriteFile(voS(full_paths.back()), p.endsWith(".batch-tabrix") ? project : "workbook");
      QVERIFY(QFileInfo::exists(full_paths.back()));
    }
    QWidget* widget = w->findChild<QWidget*>(on);
    QVERIFY(widget);
    // A drop goes to the nearest widget that accepts drops: the window itself.
    QVERIFY(!widget->acceptDrops());
    for (QWidget* c : widget->findChildren<QWidget*>()) QVERIFY(!c->acceptDrops());
    env->Drop(widget, full_paths);

    QCOMPARE(w->eSource->text(), full(source));
    QCOMPARE(w->eTarget->text(), full(target));
    QStringList expected;
    for (const QString& r : rows) expected << dir + r;
    QCOMPARE(Rows(w), expected);
    QCOMPARE(w->windowTitle(), "Tabrix Converter - " + (opened.isEmpty() ? QStringLiteral("None") : dir + opened));
  }

  void recentProjects() {
    const std::string p = env->dir + "r1.batch-tabrix";
    uitest::WriteFile(p, "Source=/r1/*.xlsx\r\n");
    voProject->FRecent = {p, env->dir + "gone & lost.batch-tabrix"};
    TvoFrmMain* w = env->Show();
    QCOMPARE(w->tbOpen->popupMode(), QToolButton::MenuButtonPopup);
    w->pm2Popup();
    const auto items = w->pm2->actions();
    QCOMPARE(items.size(), 2);
    QVERIFY(items[0]->isEnabled());
    QVERIFY(!items[1]->isEnabled());
    // The caption shows the name exactly: "&" is not an accelerator.
    QCOMPARE(items[1]->text(), QString::fromStdString(env->dir + "gone && lost.batch-tabrix"));
    items[0]->trigger();
    QCOMPARE(w->eSource->text(), QStringLiteral("/r1/*.xlsx"));
    QCOMPARE(w->windowTitle(), QString::fromStdString("Tabrix Converter - " + p));
  }

  void linksAndHelpCounter() {
    env->Show();
    env->Trigger("aHelp");
    env->Trigger("aUpdate");
    env->Trigger("aHomePage");
    env->Trigger("aSupports");
    const auto links = env->LinksSeen();
    QCOMPARE(links.size(), std::size_t(4));
    QCOMPARE(links[0], env->dir + "prog/tabrix.pdf");
    QVERIFY(links[1].find("/en/tabrix/download.htm?") != std::string::npos);
    QVERIFY(links[2].find(".example?p=tabrix&v=") != std::string::npos);  // the home address and the query
    QVERIFY(links[3].starts_with("mailto:"));
    QCOMPARE(voInfo->GetValue("H"), std::string("1"));
  }

  void commandErrorGoesToHandler() {
    TvoFrmMain* w = env->Show();
    env->Trigger("aNew");
    // Saving into a "folder" that is a file fails: counted and reported, no box,
    // and the title stays as it was.
    uitest::WriteFile(env->dir + "file");
    env->answers.push_back(QStringList{QString::fromStdString(env->dir + "file/x.batch-tabrix")});
    env->Trigger("aSaveAs");
    QCOMPARE(voInfo->GetValue("E"), std::string("1"));
    const auto links = env->LinksSeen();
    QCOMPARE(links.size(), std::size_t(1));
    QVERIFY(links[0].find("/net/?a=err&e=") != std::string::npos);
    QCOMPARE(w->windowTitle(), QStringLiteral("Tabrix Converter - None"));
    QVERIFY(QApplication::activeModalWidget() == nullptr);
  }

  void optionControlsThroughQtProperties() {
    TvoFrmMain* w = env->Create();
    env->Options({"Source=/s/*.xlsx", "Subdir=True", "Target=/t/"});
    voProject->ApplyToControls();
    QCOMPARE(w->eSource->text(), QStringLiteral("/s/*.xlsx"));
    QVERIFY(w->cSubdir->isChecked());
    QCOMPARE(w->eTarget->text(), QStringLiteral("/t/"));
    w->cSubdir->setChecked(false);
    w->eSource->setText(QStringLiteral("/other/*.xls"));
    voProject->CollectFromControls();
    QCOMPARE(voProject->GetValue("Subdir"), std::string("False"));
    QCOMPARE(voProject->GetValue("Source"), std::string("/other/*.xls"));
    // The tags hold the property lists the project made.
    QVERIFY(w->eSource->property("voTag").toInt() > 0);
    // The hints name the properties and are not shown as tooltips.
    QCOMPARE(w->eSource->toolTip(), QString());
  }

  void layoutAndActions() {
    TvoFrmMain* w = env->Show();
    QCOMPARE(w->eSource->geometry(), QRect(50, 10, 500, 21));
    QCOMPARE(w->bCreate->geometry(), QRect(710, 6, 76, 21));
    QCOMPARE(w->pAction->height(), 70);
    const char* names[] = {"aConvert", "aStop", "aPause", "aSearch", "aSearchConvert", "aView", "aOpen", "aNew",
                           "aConfig", "aSave", "aSaveAs", "aUpdate", "aHelp", "aHomePage", "aSupports", "aAbout"};
    for (const char* n : names) QVERIFY2(w->findChild<QAction*>(n), n);
    for (const char* n : {"tbOpen", "tbNew", "tbConfig", "tbSave", "tbSaveAs", "tbUpdate", "tbHelp", "tbHomePage",
                          "tbSupports", "tbAbout"})
      QVERIFY2(w->findChild<QToolButton*>(n), n);
    // Idle: Convert shown, Start hidden, Search enabled.
    QCOMPARE(w->bCreate->text(), QStringLiteral("&Convert"));
    QCOMPARE(w->bCreate->toolTip(), QStringLiteral("Convert the file(s) instantly"));
    QVERIFY(!w->bSearchConvert->isVisible());
    QVERIFY(w->bSearch->isEnabled());
    QCOMPARE(w->lViewer->model()->headerData(1, Qt::Horizontal).toString(), QStringLiteral("File Name"));
    QCOMPARE(w->lViewer->columnWidth(0), 30);
  }

  void toolBarButtonsAreOneWidth() {
    TvoFrmMain* w = env->Show();
    QVERIFY(QTest::qWaitForWindowExposed(w));
    QStringList seen;
    int top = -1;
    for (QAction* a : w->ToolBar->actions()) {
      auto* b = qobject_cast<QToolButton*>(w->ToolBar->widgetForAction(a));
      if (!b) continue;  // separators and the progress text
      seen << b->objectName();
      QCOMPARE(b->width(), 101);
      QCOMPARE(b->toolButtonStyle(), Qt::ToolButtonTextBesideIcon);
      QVERIFY2(!b->icon().isNull(), qPrintable(b->objectName()));
      // Shown in one row, none moved behind the tool bar's overflow arrow.
      QVERIFY2(b->isVisible(), qPrintable(b->objectName()));
      if (top < 0) top = b->y();
      QCOMPARE(b->y(), top);
      // The caption fits beside its icon: nothing of it is cut off (the style's
      // frame on both sides, the icon with its 4 pixels of spacing, and for Open
      // the arrow of its menu).
      int room = b->width() - 2 * b->style()->pixelMetric(QStyle::PM_DefaultFrameWidth, nullptr, b) -
                 b->iconSize().width() - 4;
      if (b->popupMode() == QToolButton::MenuButtonPopup)
        room -= b->style()->pixelMetric(QStyle::PM_MenuButtonIndicator, nullptr, b);
      QVERIFY2(b->fontMetrics().horizontalAdvance(QString(b->text()).remove('&')) <= room,
               qPrintable(b->objectName()));
    }
    QCOMPARE(seen, QStringList({"tbOpen", "tbNew", "tbConfig", "tbSave", "tbSaveAs", "tbUpdate", "tbHelp",
                                "tbHomePage", "tbSupports", "tbAbout"}));
    // The buttons stand side by side, left to right in their order.
    for (qsizetype i = 1; i < seen.size(); ++i)
      QVERIFY(w->findChild<QToolButton*>(seen[i])->x() > w->findChild<QToolButton*>(seen[i - 1])->x());
    // Each action's hint shows on its button; one without a hint shows no tooltip
    // at all (not its caption).
    QCOMPARE(w->findChild<QToolButton*>("tbSupports")->toolTip(), QStringLiteral("Send us e-mail for support"));
    auto hover = [](QToolButton* b) {
      QHelpEvent help(QEvent::ToolTip, QPoint(4, 4), b->mapToGlobal(QPoint(4, 4)));
      QCoreApplication::sendEvent(b, &help);
      return QToolTip::isVisible() ? QToolTip::text() : QString();
    };
    for (const char* name : {"tbUpdate", "tbHelp", "tbHomePage", "tbAbout"})
      QVERIFY2(hover(w->findChild<QToolButton*>(name)).isEmpty(), name);
    QCOMPARE(hover(w->findChild<QToolButton*>("tbSupports")), QStringLiteral("Send us e-mail for support"));
    QToolTip::hideText();
    // The separators are 8 pixels wide.
    for (const char* name : {"tb1", "tb2"}) {
      QAction* separator = w->ToolBar->findChild<QAction*>(name);
      QVERIFY2(separator, name);
      QCOMPARE(w->ToolBar->widgetForAction(separator)->width(), 8);
    }
  }
};

UI_TEST_CLASS(MainWindowTest);
#include "main_window_test.moc"
