// Where windows stand: the rules that keep a window wholly on the free area of its
// screen, and the main window kept there when it was placed (or left) off it.
#include <QGuiApplication>
#include <QScreen>

#include "ui/ui_env.h"
#include "ui/voFormBase.h"
#include "ui/voFormMain.h"

using uitest::UiEnv;

class PlacementTest : public QObject {
  Q_OBJECT
  std::unique_ptr<UiEnv> env;

 private slots:
  void init() { env = std::make_unique<UiEnv>(); }
  void cleanup() { env.reset(); }

  void rules_data() {
    QTest::addColumn<bool>("centre");  // voCentreOnScreen, else voKeepOnScreen
    QTest::addColumn<QRect>("window");
    QTest::addColumn<QRect>("screen");
    QTest::addColumn<QRect>("placed");
    const QRect xga(0, 0, 1024, 768), sxga(0, 0, 1280, 1024);
    QTest::newRow("inside stays") << false << QRect(40, 212, 1200, 600) << sxga << QRect(40, 212, 1200, 600);
    QTest::newRow("touching the edges stays") << false << QRect(0, 0, 1280, 1024) << sxga << sxga;
    QTest::newRow("left edge off") << false << QRect(-88, 84, 900, 600) << xga << QRect(0, 84, 900, 600);
    QTest::newRow("wider than the screen") << false << QRect(-88, 84, 1200, 600) << xga << QRect(0, 84, 1024, 600);
    QTest::newRow("title bar above the screen") << false << QRect(100, -30, 800, 600) << xga
                                                << QRect(100, 0, 800, 600);
    // A place kept from a larger screen: moved back the shortest way.
    QTest::newRow("right and below a smaller screen") << false << QRect(1500, 900, 1200, 600) << sxga
                                                      << QRect(80, 424, 1200, 600);
    QTest::newRow("partly off at the bottom right") << false << QRect(600, 500, 600, 400) << xga
                                                    << QRect(424, 368, 600, 400);
    QTest::newRow("larger both ways") << false << QRect(-10, -10, 2000, 1500) << xga << xga;
    // A free area that does not begin at 0: a panel at the top, a second screen.
    QTest::newRow("below a top panel") << false << QRect(100, 0, 800, 600) << QRect(0, 32, 1280, 992)
                                       << QRect(100, 32, 800, 600);
    QTest::newRow("second screen") << false << QRect(1000, 100, 1200, 600) << QRect(1280, 0, 1024, 768)
                                   << QRect(1280, 100, 1024, 600);

    QTest::newRow("centred, fits") << true << QRect(100, 100, 1200, 600) << sxga << QRect(40, 212, 1200, 600);
    // The window of the program's design size on a smaller screen: the left edge
    // stays on the screen.
    QTest::newRow("centred, wider than the screen") << true << QRect(100, 100, 1200, 600) << xga
                                                    << QRect(0, 84, 1024, 600);
    QTest::newRow("centred, larger both ways") << true << QRect(100, 100, 1200, 600) << QRect(0, 0, 800, 480)
                                               << QRect(0, 0, 800, 480);
    QTest::newRow("centred, second screen") << true << QRect(0, 0, 600, 400) << QRect(1280, 0, 1024, 768)
                                            << QRect(1492, 184, 600, 400);
  }

  void rules() {
    QFETCH(bool, centre);
    QFETCH(QRect, window);
    QFETCH(QRect, screen);
    QFETCH(QRect, placed);
    QCOMPARE(centre ? voCentreOnScreen(window, screen) : voKeepOnScreen(window, screen), placed);
  }

  void mainWindowComesBackOntoTheScreen() {
    TvoFrmMain* w = env->Show();
    QVERIFY(QTest::qWaitForWindowExposed(w));
    const QRect screen = w->screen()->availableGeometry();
    // Where a larger screen had it, and above and left of the screen; brought back
    // by the call, and by itself when the screen says its free area changed.
    for (const bool byScreen : {false, true}) {
      for (const QPoint& at : {screen.bottomRight() + QPoint(200, 100), QPoint(-300, -50)}) {
        w->move(at);
        QCoreApplication::processEvents();
        QVERIFY(!screen.contains(w->frameGeometry()));
        if (byScreen)
          emit w->screen()->availableGeometryChanged(screen);
        else
          w->KeepOnScreen();
        QCoreApplication::processEvents();
        QVERIFY2(screen.contains(w->frameGeometry()),
                 qPrintable(QStringLiteral("from %1,%2 (%3)").arg(at.x()).arg(at.y()).arg(byScreen ? "screen" : "call")));
      }
    }
    // Centred: wholly on the screen too, though the screen is narrower than the
    // window's design width.
    w->resize(1200, 600);
    w->CenterOnScreen();
    QCoreApplication::processEvents();
    QVERIFY(screen.contains(w->frameGeometry()));
    QVERIFY(screen.width() < 1200 || w->width() == 1200);
  }
};

UI_TEST_CLASS(PlacementTest);
#include "placement_test.moc"
