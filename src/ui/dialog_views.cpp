#include "ui/dialog_views.h"

#include "platform/shell.h"

namespace wf {

namespace {

int g_saveTemplate = 0;
int g_proxyTemplate = 0;
std::string g_pictureLink;

DialogViewFactory& Factory() {
    static DialogViewFactory factory;
    return factory;
}

}  // namespace

void SetDialogViewFactory(DialogViewFactory factory) {
    Factory() = std::move(factory);
}

std::unique_ptr<CViewState> CreateDialogView(DialogKind kind) {
    return Factory() ? Factory()(kind) : nullptr;
}

}  // namespace wf

namespace wf {

void SetDialogTemplates(int save, int proxy) {
    g_saveTemplate = save;
    g_proxyTemplate = proxy;
}

int DialogTemplateOf(DialogKind kind) {
    switch (kind) {
        case DialogKind::SaveLocation:
            return g_saveTemplate;
        case DialogKind::Proxy:
            return g_proxyTemplate;
        default:
            return 0;
    }
}

void SetPictureLink(std::string url) {
    g_pictureLink = std::move(url);
}

void OpenPictureLink() {
    if (!g_pictureLink.empty()) OpenWebPage(g_pictureLink);
}

}  // namespace wf
