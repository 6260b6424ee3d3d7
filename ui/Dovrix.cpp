// Dovrix: the control panel for the Dovrix relay board. Starts the application under the title
// "Dovrix", shows the one main window (settings and ports from the user's config folder) and runs
// until that window closes.
#include <QApplication>

#include "MainForm.h"
#include "PortNames.h"

int main(int argc, char* argv[]) {
  QApplication app(argc, argv);
  // The title of every message box and of the taskbar entry. The display name follows the
  // application name; setting it as well would make Qt append " — Dovrix" to window titles.
  QApplication::setApplicationName(QStringLiteral("Dovrix"));

  TAppEnv env;
  env.ConfigDir = TPortMap::DefaultConfigDir();
  TfrmMain window(env);
  window.show();
  return app.exec();
}
