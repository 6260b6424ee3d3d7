// Setting the board's clock from the PC's (injected) clock, and the console of the board's serial
// channels: the send buffer read as hexadecimal pairs, fetching with and without clearing, the
// channel's rate and which buttons empty the receive buffer; all against the simulated board.
#include <QComboBox>
#include <QPlainTextEdit>
#include <QPushButton>
#include <QToolButton>
#include <optional>

#include "CommandSet.h"
#include "UiFixture.h"

namespace {

using TBytes = std::vector<uint8_t>;

// Each test clicks the window's real buttons, lets Settle() wait until the replies have been
// handled, and then compares three things: the requests the board recorded, the board's channel
// state and what the controls show.
class ClockConsoleActions : public UiTest {
 protected:
  // The window on a board with two channels, channel 2 chosen in the console.
  void StartConsole() {
    StartSim();
    OpenWindow();
    // The list must be filled before the choice below, since an empty combo box would stay at
    // index -1. A failed ASSERT here returns from this helper only, which is why callers wrap it
    // in ASSERT_NO_FATAL_FAILURE.
    ASSERT_TRUE(PumpUntil([&] { return Ui(*Window).cbCOMList->count() == 2; }));
    Ui(*Window).cbCOMList->setCurrentIndex(1);
  }
  // Gives one entry per recorded request, so comparing the result with a one-element list checks
  // both that the command went out exactly once and what it carried.
  std::vector<TBytes> DataOf(uint8_t cmd) const {
    std::vector<TBytes> d;
    for (const TSimRequest& r : Sim->RequestsOf(cmd)) d.push_back(r.Data);
    return d;
  }
};

// ---------------------------------------------------------------------------------------------
// Clock

TEST_F(ClockConsoleActions, SyncSendsThePcClockAsSixBytes) {
  // Captured by reference, so assigning to it in the loop moves the window's clock without opening
  // the window again.
  QDateTime now;
  StartSim();
  OpenWindow([&] { return now; });
  // click() does nothing on a disabled button, so clicking sooner would send no request.
  ASSERT_TRUE(PumpUntil([&] { return Ui(*Window).btnSyncDateTime->isEnabled(); }));
  // Sent is day, month, year less 2000, hour, minute and second, one byte each; Raw is the same in
  // hexadecimal behind ":62" and closed by ";". So 31, 12, 24, 23, 59, 59 becomes 1F 0C 18 17 3B
  // 3B. For the year, 2256 gives 256, which wraps to 0, and 1999 gives -1, which wraps to 255.
  struct {
    QDateTime At;
    TBytes Sent;
    std::string Raw;
  } cases[] = {
      // Milliseconds are dropped, never rounded into the next second.
      {QDateTime(QDate(2024, 12, 31), QTime(23, 59, 59, 750)),
       {31, 12, 24, 23, 59, 59},
       ":621F0C18173B3B;"},
      {QDateTime(QDate(2000, 1, 1), QTime(0, 0, 0)), {1, 1, 0, 0, 0, 0}, ":62010100000000;"},
      {QDateTime(QDate(2025, 3, 15), QTime(12, 34, 56)),
       {15, 3, 25, 12, 34, 56},
       ":620F03190C2238;"},
      // The year byte wraps outside 2000 … 2255.
      {QDateTime(QDate(2256, 6, 15), QTime(8, 30, 5)), {15, 6, 0, 8, 30, 5}, ":620F0600081E05;"},
      {QDateTime(QDate(1999, 12, 31), QTime(23, 59, 59)),
       {31, 12, 255, 23, 59, 59},
       ":621F0CFF173B3B;"},
  };
  TBoxWatcher boxes;
  for (const auto& c : cases) {
    SCOPED_TRACE(c.At.toString(Qt::ISODateWithMs).toStdString());
    now = c.At;
    // Without this the requests of earlier cases would still be counted and the one-element
    // comparison would fail.
    Sim->ClearRequests();
    Ui(*Window).btnSyncDateTime->click();
    Settle();
    EXPECT_EQ(DataOf(cmdSetDateTime), std::vector<TBytes>{c.Sent});
    const auto sent = Sim->RequestsOf(cmdSetDateTime);
    // EXPECT_EQ above does not stop the test, so an empty list can get here and must not be
    // indexed.
    if (!sent.empty()) {
      EXPECT_EQ(sent[0].Raw, c.Raw);
    }
  }
  // One watcher spans the whole loop, so this covers the boxes of all the cases.
  ExpectCommandErrorBoxes(boxes, 0);
}

TEST_F(ClockConsoleActions, SyncOnASilentBoardReports) {
  StartSim();
  OpenWindow();
  ASSERT_TRUE(PumpUntil([&] { return Ui(*Window).btnSyncDateTime->isEnabled(); }));
  TBoxWatcher boxes;
  // Set only now because the window needed the board's answers to enable the button.
  Sim->SetFault(TSimFault::Silence);  // no poll runs before the click
  Ui(*Window).btnSyncDateTime->click();
  Settle();
  ExpectCommandErrorBoxes(boxes, 1);
}

// ---------------------------------------------------------------------------------------------
// Console: send buffer

TEST_F(ClockConsoleActions, SendBufferIsReadAsHexPairs) {
  ASSERT_NO_FATAL_FAILURE(StartConsole());
  QString bytes509, bytes510;
  // The channel number travels in front, so 509 typed bytes make 510 bytes of data, which still go
  // out. One more typed byte makes 511, and then a box appears and nothing is sent.
  for (int i = 0; i < 509; ++i) bytes509 += "a5";
  bytes510 = bytes509 + "a5";
  // Pairs are taken by position: "0a ff" splits into "0a", " f" and a lone "f", giving 0A, then 00
  // for the unreadable pair, and nothing for the rest. The buffer is then rewritten from the
  // bytes, even when they do not fit, while text too short for one pair stays as typed.
  struct {
    const char* Name;
    QString Typed;
    std::optional<TBytes> Sent;  // data after the channel number; nothing: no command
    QString Shown;               // mTxBuf afterwards
    bool Box;
  } cases[] = {
      {"mixed case", "0aFf", TBytes{0x0A, 0xFF}, "0AFF", false},
      {"a space forms part of its pair, odd last dropped", "0a ff", TBytes{0x0A, 0x00}, "0A00",
       false},
      {"not hexadecimal", "zz", TBytes{0x00}, "00", false},
      {"one character", "7", std::nullopt, "7", false},
      {"empty", "", std::nullopt, "", false},
      {"two lines joined", "01\n02", TBytes{0x01, 0x02}, "0102", false},
      {"509 bytes in one command", bytes509, TBytes(509, 0xA5), bytes509.toUpper(), false},
      {"510 bytes do not fit", bytes510, std::nullopt, bytes510.toUpper(), true},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.Name);
    Sim->ClearRequests();
    // Starts the channel empty, so the loopback check below sees only this case's bytes.
    Sim->SetChannelRx(2, {});
    // A new watcher for each case, because the expected number of boxes differs between them.
    TBoxWatcher boxes;
    Ui(*Window).mTxBuf->setPlainText(c.Typed);
    Ui(*Window).btnTxCOM->click();
    Settle();
    if (c.Sent) {
      // For "0aFf" on channel 2 the expected data is 02 0A FF.
      TBytes request{2};
      request.insert(request.end(), c.Sent->begin(), c.Sent->end());
      EXPECT_EQ(DataOf(cmdCOMWrite), std::vector<TBytes>{request});
      EXPECT_EQ(Sim->ChannelRx(2), *c.Sent);  // the board's channel is looped back
    } else {
      EXPECT_TRUE(Sim->RequestsOf(cmdCOMWrite).empty());
    }
    EXPECT_EQ(Ui(*Window).mTxBuf->toPlainText(), c.Shown);
    ExpectCommandErrorBoxes(boxes, c.Box ? 1 : 0);
  }
}

