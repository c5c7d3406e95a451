#pragma once
#include <cstdint>

#include "frame/status.h"

// Module main of pubobj: builds the ResultPackage class data.
extern "C" zor::StatusCode ResultPackageU_MAIN(uint64_t unused, void* request);
