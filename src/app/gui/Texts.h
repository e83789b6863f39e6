#pragma once

#include <QString>

#include "app/Strings.h"

namespace conveyor::app {

// String `number` of the string table, for a widget.
inline QString LoadText(int number) {
  const std::string_view text = LoadString(number);
  return QString::fromUtf8(text.data(), static_cast<qsizetype>(text.size()));
}

}  // namespace conveyor::app
