#include "ui/dialog_views.h"

namespace wf {

namespace {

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
