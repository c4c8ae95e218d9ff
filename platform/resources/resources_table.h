// The program's resources, compiled into the executable from
// resources/loader.rc by the build.
#pragma once

#include <cstddef>

#include "platform/win32.h"

namespace platform::detail {

struct ResourceRecord {
    WORD id;                     // integer resource name
    const char16_t* type;        // string type, compared exactly ("PNG")
    const unsigned char* begin;  // the resource's bytes
    const unsigned char* end;
};

// Defined by the generated table (kt7_resources).
extern const ResourceRecord resourceRecords[];
extern const std::size_t resourceRecordCount;

}  // namespace platform::detail
