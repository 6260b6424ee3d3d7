// The page dovrixd serves at /: one self-contained HTML file (dovrixd/web/index.html), built into
// the program.
#pragma once

#include <string_view>

std::string_view WebPage();
