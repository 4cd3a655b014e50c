// Build-time tool: turns the help text (Markdown) into the program's help file
// (PDF) with Qt's text document and PDF writer.
// Usage: make_help <help.md> <out.pdf>   (runs on the offscreen platform)
#include <QFile>
#include <QGuiApplication>
#include <QPageLayout>
#include <QPageSize>
#include <QPainter>
#include <QPdfWriter>
#include <QTextDocument>

#include <cstdio>

int main(int argc, char** argv) {
  QGuiApplication app(argc, argv);
  if (argc != 3) {
    std::fputs("usage: make_help <help.md> <out.pdf>\n", stderr);
    return 2;
  }
  QFile in(QString::fromLocal8Bit(argv[1]));
  if (!in.open(QIODevice::ReadOnly)) {
    std::fprintf(stderr, "make_help: cannot read %s\n", argv[1]);
    return 1;
  }
  QTextDocument doc;
  QFont font(QStringLiteral("DejaVu Sans"));
  font.setPointSize(10);
  doc.setDefaultFont(font);
  doc.setDefaultStyleSheet(QStringLiteral("code { font-family: 'DejaVu Sans Mono'; } th { text-align: left; }"));
  doc.setMarkdown(QString::fromUtf8(in.readAll()));

  QPdfWriter pdf(QString::fromLocal8Bit(argv[2]));
  pdf.setTitle(QStringLiteral("Tabrix Converter"));
  pdf.setCreator(QStringLiteral("Tabrix Converter"));
  pdf.setPageSize(QPageSize(QPageSize::A4));
  pdf.setPageMargins(QMarginsF(18, 18, 18, 18), QPageLayout::Millimeter);
  pdf.setResolution(300);
  doc.print(&pdf);
  return QFile::exists(QString::fromLocal8Bit(argv[2])) ? 0 : 1;
}
