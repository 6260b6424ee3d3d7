// TRadioGroup: a captioned group of radio buttons addressed by item index.
#include "RadioGroup.h"

#include <QButtonGroup>
#include <QEvent>
#include <QRadioButton>

TRadioGroup::TRadioGroup(const QString& caption, const QStringList& items, QWidget* parent)
    : TGroupBox(caption, parent), FGroup(new QButtonGroup(this)) {
  for (int i = 0; i < items.size(); ++i) {
    auto* rb = new QRadioButton(items[i], this);
    FGroup->addButton(rb, i);
    rb->installEventFilter(this);
    FItems.push_back(rb);
  }
  connect(FGroup, &QButtonGroup::idToggled, this, [this] { UpdateTabStop(); });
  LayoutItems();
  UpdateTabStop();
}

int TRadioGroup::ItemIndex() const {
  return FGroup->checkedId();
}

void TRadioGroup::SetItemIndex(int i) {
  if (i >= 0 && i < Count()) {
    FItems[i]->setChecked(true);
    return;
  }
  // A button group refuses to uncheck its last checked button while exclusive.
  FGroup->setExclusive(false);
  for (auto* rb : FItems) rb->setChecked(false);
  FGroup->setExclusive(true);
  UpdateTabStop();
}

QRadioButton* TRadioGroup::TabStop() const {
  if (FItems.empty()) return nullptr;
  const int checked = ItemIndex();
  return FItems[checked >= 0 ? checked : 0];
}

// Only the tab stop takes focus from the Tab key; the others are reached with the arrows or the
// mouse. Qt's buttons give every item back its Tab focus when an unchecked one gains focus, so
// the choice is made again after each focus change.
void TRadioGroup::UpdateTabStop() {
  const QRadioButton* stop = TabStop();
  for (QRadioButton* rb : FItems) rb->setFocusPolicy(rb == stop ? Qt::StrongFocus : Qt::ClickFocus);
}

bool TRadioGroup::eventFilter(QObject* watched, QEvent* e) {
  if (e->type() == QEvent::FocusIn)
    QMetaObject::invokeMethod(this, &TRadioGroup::UpdateTabStop, Qt::QueuedConnection);
  return TGroupBox::eventFilter(watched, e);
}

void TRadioGroup::resizeEvent(QResizeEvent* e) {
  TGroupBox::resizeEvent(e);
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
