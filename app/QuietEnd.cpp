/*
 * Widens the message from UTF-8 and reports it without a path.
 */
#include "app/QuietEnd.h"

#include "Common/Utils/TextConversion.h"
#include "apps/Diagnostics.h"

void reportQuietEnd(const char* message) {
    reportQuietFailure(utf8ToWide(message), u"");
}
