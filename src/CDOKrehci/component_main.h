#pragma once
#include <cstdint>

#include "frame/status.h"

// Module main of pubhtml: builds the ResultPackageHTMLEntry class data.
extern "C" zor::StatusCode ResultPackageHTMLEntryU_MAIN(uint64_t unused, void* request);
