#pragma once
#include <cstdint>

#include "frame/status.h"

// Module main of pubsvc: builds the ResultPackageService class data.
extern "C" zor::StatusCode ResultPackageServiceU_MAIN(uint64_t unused, void* request);