// ---------------------------------------------------------------------------------------------
// Console: fetch, clear and rate

TEST_F(ClockConsoleActions, FetchShowsTheBytesAndTheRateAndClearsOnlyWhenAsked) {
  ASSERT_NO_FATAL_FAILURE(StartConsole());
  // Button is a pointer to member, applied to the window's controls at the click, so one loop can
  // drive different buttons.
  struct {
    const char* Name;
    QPushButton* TMainControls::*Button;
    TBytes Waiting;
    uint8_t Cmd;
    QString Shown;
    TBytes LeftOnBoard;
  } cases[] = {
      {"read", &TMainControls::btnRxCOM, {0x41, 0x42}, cmdCOMRead, "4142", {0x41, 0x42}},
      {"read and clear",
       &TMainControls::btnRxWithClearCOM,
       {0x0A, 0x1B, 0xFF},
       cmdCOMReadClear,
       "0A1BFF",
       {}},
      {"nothing received", &TMainControls::btnRxCOM, {}, cmdCOMRead, "", {}},
  };
  TBoxWatcher boxes;
  for (const auto& c : cases) {
    SCOPED_TRACE(c.Name);
    Sim->ClearRequests();
    Sim->SetChannelRx(2, c.Waiting);
    // Old text and rate index 0 are put in first, so the checks prove that the fetch replaced
    // both, even when no bytes were waiting.
    Ui(*Window).mRxBuf->setPlainText("earlier\nlines");
    Ui(*Window).cbRateList->setCurrentIndex(0);
    (Ui(*Window).*c.Button)->click();
    Settle();
    EXPECT_EQ(DataOf(c.Cmd), std::vector<TBytes>{TBytes{2}});
    EXPECT_EQ(Ui(*Window).mRxBuf->toPlainText(), c.Shown);
    EXPECT_EQ(Ui(*Window).cbRateList->currentIndex(), Sim->ChannelRate(2));
    // A plain read leaves 41 42 on the board, while read and clear leaves nothing.
    EXPECT_EQ(Sim->ChannelRx(2), c.LeftOnBoard);
  }
  EXPECT_EQ(Sim->ChannelRate(2), 7);  // the board's channels start at 115200 baud
  ExpectCommandErrorBoxes(boxes, 0);
}

