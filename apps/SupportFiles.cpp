#include "apps/SupportFiles.h"

#include <boost/assign/list_of.hpp>
#include <vector>

#include "apps/Diagnostics.h"
#include "apps/Paths.h"
#include "platform/win32.h"

namespace {

const std::u16string supportSourceFolder = u"\\Mounted Volume\\ZuzEriz\\KT7";

const std::vector<std::u16string> supportFiles =
    boost::assign::list_of<std::u16string>(u"GeoShiftLib.dll")(u"GeoShift.exe");

}  // namespace

void syncSupportFiles(const AppCatalogue& catalogue) {
    for (const AppEntry& entry : catalogue) copySupportFiles(parentDirectory(entry.executablePath));
}

void copySupportFiles(const std::u16string& folder) {
    for (const std::u16string& file : supportFiles) {
        const std::u16string source = joinPath(supportSourceFolder, file);
        const std::u16string destination = folder + file;
        if (CopyFileW(source.c_str(), destination.c_str(), FALSE)) continue;
        // A device without the shared folder is normal; anything else that
        // stops a copy is worth a line in the log.
        if (fileExists(source)) reportQuietFailure(u"can't copy support file to", destination);
    }
}
