// The applications the loader knows, in their fixed order.
#pragma once

#include <functional>
#include <string>
#include <vector>

#include <boost/shared_ptr.hpp>

#include "apps/AppEntry.h"
#include "platform/win32.h"

using AppCatalogue = std::vector<AppEntry>;

// The built-in applications with their pictures loaded from `module`'s
// resources. Needs a current GL context; raises "Can't load image".
AppCatalogue makeBuiltInCatalogue(HMODULE module);

// The PNG resources of the built-in applications' pictures, in the order the
// catalogue loads them: each application's highlighted, then its normal one.
std::vector<int> builtInPictureIds();

// The same catalogue with each picture made by `loadPicture`, called once per
// resource of builtInPictureIds and in that order; its errors leave here.
using PictureLoader = std::function<boost::shared_ptr<OpenGL::Image2D>(int resourceId)>;
AppCatalogue makeBuiltInCatalogue(const PictureLoader& loadPicture);

// Appends to `catalogue` each candidate whose executable can be opened.
void keepInstalledApps(AppCatalogue candidates, AppCatalogue& catalogue);

// The selection when an entry matches it, else the first entry's path.
// Throws ExitApplicationException when the catalogue is empty.
std::u16string validateSelection(const std::u16string& selection, const AppCatalogue& catalogue);

// The first entry that matches `path`, or null.
const AppEntry* findEntry(const AppCatalogue& catalogue, const std::u16string& path);
