#include <exception>

#include "Common/Utils/OpenGL/OglDrawingContext.h"

OglFrame::OglFrame(OglDrawingContext& drawingContext)
    : context(&drawingContext), uncaughtOnEntry(std::uncaught_exceptions()) {
    context->beginFrame();
}

OglFrame::~OglFrame() noexcept(false) {
    if (std::uncaught_exceptions() == uncaughtOnEntry) {
        context->endFrame();
        return;
    }
    // Raising now would end the program; the drawing error already on its way
    // is the one that matters.
    context->endFrameAfterError();
}
