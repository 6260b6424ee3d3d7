// Finding the board: a port with nothing behind it is tried again until a board comes, after one
// message that says why; the port list is read anew whenever it opens; a port that does not open
// says why (nothing there, held by which program, not permitted).
#include <sys/stat.h>
#include <unistd.h>

#include <QComboBox>
#include <QLabel>

#include "ChildProcess.h"
#include "CommandSet.h"
#include "HeldPort.h"
#include "PortList.h"
#include "UiFixture.h"

namespace {

using FindingTest = UiTest;

const QString Absent =
    "Устройство не найдено: плата не подключена. Как только она появится, окно её покажет.";

void Pick(TfrmMain& w, const QString& port) {
  Ui(w).cbPorts->showPopup();  // the list is read anew as it opens
  Ui(w).cbPorts->hidePopup();
  const int i = Ui(w).cbPorts->findText(port);
  ASSERT_GE(i, 0) << port.toStdString();
  Ui(w).cbPorts->setCurrentIndex(i);
  emit Ui(w).cbPorts->activated(i);
}

TEST_F(FindingTest, ABoardPluggedInAfterTheStartIsFoundAndArmedAsAtTheStart) {
  PresetSetting("Hardware/COM port", 3);
  PresetSetting("Options/Auto WDT", 1);
  PresetSetting("WDT/Timeout", 60);
  PresetSetting("WDT/Relay", 2);
  TBoxWatcher boxes(100);
  TfrmMain& w = OpenWindow();
  ASSERT_TRUE(PumpUntil([&] { return boxes.Boxes.size() == 1u; }));
  EXPECT_EQ(boxes.Boxes[0].Text, "Порт COM3 недоступен!\n" + Absent);
  EXPECT_EQ(Ui(w).cbPorts->currentIndex(), -1);
  EXPECT_FALSE(w.KeepingAlive());

  TSimConfig cfg;
  cfg.Name = "Late board";
  StartSim(cfg, 3);
  ASSERT_TRUE(PumpUntil([&] { return Ui(w).lbDeviceName->text() == "Late board"; }));
  EXPECT_TRUE(PumpUntil([&] { return Sim->RequestsOf(cmdGetInfo).size() >= 3; }));
  EXPECT_EQ(Ui(w).cbPorts->currentText(), "COM3");
  EXPECT_TRUE(PumpUntil([&] { return w.KeepingAlive(); }));
  const auto arms = Sim->RequestsOf(cmdSetWDTPCReset);
  ASSERT_EQ(arms.size(), 1u);
  EXPECT_EQ(arms[0].Data, std::vector<uint8_t>({0, 60, 2}));
  // The tries on the way were silent.
  EXPECT_EQ(boxes.Boxes.size(), 1u);
}

TEST_F(FindingTest, ThePortListIsReadAnewWhenItOpensAndKeepsItsSelection) {
  StartSim();
  TfrmMain& w = OpenWindow();
  ASSERT_TRUE(PumpUntil([&] { return Ui(w).lbDeviceName->text() == "Dovrix-SIM"; }));
  ASSERT_EQ(Ui(w).cbPorts->currentText(), "COM1");
  EXPECT_EQ(Ui(w).cbPorts->findText("COM9"), -1);

  TSimBoard second;
  RegisterPort(9, second.SlavePath());
  Ui(w).cbPorts->showPopup();
  const int com9 = Ui(w).cbPorts->findText("COM9");
  ASSERT_GE(com9, 0);
  EXPECT_EQ(Ui(w).cbPorts->itemData(com9, Qt::ToolTipRole).toString().toStdString(),
            second.SlavePath());
  EXPECT_EQ(Ui(w).cbPorts->currentText(), "COM1");
  Ui(w).cbPorts->hidePopup();

  fs::remove(ConfigDir / "ports" / "COM9");
  Ui(w).cbPorts->showPopup();
  EXPECT_EQ(Ui(w).cbPorts->findText("COM9"), -1);
  EXPECT_EQ(Ui(w).cbPorts->currentText(), "COM1");
  Ui(w).cbPorts->hidePopup();
}

// A port another program holds names that program; once it lets go, the board shows by itself.
TEST_F(FindingTest, AHeldPortNamesItsHolderAndIsTakenOnceFree) {
  StartSim();
  TSimConfig cfg;
  cfg.Name = "Held board";
  TSimBoard held(cfg);
  RegisterPort(4, held.SlavePath());
  auto holder = std::make_unique<THeldPort>(held.SlavePath());
  ASSERT_TRUE(holder->Held());
  const pid_t holderPid = holder->Pid();
  TBoxWatcher boxes(100);
  TfrmMain& w = OpenWindow();
  ASSERT_TRUE(PumpUntil([&] { return Ui(w).lbDeviceName->text() == "Dovrix-SIM"; }));

  ASSERT_NO_FATAL_FAILURE(Pick(w, "COM4"));
  ASSERT_TRUE(PumpUntil([&] { return boxes.Boxes.size() == 1u; }));
  const QString text = boxes.Boxes[0].Text;
  EXPECT_TRUE(text.startsWith("Порт COM4 недоступен!\nПорт занят другой программой: "))
      << text.toStdString();
  EXPECT_TRUE(text.endsWith(QStringLiteral("(pid %1).").arg(holderPid))) << text.toStdString();
  EXPECT_EQ(Ui(w).cbPorts->currentText(), "COM4");

  holder.reset();
  EXPECT_TRUE(PumpUntil([&] { return Ui(w).lbDeviceName->text() == "Held board"; }));
  EXPECT_EQ(boxes.Boxes.size(), 1u);
}

// A device this user may not open: the pseudo-terminal's group has no rights on it either, so no
// group is named, only the way that helps. Root opens any device, so as root this test runs again
// as nobody, in a test program of its own, and that run's outcome is this one's.
TEST_F(FindingTest, APortWithoutPermissionSaysWhatHelps) {
  if (::geteuid() == 0) {
    const std::string self = std::filesystem::read_symlink("/proc/self/exe").string();
    const std::string test = ::testing::UnitTest::GetInstance()->current_test_info()->name();
    const TRun r =
        TChildProcess("/usr/bin/setpriv", {"--reuid=nobody", "--regid=nogroup", "--clear-groups",
                                           self, "--gtest_filter=FindingTest." + test})
            .Finish();
    EXPECT_EQ(r.Exit, 0) << r.Out << r.Err;
    EXPECT_NE(r.Out.find("[       OK ] FindingTest." + test), std::string::npos) << r.Out << r.Err;
    return;
  }
  StartSim();
  TSimBoard locked;
  RegisterPort(6, locked.SlavePath());
  ASSERT_EQ(::chmod(locked.SlavePath().c_str(), 0), 0);
  TBoxWatcher boxes(100);
  TfrmMain& w = OpenWindow();
  ASSERT_TRUE(PumpUntil([&] { return Ui(w).lbDeviceName->text() == "Dovrix-SIM"; }));

  ASSERT_NO_FATAL_FAILURE(Pick(w, "COM6"));
  ASSERT_TRUE(PumpUntil([&] { return boxes.Boxes.size() == 1u; }));
  EXPECT_EQ(boxes.Boxes[0].Text, "Порт COM6 недоступен!\nНет прав на открытие " +
                                     QString::fromStdString(locked.SlavePath()) +
                                     ". Разрешите доступ к устройству правилом udev.");
  ::chmod(locked.SlavePath().c_str(), 0620);
}

}  // namespace
