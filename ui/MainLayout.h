// The main window's layout as one table: every placed control's name, its parent and its design
// rectangle. The window places its controls from it and the layout test checks them against it.
#pragma once

#include <span>
#include <string_view>

struct TPlacement {
  const char* Name;
  const char* Parent;
  int X, Y, W, H;  // W < 0: sized to its text from (X, Y)
};

std::span<const TPlacement> MainLayout();
// The placement of the control `name`; nullptr when the table has none.
const TPlacement* PlacementOf(std::string_view name);
