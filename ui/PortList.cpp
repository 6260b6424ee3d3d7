// The port list's popup, announced before it opens.
#include "PortList.h"

void TPortList::showPopup() {
  emit PopupAboutToShow();
  QComboBox::showPopup();
}
