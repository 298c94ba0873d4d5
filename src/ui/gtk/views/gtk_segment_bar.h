// The segment bar drawn with cairo: one cell per segment, done, in progress or waiting, with the
// bevel of the classic bar, every shape clipped to the control.
#pragma once

#include <gtk/gtk.h>

#include <vector>

#include "ui/view.h"

namespace wf {

void DrawSegmentBar(GtkWidget* widget, cairo_t* cr, const std::vector<SegmentCell>& cells);

}  // namespace wf
