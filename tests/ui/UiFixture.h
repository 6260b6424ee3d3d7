// Test fixture for the window: a temporary config folder, a simulated board on a pseudo-terminal
// registered as a COM number in the port folder, and helpers to pump the event loop and to see
// (and dismiss) the message boxes the window shows.
#pragma once

#include <gtest/gtest.h>

#include <QAbstractButton>
#include <QApplication>
#include <QCheckBox>
#include <QComboBox>
#include <QElapsedTimer>
#include <QEventLoop>
#include <QGroupBox>
#include <QLabel>
#include <QMessageBox>
#include <QPointer>
#include <QRadioButton>
#include <QSettings>
#include <QStyle>
#include <QTimer>
#include <QToolButton>
#include <chrono>
#include <filesystem>
#include <functional>
#include <memory>
#include <string>
#include <utility>
#include <vector>

#include "CommandSet.h"
#include "Device.h"
#include "MainForm.h"
#include "MainFormProbe.h"
#include "SimBoard.h"
#include "WaitUntil.h"

namespace fs = std::filesystem;

// One QApplication for the whole test program.
inline QApplication& TestApp() {
  static int argc = 1;
  static char arg0[] = "dovrix-tests";
  static char* argv[] = {arg0, nullptr};
  static QApplication* app = [] {
    qputenv("QT_QPA_PLATFORM", "offscreen");
    auto* a = new QApplication(argc, argv);
    QApplication::setApplicationName("Dovrix");
    return a;
  }();
  return *app;
}

// Runs the event loop (sleeping between events) for about ms milliseconds: for a soak or to let
// a span of time pass, never to wait for a state (PumpUntil does that).
inline void PumpFor(int ms) {
  QEventLoop loop;
  QTimer::singleShot(ms, &loop, &QEventLoop::quit);
  loop.exec();
}

// Runs the event loop until pred() holds; false when it still does not after the bound.
inline bool PumpUntil(const std::function<bool()>& pred,
                      std::chrono::milliseconds bound = WaitBound) {
  return WaitUntil(pred, bound, [] { PumpFor(5); });
}

// Runs the event loop until every event posted before the call has been handled, a box one of
// them opened closed again: a marker posted now runs after them. False after the bound.
inline bool PumpPosted() {
  auto ran = std::make_shared<bool>(false);
  QMetaObject::invokeMethod(
      QCoreApplication::instance(), [ran] { *ran = true; }, Qt::QueuedConnection);
  return PumpUntil([ran] { return *ran; });
}

// Runs `close` (from the event loop) once `done` holds, or after WaitBound all the same: for a
// dialog that must stay open until something has happened meanwhile.
inline void CloseWhen(QObject* owner, std::function<bool()> done, std::function<void()> close) {
  auto* poll = new QTimer(owner);
  const auto end = std::chrono::steady_clock::now() + WaitBound;
  QObject::connect(poll, &QTimer::timeout,
                   [poll, end, done = std::move(done), close = std::move(close)] {
                     if (!done() && std::chrono::steady_clock::now() < end) return;
                     poll->stop();
                     poll->deleteLater();
                     close();
                   });
  poll->start(10);
}

// Records and closes every message box that appears, from inside its modal loop: with the button
// whose text is `answer` when it has one, else as Esc or its close box would. A box is closed
// closeAfterMs after it showed, or, given `closeWhen`, once that holds (a test that needs something
// to happen while a box is open waits for it so; after WaitBound the box is closed all the same).
struct TShownBox {
  QString Title, Text;
  QMessageBox::Icon Icon;
  QStringList Buttons;
};
class TBoxWatcher {
 public:
  explicit TBoxWatcher(int closeAfterMs = 0, QString answer = {})
      : FCloseAfter(closeAfterMs), FAnswer(std::move(answer)) {
    FTimer.setInterval(5);
    QObject::connect(&FTimer, &QTimer::timeout, [this] { Scan(); });
    FTimer.start();
  }
  explicit TBoxWatcher(std::function<bool()> closeWhen, QString answer = {})
      : TBoxWatcher(static_cast<int>(WaitBound.count()), std::move(answer)) {
    FCloseWhen = std::move(closeWhen);
  }
  std::vector<TShownBox> Boxes;
  // Open boxes at the moment of the last scan.
  int OpenNow = 0;
  int MaxOpenAtOnce = 0;

