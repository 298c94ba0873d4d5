// The window module's bytes as the build put them into the program (none in a build without GTK).
#pragma once

#include <cstddef>

namespace wf {

struct EmbeddedBytes {
    const unsigned char* data;
    size_t size;
};
EmbeddedBytes GtkModuleBytes();

}  // namespace wf
