#include "app/QuietEnd.h"

#include "Common/Utils/TextConversion.h"
#include "apps/Diagnostics.h"
#include "apps/PlatformCallError.h"

void reportQuietEnd(const std::exception& error) {
    if (const auto* platformError = dynamic_cast<const PlatformCallError*>(&error)) {
        reportQuietFailure(utf8ToWide(error.what()), u"", platformError->lastError());
    } else {
        reportQuietEnd(error.what());
    }
}

void reportQuietEnd(const char* message) {
    reportQuietError(utf8ToWide(message));
}

void reportQuietEndAfterFailedCall(const char* message) {
    reportQuietFailure(utf8ToWide(message), u"", GetLastError());
}