TEST_F(ClockConsoleActions, ClearAndRateButtons) {
  ASSERT_NO_FATAL_FAILURE(StartConsole());
  // The order of the cases matters: "set rate" stores 3 on the board, and "read rate" then has to
  // bring the list from 0 back to that 3.
  struct {
    const char* Name;
    QPushButton* TMainControls::*Button;
    int RateChoice;  // cbRateList before the click
    uint8_t Cmd;
    TBytes Data;
    bool RxEmptied;
    int RateShown;  // cbRateList afterwards
    bool Box;
  } cases[] = {
      {"clear", &TMainControls::btnClearCOM, 2, cmdCOMClear, {2}, true, 2, false},
      {"set rate", &TMainControls::btnSetRateCOM, 3, cmdCOMSetRate, {2, 3}, true, 3, false},
      {"read rate leaves the receive buffer",
       &TMainControls::btnGetRateCOM,
       0,
       cmdCOMRead,
       {2},
       false,
       3,
       false},
      // No rate chosen goes out as 255, which the board refuses.
      {"set rate without a choice",
       &TMainControls::btnSetRateCOM,
       -1,
       cmdCOMSetRate,
       {2, 255},
       false,
       -1,
       true},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.Name);
    Sim->ClearRequests();
    Sim->SetChannelRx(2, {0x55});
    // Declared before the click so that it is already scanning when a box opens, and closes it
    // from inside the box's modal loop.
    TBoxWatcher boxes;
    Ui(*Window).mRxBuf->setPlainText("55");
    Ui(*Window).cbRateList->setCurrentIndex(c.RateChoice);
    (Ui(*Window).*c.Button)->click();
    Settle();
    EXPECT_EQ(DataOf(c.Cmd), std::vector<TBytes>{c.Data});
    EXPECT_EQ(Ui(*Window).mRxBuf->toPlainText(), c.RxEmptied ? "" : "55");
    EXPECT_EQ(Ui(*Window).cbRateList->currentIndex(), c.RateShown);
    ExpectCommandErrorBoxes(boxes, c.Box ? 1 : 0);
  }
  // The refused 255 of the last case has not replaced the 3 stored by "set rate".
  EXPECT_EQ(Sim->ChannelRate(2), 3);
}

TEST_F(ClockConsoleActions, FailuresReportAndLeaveTheConsoleAlone) {
  ASSERT_NO_FATAL_FAILURE(StartConsole());
  // Index 4 and the text are marks to compare against: the board's channels start at rate 7, so a
  // rate taken over by mistake would show.
  Ui(*Window).cbRateList->setCurrentIndex(4);
  Ui(*Window).mRxBuf->setPlainText("unchanged");
  QPushButton* TMainControls::*buttons[] = {
      &TMainControls::btnTxCOM,    &TMainControls::btnRxCOM,      &TMainControls::btnRxWithClearCOM,
      &TMainControls::btnClearCOM, &TMainControls::btnSetRateCOM, &TMainControls::btnGetRateCOM};
  // Comes after StartConsole(), which needs an answering board to fill the channel list.
  Sim->SetFault(TSimFault::Silence);
  for (auto button : buttons) {
    SCOPED_TRACE((Ui(*Window).*button)->objectName().toStdString());
    TBoxWatcher boxes;
    // Typed again for each button, because a send rewrites it: "41" gives 41 and " 2" gives 00,
    // hence "4100".
    Ui(*Window).mTxBuf->setPlainText("41 2");
    (Ui(*Window).*button)->click();
    Settle();
    ExpectCommandErrorBoxes(boxes, 1);
    EXPECT_EQ(Ui(*Window).mRxBuf->toPlainText(), "unchanged");
    EXPECT_EQ(Ui(*Window).cbRateList->currentIndex(), 4);
    // Only a send touches the send buffer: it keeps the line it showed before sending.
    EXPECT_EQ(Ui(*Window).mTxBuf->toPlainText(),
              button == &TMainControls::btnTxCOM ? "4100" : "41 2");
  }
}

TEST_F(ClockConsoleActions, NoChannelChosenSendsChannelZero) {
  ASSERT_NO_FATAL_FAILURE(StartConsole());
  // Entry 1 stands for channel 2, and with no entry chosen, index -1, the request carries 0.
  Ui(*Window).cbCOMList->setCurrentIndex(-1);
  TBoxWatcher boxes;
  Ui(*Window).btnClearCOM->click();  // the board has no channel 0 and does not answer
  Settle();
  // The command still goes out, once, and its missing answer is reported by a single box.
  EXPECT_EQ(DataOf(cmdCOMClear), std::vector<TBytes>{TBytes{0}});
  ExpectCommandErrorBoxes(boxes, 1);
}

}  // namespace