 private:
  void Scan() {
    int open = 0;
    for (QWidget* w : QApplication::topLevelWidgets()) {
      auto* box = qobject_cast<QMessageBox*>(w);
      if (!box || !box->isVisible()) continue;
      ++open;
      // A box freed earlier leaves a null entry, so a new one at its address counts as new.
      if (!FSeen.contains(box)) {
        FSeen.append(box);
        FFirstSeen.append(QDateTime::currentMSecsSinceEpoch());
        QStringList buttons;
        for (QAbstractButton* b : box->buttons()) buttons << b->text();
        buttons.sort();
        Boxes.push_back({box->windowTitle(), box->text(), box->icon(), buttons});
      }
      const qsizetype i = FSeen.indexOf(box);
      if (QDateTime::currentMSecsSinceEpoch() - FFirstSeen[i] < FCloseAfter &&
          !(FCloseWhen && FCloseWhen()))
        continue;
      QAbstractButton* answer = nullptr;
      for (QAbstractButton* b : box->buttons())
        if (!FAnswer.isEmpty() && b->text() == FAnswer) answer = b;
      if (answer)
        answer->click();
      else
        box->done(0);
    }
    OpenNow = open;
    MaxOpenAtOnce = std::max(MaxOpenAtOnce, open);
  }
  int FCloseAfter;
  std::function<bool()> FCloseWhen;
  QString FAnswer;
  QTimer FTimer;
  QList<QPointer<QMessageBox>> FSeen;
  QList<qint64> FFirstSeen;
};

// The entries of a list, in order.
inline QStringList Items(const QComboBox* c) {
  QStringList items;
  for (int i = 0; i < c->count(); ++i) items << c->itemText(i);
  return items;
}

// The text a control shows: a label's, a button's, a group box's caption.
inline QString TextOf(const QWidget* w) {
  if (auto* l = qobject_cast<const QLabel*>(w)) return l->text();
  if (auto* b = qobject_cast<const QAbstractButton*>(w)) return b->text();
  if (auto* g = qobject_cast<const QGroupBox*>(w)) return g->title();
  return {};
}

// Every shown text of the window `top` is whole: a label, check box or radio button is at least
// as wide as its text needs, a button's face holds its text (beside the arrow of a split button),
// and no control runs past its parent. No two shown children of a container overlap.
inline void ExpectTextsWhole(const QWidget& top, const std::vector<const QWidget*>& containers) {
  for (const QWidget* c : top.findChildren<QWidget*>()) {
    if (c->isHidden() || c->window() != &top) continue;  // both tabs' controls count
    const std::string name = c->objectName().toStdString();
    const QString text = TextOf(c);
    if (text.isEmpty() || qobject_cast<const QGroupBox*>(c)) continue;
    if (qobject_cast<const QLabel*>(c) || qobject_cast<const QCheckBox*>(c) ||
        qobject_cast<const QRadioButton*>(c)) {
      EXPECT_LE(c->sizeHint().width(), c->width()) << name << " cuts \"" << text.toStdString();
    } else if (auto* b = qobject_cast<const QAbstractButton*>(c)) {
      int face = b->width();
      if (auto* t = qobject_cast<const QToolButton*>(b);
          t && t->popupMode() == QToolButton::MenuButtonPopup)
        face -= t->style()->pixelMetric(QStyle::PM_MenuButtonIndicator, nullptr, t);
      EXPECT_LE(b->fontMetrics().horizontalAdvance(text) + 6, face)
          << name << " cuts \"" << text.toStdString();
    }
    EXPECT_TRUE(c->parentWidget()->rect().contains(c->geometry()))
        << name << " runs past " << c->parentWidget()->objectName().toStdString();
  }
  for (const QWidget* parent : containers) {
    std::vector<QWidget*> kids;
    for (QWidget* k : parent->findChildren<QWidget*>(Qt::FindDirectChildrenOnly))
      if (!k->isHidden() && !k->isWindow()) kids.push_back(k);
    for (size_t i = 0; i < kids.size(); ++i)
      for (size_t j = i + 1; j < kids.size(); ++j)
        EXPECT_FALSE(kids[i]->geometry().intersects(kids[j]->geometry()))
            << kids[i]->objectName().toStdString() << " overlaps "
            << kids[j]->objectName().toStdString();
  }
}

// The containers of the window's controls: the tab pages and the group boxes of the first tab.
inline std::vector<const QWidget*> WindowContainers(const TfrmMain& w) {
  return {Ui(w).GroupBox1, Ui(w).GroupBox2, Ui(w).GroupBox3, Ui(w).GroupBox4,
          Ui(w).GroupBox5, Ui(w).GroupBox6, Ui(w).tbCOM,     Ui(w).TabSheet1};
}

