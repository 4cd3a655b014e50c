#include "sheets/model.h"

namespace sheets {

void SharedStrings::add(std::string_view s) {
  text_.append(s);
  offsets_.push_back(static_cast<std::uint32_t>(text_.size()));
}

}  // namespace sheets
