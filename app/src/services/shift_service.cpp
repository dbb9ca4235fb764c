#include "services/shift_service.h"

namespace kelvora::app {

void ShiftService::bootstrapFromStorage() {
    const bool changed = current_.has_value();
    current_.reset();
    if (changed) emit currentShiftChanged();
}

}  // namespace kelvora::app
