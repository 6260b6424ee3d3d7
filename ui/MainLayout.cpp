// The main window's layout table (see MainLayout.h).
#include "MainLayout.h"

#include <algorithm>
#include <iterator>

namespace {

// Holds the design geometry of the window as constant rows, which one function hands out whole and
// the other searches by control name. X and Y count from the parent's corner, not the window's:
// ledRelay1 is at 21 although its GroupBox3 begins at 134. Names must be unique, since a lookup
// stops at the first match. The relay columns step by 41, and a lamp 17 wide sits centred over its
// button 35 wide: 12 + (35 - 17) / 2 = 21. Input lamps step by 30 across and 40 down, so led6 is
// at 39, 71. lbNoneSens overlaps led6 and led7, so it reads clearly only while those are hidden.
constexpr TPlacement Layout[] = {
    {"PageControl", "frmMain", 0, 0, 492, 556},
    {"GroupBox1", "TabSheet1", 2, 1, 480, 84},
    {"GroupBox4", "TabSheet1", 0, 91, 480, 186},
    {"GroupBox5", "TabSheet1", 2, 283, 478, 46},
    {"GroupBox6", "TabSheet1", 2, 335, 478, 46},
    {"GroupBox2", "TabSheet1", 2, 387, 128, 140},
    {"GroupBox3", "TabSheet1", 134, 387, 346, 140},
    // "Настройки"
    {"Label1", "GroupBox1", 9, 19, 53, 13},
    {"cbPorts", "GroupBox1", 68, 15, 78, 21},
    {"Bevel3", "GroupBox1", 229, 15, 8, 22},
    {"cbHideOnStartup", "GroupBox1", 243, 18, 152, 17},
    {"Bevel1", "GroupBox1", 10, 38, 459, 11},
    {"lbDeviceName", "GroupBox1", 10, 56, -1, -1},
    // "Сторожевой таймер (WDT)"
    {"Label2", "GroupBox4", 10, 29, 82, 13},
    {"ledTimeoutWDT", "GroupBox4", 139, 20, 77, 30},
    {"Label3", "GroupBox4", 10, 71, 123, 13},
    {"ledCntWDT", "GroupBox4", 139, 62, 77, 30},
    {"Label4", "GroupBox4", 10, 112, 121, 13},
    {"ledRelayWDT", "GroupBox4", 139, 103, 77, 30},
    {"btnSetWDT", "GroupBox4", 18, 149, 90, 25},
    {"btnResetWDT", "GroupBox4", 125, 149, 90, 25},
    {"Bevel2", "GroupBox4", 229, 18, 8, 154},
    {"cbAutoWDT", "GroupBox4", 243, 18, 186, 17},
    {"Label5", "GroupBox4", 243, 41, 68, 13},
    {"edtTimeoutWDT", "GroupBox4", 243, 60, 104, 21},
    {"Label6", "GroupBox4", 364, 41, 103, 13},
    {"cbRelayWDT", "GroupBox4", 364, 60, 104, 21},
    {"rbModeWDT", "GroupBox4", 243, 96, 224, 73},
    // "Дата/время"
    {"lbDateTime", "GroupBox5", 10, 20, -1, -1},
    {"btnSyncDateTime", "GroupBox5", 319, 14, 146, 25},
    // "Температура"
    {"lbTemp1", "GroupBox6", 13, 20, 27, 13},
    {"lbTemp2", "GroupBox6", 137, 20, 27, 13},
    {"lbTemp3", "GroupBox6", 261, 20, 27, 13},
    {"lbTemp4", "GroupBox6", 386, 20, 27, 13},
    // "Входы": ten lamps in rows of four, a number above each.
    {"led1", "GroupBox2", 9, 31, 17, 17},
    {"led2", "GroupBox2", 39, 31, 17, 17},
    {"led3", "GroupBox2", 69, 31, 17, 17},
    {"led4", "GroupBox2", 99, 31, 17, 17},
    {"led5", "GroupBox2", 9, 71, 17, 17},
    {"led6", "GroupBox2", 39, 71, 17, 17},
    {"led7", "GroupBox2", 69, 71, 17, 17},
    {"led8", "GroupBox2", 99, 71, 17, 17},
    {"led9", "GroupBox2", 9, 111, 17, 17},
    {"led10", "GroupBox2", 39, 111, 17, 17},
    {"lbSens1", "GroupBox2", 13, 13, 9, 16},
    {"lbSens2", "GroupBox2", 43, 13, 9, 16},
    {"lbSens3", "GroupBox2", 72, 13, 9, 16},
    {"lbSens4", "GroupBox2", 102, 13, 9, 16},
    {"lbSens5", "GroupBox2", 13, 53, 9, 16},
    {"lbSens6", "GroupBox2", 43, 53, 9, 16},
    {"lbSens7", "GroupBox2", 72, 53, 9, 16},
    {"lbSens8", "GroupBox2", 102, 53, 9, 16},
    {"lbSens9", "GroupBox2", 12, 93, 9, 16},
    {"lbSens10", "GroupBox2", 39, 93, 17, 16},
    {"lbNoneSens", "GroupBox2", 49, 64, 29, 20},
    // "Реле": eight buttons with a lamp above each, the relay list and the action button.
    {"ledRelay1", "GroupBox3", 21, 20, 17, 17},
    {"ledRelay2", "GroupBox3", 62, 20, 17, 17},
    {"ledRelay3", "GroupBox3", 103, 20, 17, 17},
    {"ledRelay4", "GroupBox3", 144, 20, 17, 17},
    {"ledRelay5", "GroupBox3", 185, 20, 17, 17},
    {"ledRelay6", "GroupBox3", 226, 20, 17, 17},
    {"ledRelay7", "GroupBox3", 267, 20, 17, 17},
    {"ledRelay8", "GroupBox3", 308, 20, 17, 17},
    {"btnRelay1", "GroupBox3", 12, 43, 35, 35},
    {"btnRelay2", "GroupBox3", 53, 43, 35, 35},
    {"btnRelay3", "GroupBox3", 94, 43, 35, 35},
    {"btnRelay4", "GroupBox3", 135, 43, 35, 35},
    {"btnRelay5", "GroupBox3", 176, 43, 35, 35},
    {"btnRelay6", "GroupBox3", 217, 43, 35, 35},
    {"btnRelay7", "GroupBox3", 258, 43, 35, 35},
    {"btnRelay8", "GroupBox3", 299, 43, 35, 35},
    {"Label8", "GroupBox3", 17, 89, 28, 13},
    {"cbRelayReset", "GroupBox3", 16, 106, 73, 21},
    {"btnAction", "GroupBox3", 95, 104, 107, 25},
    // Tab "COM-порты".
    {"Label7", "tbCOM", 3, 3, 53, 13},
    {"cbCOMList", "tbCOM", 3, 22, 75, 21},
    {"Label9", "tbCOM", 99, 3, 51, 13},
    {"cbRateList", "tbCOM", 99, 22, 75, 21},
    {"btnGetRateCOM", "tbCOM", 192, 20, 75, 25},
    {"btnSetRateCOM", "tbCOM", 283, 20, 75, 25},
    {"Label10", "tbCOM", 3, 51, 85, 13},
    {"mTxBuf", "tbCOM", 3, 70, 449, 107},
    {"btnTxCOM", "tbCOM", 3, 185, 75, 25},
    {"Label11", "tbCOM", 3, 219, 76, 13},
    {"mRxBuf", "tbCOM", 3, 238, 449, 107},
    {"btnRxWithClearCOM", "tbCOM", 3, 353, 118, 25},
    {"btnRxCOM", "tbCOM", 139, 353, 75, 25},
    {"btnClearCOM", "tbCOM", 235, 353, 75, 25},
};

}  // namespace

// Rows come in table order, where a group box stands before the controls that name it as parent.
// Some parents, such as TabSheet1 and tbCOM, have no row of their own.
std::span<const TPlacement> MainLayout() {
  // The span takes its length from the array, so a new row needs no count changed. It copies
  // nothing and stays valid while the program runs, because the table has static storage.
  return Layout;
}

// Scans the table from the top at each call, which is cheap for a table this small.
const TPlacement* PlacementOf(std::string_view name) {
  // Comparing a string_view with Name compares the characters, not the pointers, and the whole
  // name must match with its case: "led1" does not find "led10".
  const auto it = std::find_if(std::begin(Layout), std::end(Layout),
                               [name](const TPlacement& p) { return name == p.Name; });
  // The end iterator must not be dereferenced, hence the test first. A found row is returned as a
  // pointer into the table itself, so the caller does not free it. lbWDTUnfed, for one, has no row
  // and gives nullptr.
  return it == std::end(Layout) ? nullptr : &*it;
}
