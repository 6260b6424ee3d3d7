// TRadioGroup: a captioned group of radio buttons addressed by item index.
#include "RadioGroup.h"

#include <QButtonGroup>
#include <QRadioButton>

TRadioGroup::TRadioGroup(const QString& caption, const QStringList& items, QWidget* parent)
    : QGroupBox(caption, parent), FGroup(new QButtonGroup(this)) {
  for (int i = 0; i < items.size(); ++i) {
    auto* rb = new QRadioButton(items[i], this);
    FGroup->addButton(rb, i);
    FItems.push_back(rb);
  }
  LayoutItems();
}

int TRadioGroup::ItemIndex() const { return FGroup->checkedId(); }

void TRadioGroup::SetItemIndex(int i) {
  if (i >= 0 && i < Count()) {
    FItems[i]->setChecked(true);
    return;
  }
  // A button group refuses to uncheck its last checked button while exclusive.
  FGroup->setExclusive(false);
  for (auto* rb : FItems) rb->setChecked(false);
  FGroup->setExclusive(true);
}

void TRadioGroup::resizeEvent(QResizeEvent* e) {
  QGroupBox::resizeEvent(e);
  LayoutItems();
}

// Items share the height below the caption evenly, as the original radio group lays them out.
void TRadioGroup::LayoutItems() {
  if (FItems.empty()) return;
  const int top = 16, bottom = 4, left = 8;
  const int rowH = (height() - top - bottom) / Count();
  for (int i = 0; i < Count(); ++i)
    FItems[i]->setGeometry(left, top + i * rowH, width() - 2 * left, rowH);
}
