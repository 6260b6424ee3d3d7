// The application's icon: a dark rounded board with four indicator lamps (two lit, two unlit),
// painted at any size. data/dovrix.svg is the same picture for the desktop.
#pragma once

#include <QIcon>
#include <QImage>

QImage DovrixIconImage(int size);
// The window's icon with the usual sizes; the tray takes its 16 × 16 form.
QIcon DovrixIcon();
