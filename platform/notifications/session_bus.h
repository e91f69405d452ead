#pragma once

#include "platform/linux/bus_handles.h"

namespace platform {

// openSessionBus: the bus that started this process, or the one that started the process it
// descends from (the converter inherits the provider's environment), when that is a session
// bus; else the user's session bus. nullptr when there is none.
bus::BusPtr openSessionBus();

}  // namespace platform
