// TRadioGroup: a captioned group of radio buttons addressed by item index (-1 = none selected).
// The Tab key stops once in the group, on the checked item (on the first while none is checked);
// the arrow keys move between the items.
#pragma once

#include <QStringList>
#include <vector>

#include "GroupBox.h"

class QRadioButton;
class QButtonGroup;

class TRadioGroup : public TGroupBox {
  Q_OBJECT
 public:
  TRadioGroup(const QString& caption, const QStringList& items, QWidget* parent = nullptr);

  int ItemIndex() const;
  void SetItemIndex(int i);  // out of range: no item selected
  QRadioButton* Item(int i) const { return FItems.at(i); }
  int Count() const { return static_cast<int>(FItems.size()); }
  // The item the Tab key stops at.
  QRadioButton* TabStop() const;

 protected:
  void resizeEvent(QResizeEvent* e) override;
  bool eventFilter(QObject* watched, QEvent* e) override;

 private:
  void LayoutItems();
  void UpdateTabStop();
  std::vector<QRadioButton*> FItems;
  QButtonGroup* FGroup;
};
