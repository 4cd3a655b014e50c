/*
 * Turns SVG files compiled in as Qt resources into transparent square pixmaps and icons. voIcon
 * maps an index to a resource path through ResourceOf, renders it at 16 and 32 pixels and caches
 * the icon per index, null icons included, so each index is built once. The resource registration
 * runs on the first render. voProductIcon builds the product icon once, at four sizes, through the
 * same render path.
 */
#include "ui/voIcons.h"

#include <QFile>
#include <QHash>
#include <QPainter>
#include <QSvgRenderer>

static void InitIconResources() { Q_INIT_RESOURCE(icons); }

namespace {

QPixmap Render(const QString& Resource, int Size) {
  static bool initialised = false;
  if (!initialised) {
    InitIconResources();
    initialised = true;
  }
  QSvgRenderer renderer(Resource);
  QPixmap pixmap(Size, Size);
  pixmap.fill(Qt::transparent);
  // An SVG that does not load still gives a transparent pixmap of the asked size, not a null one.
  if (!renderer.isValid()) return pixmap;
  QPainter painter(&pixmap);
  renderer.render(&painter);
  return pixmap;
}

const char* ResourceOf(int Index) {
  switch (Index) {
    case 0: return ":/icons/running.svg";
    case 1: return ":/icons/success.svg";
    case 2: return ":/icons/failure.svg";
    case 3: return ":/icons/open.svg";
    case 4: return ":/icons/new.svg";
    case 5: return ":/icons/save.svg";
    case 6: return ":/icons/saveas.svg";
    case 7: return ":/icons/update.svg";
    case 8: return ":/icons/help.svg";
    case 9: return ":/icons/home.svg";
    case 10: return ":/icons/support.svg";
    case 11: return ":/icons/about.svg";
    case 14: return ":/icons/config.svg";
    // Indexes 12 and 13 and every other unlisted index land here, so voIcon gives them a null
    // icon.
    default: return nullptr;
  }
}

}  // namespace

QIcon voIcon(int Index) {
  static QHash<int, QIcon> cache;
  auto it = cache.find(Index);
  if (it != cache.end()) return *it;
  QIcon icon;
  if (const char* res = ResourceOf(Index)) {
    icon.addPixmap(Render(QString::fromLatin1(res), 16));
    icon.addPixmap(Render(QString::fromLatin1(res), 32));
  }
  cache.insert(Index, icon);
  return icon;
}

QPixmap voProductPicture(int Size) { return Render(QStringLiteral(":/icons/tabrix.svg"), Size); }

QIcon voProductIcon() {
  static QIcon icon;
  // An icon with no pixmaps is null, so the four sizes are added only on the first call.
  if (icon.isNull())
    for (int size : {16, 32, 48, 128}) icon.addPixmap(voProductPicture(size));
  return icon;
}
