// The window module's bytes, carried inside the program.
#include "ui/gtk/gtk_embedded.h"

#ifdef WF_GTK_MODULE_FILE
// The closing .previous returns the assembler to the section it was in, so later code does not
// land among the read-only data.
__asm__(
    ".section .rodata.wf_gtk_module,\"a\",@progbits\n"
    ".balign 64\n"
    ".hidden wf_gtk_module_begin\n"
    "wf_gtk_module_begin:\n"
    ".incbin \"" WF_GTK_MODULE_FILE
    "\"\n"
    ".hidden wf_gtk_module_end\n"
    "wf_gtk_module_end:\n"
    ".previous\n");
extern "C" const unsigned char wf_gtk_module_begin[];
extern "C" const unsigned char wf_gtk_module_end[];
#endif

namespace wf {

EmbeddedBytes GtkModuleBytes() {
#ifdef WF_GTK_MODULE_FILE
    return {wf_gtk_module_begin, static_cast<size_t>(wf_gtk_module_end - wf_gtk_module_begin)};
#else
    // A size of zero is how OpenModule knows there is no module to load.
    return {nullptr, 0};
#endif
}

}  // namespace wf
