#include "sheets/model.h"

namespace sheets {

void SharedStrings::add(std::string_view s) {
  append(s);
  close();
}

}  // namespace sheets
