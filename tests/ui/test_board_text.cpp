// What the board says reaches the window as plain text: its name, markup and controls included,
// shows as it is written (controls escaped) in a label that takes no markup, cut where the group
// ends, and the window's layout holds; error boxes take no markup either.
#include <QImage>
#include <QLabel>
#include <QMessageBox>
#include <QTextDocument>
#include <QTimer>

#include "HostileNames.h"
#include "UiFixture.h"

namespace {

using BoardTextTest = UiTest;

// The label drawn into an image of its size.
QImage Drawn(QLabel& l) {
  QImage image(l.size(), QImage::Format_ARGB32);
  image.fill(Qt::white);
  l.render(&image);
  return image;
}

// Whether a text holds a control character (C0, DEL, C1) or a line or paragraph separator.
bool HasControl(const QString& text) {
  for (const QChar c : text)
    if (c.category() == QChar::Other_Control || c == QChar(0x2028) || c == QChar(0x2029))
      return true;
  return false;
}

TEST_F(BoardTextTest, ABoardsNameIsPlainTextThatKeepsTheLayout) {
  for (const THostileName& n : HostileNames()) {
    SCOPED_TRACE(n.What);
    TSimConfig cfg;
    cfg.Name = n.Name;
    StartSim(cfg);
    TfrmMain& w = OpenWindow();
    const QString shown = QString::fromStdString(n.Shown);
    ASSERT_TRUE(PumpUntil([&] { return Ui(w).lbDeviceName->text() == shown; }))
        << Ui(w).lbDeviceName->text().toStdString();
    EXPECT_FALSE(HasControl(Ui(w).lbDeviceName->text()));
    for (const QLabel* l : w.findChildren<QLabel*>())
      EXPECT_EQ(l->textFormat(), Qt::PlainText) << l->objectName().toStdString();
    ExpectTextsWhole(w, WindowContainers(w));

    // Drawn as a plain label with the same text draws it: "<b>" shows, nothing turns bold.
    QLabel plain(shown);
    plain.setTextFormat(Qt::PlainText);
    plain.setFont(Ui(w).lbDeviceName->font());
    plain.resize(Ui(w).lbDeviceName->size());
    EXPECT_EQ(Drawn(*Ui(w).lbDeviceName), Drawn(plain));
    if (n.Name.find('<') != std::string::npos) {
      QLabel rich(shown);
      rich.setTextFormat(Qt::RichText);
      rich.setFont(plain.font());
      rich.resize(plain.size());
      EXPECT_NE(Drawn(rich), Drawn(plain)) << "markup that a rich label would not show as is";
    }
    CloseWindow();
  }
}

TEST_F(BoardTextTest, AnOverLongNameIsCutWhereTheGroupEndsAndWholeInItsToolTip) {
  TSimConfig cfg;
  cfg.Name = LongName();
  StartSim(cfg);
  TfrmMain& w = OpenWindow();
  const QString name = QString::fromStdString(LongName());
  ASSERT_TRUE(PumpUntil([&] { return Ui(w).lbDeviceName->text().startsWith(name.left(6)); }));
  EXPECT_TRUE(Ui(w).lbDeviceName->text().endsWith(QStringLiteral("…")));
  ExpectTextsWhole(w, WindowContainers(w));
  // The tool tip, markup as Qt takes it, shows the whole name as it is.
  QTextDocument tip;
  tip.setHtml(Ui(w).lbDeviceName->toolTip());
  EXPECT_EQ(tip.toPlainText(), name);
}

TEST_F(BoardTextTest, ErrorBoxesTakeNoMarkup) {
  StartSim();
  TfrmMain& w = OpenWindow();
  Qt::TextFormat format = Qt::AutoText;
  QString text;
  QTimer::singleShot(0, [&] {
    for (QWidget* top : QApplication::topLevelWidgets())
      if (auto* box = qobject_cast<QMessageBox*>(top); box && box->isVisible()) {
        format = box->textFormat();
        text = box->text();
        box->done(0);
      }
  });
  Probe(w).ShowError(
      QStringLiteral("'<b' is not a valid hexadecimal number <img src=picture.png>"));
  EXPECT_EQ(format, Qt::PlainText);
  EXPECT_EQ(text, "'<b' is not a valid hexadecimal number <img src=picture.png>");
}

}  // namespace
