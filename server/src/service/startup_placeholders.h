#pragma once
// Stand-in the start-up routine wires while shifts are not yet kept: no shift exists, so the shift
// close guard refuses rather than lets through.
#include "service/interfaces.h"
#include "util/error.h"

namespace kelvora::server::service {

class NoShiftsService : public ShiftService {
public:
    model::Shift GetShiftByID(const std::string&) override { throw NotFoundError(); }
};

}  // namespace kelvora::server::service
