// What the window and its dialog share: the program's string resources by number, the fonts and
// the placing of text controls.
#pragma once

#include <QFont>
#include <QString>
#include <QStringList>
#include <string>

class QWidget;

namespace Res {
constexpr int PortNotAvailable = 64931;  // "Порт COM%d недоступен!"
constexpr int CommandError = 64932;      // "Ошибка исполнения команды!"
constexpr int TrayHint = 64933;          // "Dovrix"
constexpr int AllRelays = 64934;         // "<все>"
constexpr int RelayNo = 64935;           // "Реле №"
}  // namespace Res

// The text of a string resource in the window's language; empty for an unknown number.
QString LoadStr(int id);

// A font of the first family in `families` that is installed, else of the panel's own family
// ("MS Sans Serif" or its nearest look-alike). One family is settled here, once for every weight:
// left to the font matcher, a missing family can resolve to one family for regular text and to
// another for bold (it weighs the locale's language, too).
QFont FontOf(const QStringList& families, int pixels, bool bold = false);
// The window's font: "MS Sans Serif" or its nearest look-alike.
QFont UiFont(int pixels, bool bold = false);

// Puts a text control at its design rectangle. The fonts here run wider than the original's (and
// English texts are longer than some Russian ones), so a text that would be clipped widens the
// control, keeping its left edge (or its centre when the text is centred).
void PlaceText(QWidget* w, int x, int y, int width, int height);

// What the board or the system said (a name, a malformed answer, a device path), escaped so that
// its control characters show instead of breaking the window's lines (ShownText); shown as plain
// text wherever it goes.
QString SaidText(const std::string& text);

// A tool tip that shows `text` as it is: Qt takes a tool tip that looks like markup as rich text,
// so such a text is given as rich text that only holds it, escaped.
QString PlainToolTip(const QString& text);
