/*
 * Builds the catalogue from one constant table. The picture ids and the loading calls walk that
 * table in the same order, so pictures prepared in advance can be handed out by position.
 */
#include "Common/Utils/OpenGL/Texture2D.h"
#include "apps/AppCatalogue.h"

namespace {

struct BuiltInApp {
    const char16_t* name;
    const char16_t* executablePath;
    bool delayedClose;
    int normalPicture;
    int highlightedPicture;
};

// The paths have no leading backslash: the platform resolves them from the
// root of the file system.
constexpr BuiltInApp builtInApps[] = {
    {u"VALMORE", u"Mounted Volume\\Release\\QM.exe", true, 117, 114},
    {u"MIRTA", u"Mounted Volume\\Mirta\\PLV.exe", true, 115, 116},
};

constexpr char16_t pictureType[] = u"PNG";

}  // namespace

AppCatalogue makeBuiltInCatalogue(HMODULE module) {
    return makeBuiltInCatalogue(
        [module](int resourceId) { return OpenGL::loadImage(module, resourceId, pictureType); });
}

std::vector<int> builtInPictureIds() {
    std::vector<int> ids;
    // Gives 114, 117, 116, 115 for the table above.
    for (const BuiltInApp& app : builtInApps) {
        ids.push_back(app.highlightedPicture);
        ids.push_back(app.normalPicture);
    }
    return ids;
}

AppCatalogue makeBuiltInCatalogue(const PictureLoader& loadPicture) {
    AppCatalogue catalogue;
    for (const BuiltInApp& app : builtInApps) {
        // Separate statements fix the loading order; as arguments of one ordinary call the two
        // loads could run in either order.
        boost::shared_ptr<OpenGL::Image2D> highlighted = loadPicture(app.highlightedPicture);
        boost::shared_ptr<OpenGL::Image2D> normal = loadPicture(app.normalPicture);
        // The constructor takes the normal picture first, the reverse of the loading order.
        catalogue.emplace_back(app.name, app.executablePath, app.delayedClose, normal, highlighted);
    }
    return catalogue;
}
