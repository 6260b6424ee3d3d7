// TPortList: the drop-down list of COM ports. It tells when the user is about to open it, so the
// window can list the ports present at that moment (a board plugged in meanwhile shows up).
#pragma once

#include <QComboBox>

class TPortList : public QComboBox {
  Q_OBJECT
 public:
  using QComboBox::QComboBox;
  void showPopup() override;

 signals:
  void PopupAboutToShow();
};
