#pragma once
// The doctor area as the application picks it up: its rows.
#include "host/area.hpp"
#include "modules/doctor/doctor.hpp"

namespace torvanel::doctor {

constexpr auto commands() { return kDoctorCommands; }

}  // namespace torvanel::doctor