class UiTest : public ::testing::Test {
 protected:
  void SetUp() override {
    TestApp();
    char tmpl[] = "/tmp/dovrix-ui-XXXXXX";
    ConfigDir = mkdtemp(tmpl);
    fs::create_directories(ConfigDir / "ports");
  }
  void TearDown() override {
    CloseWindow();
    Sim.reset();
    std::error_code ec;
    fs::remove_all(ConfigDir, ec);
  }

  // Starts a simulated board and registers it as COM<port> in the port folder.
  TSimBoard& StartSim(TSimConfig cfg = {}, int port = 1) {
    Sim = std::make_unique<TSimBoard>(cfg);
    RegisterPort(port, Sim->SlavePath());
    return *Sim;
  }
  void RegisterPort(int port, const std::string& device) {
    fs::path link = ConfigDir / "ports" / ("COM" + std::to_string(port));
    std::error_code ec;
    fs::remove(link, ec);
    fs::create_symlink(device, link);
  }

  // Writes settings before the window starts: section/key = value (as text).
  void PresetSetting(const QString& key, const QVariant& value) {
    QSettings s(QString::fromStdString((ConfigDir / "Dovrix.ini").string()), QSettings::IniFormat);
    s.setValue(key, value);
  }
  QVariant SavedSetting(const QString& key) {
    QSettings s(QString::fromStdString((ConfigDir / "Dovrix.ini").string()), QSettings::IniFormat);
    return s.value(key);
  }

  // Creates the window and shows it (its first activation opens the board).
  TfrmMain& OpenWindow(std::function<QDateTime()> now = {}) {
    TAppEnv env;
    env.ConfigDir = ConfigDir;
    if (now) env.Now = now;
    Window = std::make_unique<TfrmMain>(env);
    Window->show();
    Window->activateWindow();
    PumpUntil([&] { return Probe(*Window).Activated; });
    return *Window;
  }
  // Waits until n polls that began after the call have reached the window. The session reports a
  // poll before it sends the next one's description request, so once the board has that request
  // the n-th poll's result is queued for the window; the events pumped after it deliver it.
  // `board`: the one the window polls, if not Sim.
  void WaitPolls(int n = 2, const TSimBoard* board = nullptr) {
    if (!board) board = Sim.get();
    const size_t before = board->RequestsOf(cmdGetInfo).size();
    ASSERT_TRUE(PumpUntil([&] { return board->RequestsOf(cmdGetInfo).size() > before + n; }))
        << "the window stopped polling";
    QCoreApplication::processEvents();
  }

  // Waits until polls that began after the call have gone on for longer than `span`: a poll starts
  // no sooner than PollInterval after the one before, so these many polls reaching the window
  // leave room for whatever falls due within the span (a restart every TKeepAlive::Interval,
  // an arming) to have gone out before the last of them.
  void WaitPollsOver(std::chrono::milliseconds span, const TSimBoard* board = nullptr) {
    WaitPolls(static_cast<int>(span / TKeepTimes{}.PollInterval) + 1, board);
  }

  // Waits until the window has handled everything handed to it so far: every command it has sent
  // has its result handled (boxes it showed included), every event posted before has run, and no
  // error box is queued to show, open or waiting behind another (closing one may queue the next).
  void Settle() {
    ASSERT_TRUE(
        PumpUntil([&] { return !Probe(*Window).Board || Probe(*Window).Board->Pending() == 0; }));
    ASSERT_TRUE(PumpPosted());
    ASSERT_TRUE(PumpUntil([&] { return !Probe(*Window).ErrorsWaiting(); }));
  }

  // Exactly n boxes were shown, each the command-error message with the program's title and icon:
  // waits for n boxes to have come and gone and for the window to have handled everything handed
  // to it meanwhile, so that one box too many would have come by then.
  void ExpectCommandErrorBoxes(const TBoxWatcher& w, size_t n) {
    EXPECT_TRUE(PumpUntil([&] { return w.Boxes.size() >= n && w.OpenNow == 0; }));
    ASSERT_NO_FATAL_FAILURE(Settle());
    ASSERT_EQ(w.Boxes.size(), n);
    for (const TShownBox& b : w.Boxes) {
      EXPECT_EQ(b.Title, "Dovrix");
      EXPECT_EQ(b.Text, "Ошибка исполнения команды!");
      EXPECT_EQ(b.Icon, QMessageBox::Critical);
    }
  }

  void CloseWindow() {
    if (!Window) return;
    Window->close();
    Window.reset();
  }

  fs::path ConfigDir;
  std::unique_ptr<TSimBoard> Sim;
  std::unique_ptr<TfrmMain> Window;
};
