#pragma once
// Build identification that does not change from build to build. The
// build time of a module is its BuildStamp (frame/module_entry.h), written
// by the build into one generated source of that module.
#define ZOR_BUILD_RELEASE_NUMBER "1.6"
#define ZOR_BUILD_RELEASE "ZOR 1.6"
#define ZOR_BUILD_TREE "zorpub"
#define ZOR_BUILD_ID "zorpub-1.6"
#define ZOR_BUILD_PLATFORM "LX64 "
