// The JSON value used for records, command arguments and results (defined
// with the platform layer, which the window's page bridge shares).
#pragma once

#include "platform/json/json.h"
