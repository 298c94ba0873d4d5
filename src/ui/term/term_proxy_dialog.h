// The proxy dialog on a terminal. A terminal has no tabs: the box is asked first, then the fields of
// the page shown, and a "Next page" button moves on to the next page's fields.
#pragma once

namespace wf {

class CTermView;

void LayOutProxyDialog(CTermView& view);

}  // namespace wf
