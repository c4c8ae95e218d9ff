#include "app/QuietEnd.h"

#include "apps/Diagnostics.h"
#include "apps/TextConversion.h"

void reportQuietEnd(const char* message) {
    reportQuietFailure(utf8ToWide(message), u"");
}
