// TRadioGroup: a captioned group of radio buttons addressed by item index (-1 = none selected).
#pragma once

#include <QGroupBox>
#include <QStringList>
#include <vector>

class QRadioButton;
class QButtonGroup;

class TRadioGroup : public QGroupBox {
  Q_OBJECT
 public:
  TRadioGroup(const QString& caption, const QStringList& items, QWidget* parent = nullptr);

  int ItemIndex() const;
  void SetItemIndex(int i);  // out of range: no item selected
  QRadioButton* Item(int i) const { return FItems.at(i); }
  int Count() const { return static_cast<int>(FItems.size()); }

 protected:
  void resizeEvent(QResizeEvent* e) override;

 private:
  void LayoutItems();
  std::vector<QRadioButton*> FItems;
  QButtonGroup* FGroup;
};
